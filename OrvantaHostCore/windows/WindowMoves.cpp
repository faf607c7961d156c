/*
 * Toggles full screen, raises windows and finds their display by running closures on the windows
 * queue and awaiting the results. Full screen is the long one: it asks, then polls the window's
 * state until it matches, the deadline passes or a sleep is cut short. Success is judged by the
 * state read back or by the raise action, not by the attribute writes.
 */
#include "OrvantaHostCore/windows/WindowMoves.h"

#include "OrvantaKit/windows/FullScreenEntry.h"

namespace orvanta {

WindowMoves::WindowMoves(std::shared_ptr<WindowAX> ax, std::shared_ptr<WindowsQueue> queue)
    : ax_(std::move(ax)), queue_(std::move(queue)) {}

QCoro::Task<std::pair<bool, std::string>> WindowMoves::setFullScreen(AXElement window, bool on,
                                                                     CancelToken token) {
    // The closures hold a raw pointer, so this local shared_ptr in the coroutine frame is what
    // keeps the WindowAX alive across the awaits.
    const auto ax = ax_;
    const auto queue = queue_;
    const std::int64_t start = queue->nowMicroseconds();
    auto ask = [ax = ax.get(), window, on] {
        return ax->desktop().accessibility->write(window, "AXFullScreen", on);
    };
    co_await queue->run(std::move(ask));
    // Time runs from before the request, so a slow write uses up part of the wait. The state is
    // still read at least once, because the loop looks before it checks the deadline.
    const std::int64_t deadline = start + WindowsQueue::microseconds(FullScreenEntry::deadline);
    bool askedAgain = false;
    bool reached = false;
    for (;;) {
        auto read = [ax = ax.get(), window] { return ax->isFullScreen(window); };
        const bool state = co_await queue->run(std::move(read));
        if (state == on) {
            reached = true;
            break;
        }
        const double elapsed = static_cast<double>(queue->nowMicroseconds() - start) / 1e6;
        if (on && FullScreenEntry::shouldAskAgain(false, askedAgain, elapsed)) {
            // Entering full screen sometimes drops a request the app got while busy.
            auto askAgain = [ax = ax.get(), window] {
                return ax->desktop().accessibility->write(window, "AXFullScreen", true);
            };
            co_await queue->run(std::move(askAgain));
            askedAgain = true;
        }
        if (queue->nowMicroseconds() > deadline)
            break;
        if (!co_await queue->sleep(WindowsQueue::poll, token))
            break;
    }
    const std::int64_t waited = queue->millisecondsSince(start);
    const std::int64_t pauseStart = queue->nowMicroseconds();
    // The pause follows a failed wait too, and its own result doesn't matter: `reached` is already
    // settled.
    co_await queue->sleep(fullScreenPause, token);
    const std::int64_t paused = queue->millisecondsSince(pauseStart);
    co_return std::make_pair(reached, std::to_string(waited) +
                                          (askedAgain ? " (asked again)" : "") + " + pause " +
                                          std::to_string(paused));
}

QCoro::Task<bool> WindowMoves::raise(AXElement window) {
    const auto ax = ax_;
    auto raiseWindow = [ax = ax.get(), window] {
        auto& accessibility = *ax->desktop().accessibility;
        accessibility.write(window, "AXMain", true);
        return accessibility.perform(window, "AXRaise") == AXError::success;
    };
    co_return co_await queue_->run(std::move(raiseWindow));
}

QCoro::Task<std::optional<DisplayID>> WindowMoves::displayOf(AXElement window) {
    const auto ax = ax_;
    auto read = [ax = ax.get(), window]() -> std::optional<DisplayID> {
        const auto frame = ax->frame(window);
        if (!frame)
            return std::nullopt;
        // The frame and its display are looked up in the same closure, so this costs one hop.
        return ax->displayOf(*frame);
    };
    co_return co_await queue_->run(std::move(read));
}

} // namespace orvanta
