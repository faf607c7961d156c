#pragma once

#include "OrvantaHostCore/windows/WindowAX.h"
#include "OrvantaHostCore/windows/WindowsQueue.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvanta {

// The window half of the covers: the window moves that go through the accessibility interface,
// each call one hop to the windows queue and back, the waits between hops on the main thread.
// Main thread; one per process, beside the covers.
class WindowMoves {
public:
    // Full screen's pause after every toggle: the system is still settling the Space.
    static constexpr double fullScreenPause = 0.3;

    WindowMoves(std::shared_ptr<WindowAX> ax, std::shared_ptr<WindowsQueue> queue);

    // Switches the window into or out of full screen and waits until it says so (entering asks
    // once more after a second), then pauses. Whether it got there, and a note of the wait and
    // the pause in milliseconds: "812 + pause 300", "4050 (asked again) + pause 300".
    QCoro::Task<std::pair<bool, std::string>> setFullScreen(AXElement window, bool on,
                                                            CancelToken token = {});
    // Makes the window its app's main window and raises it; whether the raise worked.
    QCoro::Task<bool> raise(AXElement window);
    // The display under the window's midpoint (0 for none); none when its frame can't be read.
    QCoro::Task<std::optional<DisplayID>> displayOf(AXElement window);

    const std::shared_ptr<WindowAX>& ax() const { return ax_; }
    const std::shared_ptr<WindowsQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<WindowAX> ax_;
    std::shared_ptr<WindowsQueue> queue_;
};

} // namespace orvanta
