#pragma once

#include "OrvantaKit/app/ReleaseNotes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class Settings;

// The What's New window: the release notes, one section per release with changes, the changes
// grouped by kind. The notes are read once, when the window is first made; the window is put where
// the owner last left it (or centred) then, and kept, so closing only hides it. Main thread; the
// application makes one at launch, without a window.
class WhatsNewWindow {
public:
    static inline const QString title = QStringLiteral("What's New in Orvanta");

    // The notes the program carries, for this build. The window's frame is kept in `settings`,
    // when given.
    explicit WhatsNewWindow(std::shared_ptr<Settings> settings = nullptr);
    // `load` reads the notes; `runningBuild` is this build's version, for the unreleased changes.
    WhatsNewWindow(std::function<ReleaseNotes()> load, std::string runningBuild,
                   std::shared_ptr<Settings> settings = nullptr);
    ~WhatsNewWindow();
    WhatsNewWindow(const WhatsNewWindow&) = delete;
    WhatsNewWindow& operator=(const WhatsNewWindow&) = delete;

    // Makes the window on first use and brings it to the front.
    void show();
    // None until the first `show`.
    QWidget* window() const { return window_; }

private:
    std::function<ReleaseNotes()> load_;
    std::string runningBuild_;
    std::shared_ptr<Settings> settings_;
    QPointer<QWidget> window_;
};

} // namespace orvanta
