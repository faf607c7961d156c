#pragma once

#include <QIcon>
#include <QString>

namespace orvanta {

// How the application names and shows itself on the desktop: the name every window and alert is
// titled with, the id its desktop entry and its icon are installed under, and its icon, drawn
// from the SVG the program carries at whatever size is asked. Main thread.
namespace AppIdentity {

inline constexpr const char* name = "Orvanta Host";
// The desktop entry's file name (without ".desktop") and the icon's name in the icon theme.
inline constexpr const char* id = "com.velmora.orvanta.host";
inline const QString iconFile = QStringLiteral(":/icons/orvanta-host.svg");

// The application's icon; null only if the program was built without it.
QIcon icon();
// An icon drawn from an SVG file of the program's resources; null when it can't be read.
QIcon fromSvg(const QString& file);
// Gives every window and alert the application's name and icon, and tells the desktop which
// entry the windows belong to.
void apply();

} // namespace AppIdentity

} // namespace orvanta
