#pragma once

#include "Orvanta_Host/windows/SessionHistoryView.h"

#include <QPointer>

#include <memory>

namespace orvanta {

class Settings;

// The session history window: a copy of the server's history, taken when the owner opens the
// window and again at every change of the host's status while it is on screen. Made on the
// first `show`, where the owner last left it or centred, and kept: closing only hides it. Main
// thread; the application makes one at launch and keeps it.
class SessionHistoryWindow {
public:
    // The window's frame is kept in `settings`, when given.
    explicit SessionHistoryWindow(std::shared_ptr<Settings> settings = nullptr);
    ~SessionHistoryWindow();
    SessionHistoryWindow(const SessionHistoryWindow&) = delete;
    SessionHistoryWindow& operator=(const SessionHistoryWindow&) = delete;

    // Shows this copy, making the window on first use, and brings it to the front.
    void show(SessionHistory history);
    // Shows this copy while the window is on screen; a hidden or unmade one is left as it is.
    void refresh(SessionHistory history);
    bool isVisible() const;

    const SessionHistoryModel& model() const { return model_; }
    // None until the first `show`.
    SessionHistoryView* window() const { return window_; }

private:
    std::shared_ptr<Settings> settings_;
    SessionHistoryModel model_;
    QPointer<SessionHistoryView> window_;
};

} // namespace orvanta
