#pragma once

#include <QKeyEvent>

#include <functional>

namespace orvanta {

// Return (or Enter) and Escape run a window's current default and cancel actions; other keys, and
// those two while they have no action, go on to `fallback`. Main thread.
inline void runKeyAction(QKeyEvent* event, const std::function<void()>& returnAction,
                         const std::function<void()>& escapeAction,
                         const std::function<void(QKeyEvent*)>& fallback) {
    const auto key = event->key();
    const auto& action = key == Qt::Key_Escape                             ? escapeAction
                         : (key == Qt::Key_Return || key == Qt::Key_Enter) ? returnAction
                                                                           : nullptr;
    if (!action) {
        fallback(event);
        return;
    }
    event->accept();
    // Copied: the action may remake the content, and with it the window's actions.
    const auto run = action;
    run();
}

} // namespace orvanta
