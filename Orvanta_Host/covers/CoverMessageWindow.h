#pragma once

#include "OrvantaHostCore/covers/CoverSettings.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace orvanta {

// The small settings window, opened from the status menu, where the owner writes the cover
// message and turns the highlight lines on or off. The window is made on the first `show`, centred,
// and kept: closing only hides it, and the next `show` brings back the same form as it was left.
// Main thread; the application makes one at launch and keeps it.
class CoverMessageWindow {
public:
    static inline const QString title = QStringLiteral("Cover Message");

    explicit CoverMessageWindow(std::shared_ptr<CoverSettings> settings);
    ~CoverMessageWindow();
    CoverMessageWindow(const CoverMessageWindow&) = delete;
    CoverMessageWindow& operator=(const CoverMessageWindow&) = delete;

    // Makes the window on first use and brings it to the front.
    void show();
    // None until the first `show`.
    QWidget* window() const { return window_; }

private:
    std::shared_ptr<CoverSettings> settings_;
    QPointer<QWidget> window_;
};

} // namespace orvanta
