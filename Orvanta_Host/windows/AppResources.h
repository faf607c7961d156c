#pragma once

#include "OrvantaKit/app/Acknowledgements.h"
#include "OrvantaKit/app/ReleaseNotes.h"

#include <QString>

#include <string>

namespace orvanta {

// The texts the program carries inside itself: its release notes and its acknowledgements, read
// from their Markdown files. Main thread (Qt's resource system).
namespace AppResources {

inline const QString releaseNotesFile = QStringLiteral(":/RELEASE_NOTES.md");
inline const QString acknowledgementsFile = QStringLiteral(":/ACKNOWLEDGEMENTS.md");

// The file's text; empty when there is no such file or it is not UTF-8.
std::string text(const QString& file);

ReleaseNotes releaseNotes();
Acknowledgements acknowledgements();

} // namespace AppResources

} // namespace orvanta
