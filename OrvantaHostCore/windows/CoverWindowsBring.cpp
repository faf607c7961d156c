// Bringing particular windows onto the device's display and in front there: the window the device
// picked, the window in use once the covers are up, and the windows that had come over before
// the device's display was replaced. One bring task runs at a time; the covers keep it and stop it
// when gathering ends.
//
// Lambdas inside an awaited expression capture only what needs no destroying (raw pointers,
// plain values, references): GCC 12 destroys the by-value captures of such a lambda twice.

#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/windows/CoverWindows.h"
#include "OrvantaHostCore/windows/WindowShow.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/windows/WindowInUse.h"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

// How long a window gets to show after a move or raise, a Space switch to take effect, and the
// most Space keys one walk presses.
constexpr double bringSettle = 1.5;
constexpr double bringSpaceSwitch = 3.0;
constexpr std::size_t bringSpaceStepsAtMost = 4;
// How long the window's element is looked for, and its app given to come to the front.
constexpr double elementWait = 1.5;
constexpr double raiseActivationWait = 1.5;

// HID usages of the keys that switch Spaces.
constexpr std::int64_t leftControl = 224;
constexpr std::int64_t leftArrow = 80;
constexpr std::int64_t rightArrow = 79;

// A missing and an empty name both give "an app", so the log lines built with "'s window" still
// read as a sentence.
std::string nameOf(const RunningApp& app) {
    return app.name && !app.name->empty() ? *app.name : "an app";
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i ? ", " : "") + texts[i];
    return out;
}

} // namespace

// Cancelling the token is final, but the other two reasons are read live: covering has ended
// (display 0) or the screen is locked. Callers ask again between steps, because either can change
// while a coroutine is suspended.
bool CoverWindows::stopped(const CancelToken& token) const {
    return token.cancelled() || link_.virtualDisplay() == 0 || link_.isLocked();
}

// Writes the task's address into the slot shared with the coroutine, which later passes it to
// endBring to say which task is ending. If an already finished task were kept, nothing would let
// it go again and bringRunning would go on refusing new brings.
void CoverWindows::keepBring(const std::shared_ptr<QCoro::Task<bool>>& task,
                             const std::shared_ptr<const QCoro::Task<bool>*>& slot,
                             CancelToken token) {
    *slot = task.get();
    // A task that ended before it was kept has already let itself go.
    if (task->isReady())
        return;
    // The closure holds a copy of the token the task was given. Cancelling is cooperative: the
    // task ends at its next token check, not at once.
    link_.startBring(task, [token]() mutable { token.cancel(); });
}

// Unlike the two start methods, this one awaits its task and calls endBring itself, because
// bringWindow gets no slot and can't let itself go.
QCoro::Task<bool> CoverWindows::show(WindowNumber window) {
    const auto self = shared_from_this();
    // There is no co_await of this coroutine between this check and keepBring, so two calls on the
    // main thread can't both find the lane of brings free and suspend before one is kept.
    if (link_.virtualDisplay() == 0 || link_.bringRunning())
        co_return false;
    CancelToken token;
    // A QCoro task starts running when it is created, so bringWindow may have got as far as its
    // first suspension, or have finished, before keepBring sees it.
    auto task = std::make_shared<QCoro::Task<bool>>(bringWindow(window, token));
    auto slot = std::make_shared<const QCoro::Task<bool>*>(nullptr);
    keepBring(task, slot, token);
    const bool shown = co_await *task;
    link_.endBring(task.get());
    co_return shown;
}

// Returns without waiting for the bring. A refused start still reports busy(false), synchronously,
// so the caller hears an end either way.
void CoverWindows::startBringInUse(bool noteFront, std::function<void(bool)> busy) {
    if (link_.virtualDisplay() == 0 || link_.bringRunning()) {
        busy(false);
        return;
    }
    CancelToken token;
    auto slot = std::make_shared<const QCoro::Task<bool>*>(nullptr);
    // The slot is still null when the coroutine starts and is filled by keepBring. The coroutine
    // reads it only at its end; if it got there without suspending, endBring receives null, which
    // matches no kept task.
    auto task =
        std::make_shared<QCoro::Task<bool>>(bringInUse(noteFront, std::move(busy), token, slot));
    keepBring(task, slot, token);
}

void CoverWindows::startRegather(std::vector<WindowNumber> windows,
                                 std::function<void(bool)> busy) {
    if (link_.virtualDisplay() == 0 || link_.bringRunning()) {
        busy(false);
        return;
    }
    CancelToken token;
    auto slot = std::make_shared<const QCoro::Task<bool>*>(nullptr);
    auto task = std::make_shared<QCoro::Task<bool>>(
        regather(std::move(windows), std::move(busy), token, slot));
    keepBring(task, slot, token);
}

// Optionally notes the front window first, then picks the noted window or the kept one, brings it,
// and closes the run. The closing steps are reached even when nothing was picked or the token was
// cancelled.
QCoro::Task<bool> CoverWindows::bringInUse(bool noteFront, std::function<void(bool)> busy,
                                           CancelToken token,
                                           std::shared_ptr<const QCoro::Task<bool>*> run) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    const std::int64_t start = queue->nowMicroseconds();
    const auto homes = link_.homes();
    if (noteFront && !link_.isLocked() && homes) {
        // The raw pointer stays valid on the queue because the shared pointer `ax` lives in this
        // coroutine's frame across the await.
        auto readInUse = [ax = ax.get()] { return ax->windowInUse(); };
        const auto inUse = co_await queue->run(std::move(readInUse));
        if (inUse)
            homes->noteInUse(*inUse);
    }
    std::optional<WindowNumber> first;
    std::optional<WindowNumber> second;
    if (homes) {
        // Read after the note above, so a window noted just now is already the first candidate.
        // Plain copies go to the queue, not the record itself.
        first = homes->inUse;
        second = homes->kept;
    }
    // Only a lookup that says gone rules a window out; an unclear answer still counts as a
    // candidate. With 41 in use but gone and 17 kept and present, 17 is picked.
    auto pick = [ax = ax.get(), first, second] {
        return WindowInUse::firstAccepted(first, second, [ax](WindowNumber number) {
            return ax->lookup(number).state != WindowAX::Lookup::State::gone;
        });
    };
    const auto picked = co_await queue->run(std::move(pick));
    if (picked && !token.cancelled()) {
        busy(true);
        auto bringing = bringWindow(*picked, token);
        const bool brought = co_await std::move(bringing);
        Log::line(std::string("host: the window in use ") + (brought ? "over" : "didn't come") +
                  " in " + std::to_string(queue->millisecondsSince(start)) + " ms");
    }
    // The bring may have caused moves that are still queued, so busy(false) has to wait for the
    // lane to empty.
    co_await link_.laneIdle();
    // Let go before busy(false), so a listener that starts another bring from that call isn't
    // refused because this one still counts as running.
    link_.endBring(*run);
    busy(false);
    co_return true;
}

QCoro::Task<bool> CoverWindows::regather(std::vector<WindowNumber> windows,
                                         std::function<void(bool)> busy, CancelToken token,
                                         std::shared_ptr<const QCoro::Task<bool>*> run) {
    const auto self = shared_from_this();
    if (!windows.empty())
        busy(true);
    for (const WindowNumber window : windows) {
        // Once stopped, the remaining windows are passed over, but the steps after the loop still
        // run, so the task is let go and busy(false) is sent.
        if (stopped(token))
            continue;
        auto bringing = bringWindow(window, token);
        co_await std::move(bringing);
    }
    co_await link_.laneIdle();
    link_.endBring(*run);
    busy(false);
    co_return true;
}

// Goes from the window server's facts to the owning app, then searches that app's accessibility
// windows by number and frame. Empty when the server no longer knows the window or no element
// matches.
QCoro::Task<std::optional<AXElement>> CoverWindows::elementOf(WindowNumber window) {
    const auto ax = moves_->ax();
    auto find = [ax = ax.get(), window]() -> std::optional<AXElement> {
        const auto facts = ax->serverWindow(window);
        if (!facts)
            return std::nullopt;
        return ax->find(window, ax->listed(ax->appWindows(facts->pid)), facts->frame);
    };
    co_return co_await moves_->queue()->run(std::move(find));
}

// Checks that the window can be brought, then fills a WindowShow with closures over this object
// and lets it choose the steps. The queue does the window reads, while moves, presses and
// activation go through the covers' own methods.
QCoro::Task<bool> CoverWindows::bringWindow(WindowNumber window, CancelToken token) {
    const auto self = shared_from_this();
    if (stopped(token))
        co_return false;
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    auto readFacts = [ax = ax.get(), window] { return ax->serverWindow(window); };
    const auto facts = co_await queue->run(std::move(readFacts));
    if (!facts || !ax->listable(*facts) || !ax->desktop().workspace)
        co_return false;
    std::optional<RunningApp> found;
    for (const auto& running : ax->desktop().workspace->runningApps())
        if (running.pid == facts->pid)
            found = running;
    if (!found)
        co_return false;
    const RunningApp app = *found;
    const Pid pid = app.pid;
    const DisplayID device = link_.virtualDisplay();
    const WindowAX::ServerWindow serverFacts = *facts;

    // Set only after the early refusals. From here the body has no return before
    // setBringing(false), so the flag can't stay on after a bring that fails or is stopped.
    link_.setBringing(true);
    WindowShow show;
    show.settle = bringSettle;
    show.spaceSwitch = bringSpaceSwitch;
    show.spaceStepsAtMost = bringSpaceStepsAtMost;
    // A plain pointer is enough for the closures: `self` keeps the object alive in this frame, and
    // the bring that uses them is awaited here.
    CoverWindows* const windows = this;
    show.seen = [ax, queue,
                 device](WindowNumber number) -> QCoro::Task<std::optional<WindowShow::Seen>> {
        auto look = [ax = ax.get(), device, number]() -> std::optional<WindowShow::Seen> {
            const auto now = ax->serverWindow(number);
            if (!now)
                return std::nullopt;
            WindowShow::Seen seen;
            seen.onScreen = now->onScreen;
            seen.display = ax->displayOf(now->frame);
            seen.onDevice = seen.display == device;
            // Full screen means the frame equals the display's bounds exactly. On a display of
            // 1920 by 1080 at 0,0, a window at 0,25 sized 1920 by 1055 doesn't count. Without a
            // known display the field keeps its default.
            if (seen.display != 0 && ax->desktop().displays) {
                if (const auto display = ax->desktop().displays->display(seen.display))
                    seen.fullScreen = display->bounds == now->frame;
            }
            return seen;
        };
        co_return co_await queue->run(std::move(look));
    };
    show.spaceDistance = [ax, queue, spaces = spaces_](
                             WindowNumber number) -> QCoro::Task<std::optional<std::int64_t>> {
        auto measure = [ax = ax.get(), spaces = spaces.get(),
                        number]() -> std::optional<std::int64_t> {
            const auto now = ax->serverWindow(number);
            if (!now || !spaces)
                return std::nullopt;
            return spaces->spaceDistance(number, ax->displayOf(now->frame));
        };
        co_return co_await queue->run(std::move(measure));
    };
    show.pressSpace = [windows](DisplayID display, std::int64_t step) -> QCoro::Task<bool> {
        co_return windows->pressSpace(display, step);
    };
    show.menu = [windows, serverFacts, app, device, token](WindowNumber number,
                                                           bool onDevice) -> QCoro::Task<bool> {
        auto pressing = windows->bringByMenu(number, onDevice, serverFacts, app, device, token);
        co_return co_await std::move(pressing);
    };
    // The element is looked for repeatedly, up to elementWait, since it may not be listed yet. The
    // predicate writes it by reference, and the wait's own answer is ignored because the element
    // tells the same.
    show.take = [windows, queue, token](WindowNumber number) -> QCoro::Task<bool> {
        std::optional<AXElement> element;
        auto looking = queue->waitUntil(
            elementWait,
            [windows, number, &element]() -> QCoro::Task<bool> {
                element = co_await windows->elementOf(number);
                co_return element.has_value();
            },
            token);
        co_await std::move(looking);
        if (!element)
            co_return false;
        co_return co_await windows->take(*element, "asked for by the device", true);
    };
    // The app is activated before its window is raised. If it isn't in front within
    // raiseActivationWait, the raise is tried anyway.
    show.raise = [windows, queue, pid, token](WindowNumber number) -> QCoro::Task<void> {
        windows->link_.activateApp(pid);
        auto front = queue->waitUntil(
            raiseActivationWait,
            [windows, pid]() -> QCoro::Task<bool> { co_return windows->link_.frontApp() == pid; },
            token);
        co_await std::move(front);
        const auto element = co_await windows->elementOf(number);
        if (element)
            co_await windows->moves_->raise(*element);
    };
    show.dimmed = [windows](DisplayID display, WindowShow::Body body) -> QCoro::Task<bool> {
        auto darkened = windows->link_.dimmed(display, std::move(body));
        co_return co_await std::move(darkened);
    };
    show.stopped = [windows, token] { return windows->stopped(token); };

    auto bringing = show.bring(window, queue, token);
    const auto outcome = co_await std::move(bringing);
    Log::line("host: " + nameOf(app) + "'s window " + (outcome.first ? "shown" : "didn't show") +
              " — " + joined(outcome.second));
    link_.setBringing(false);
    co_return outcome.first;
}

// The sign of the step picks the arrow and its size is ignored: -3 presses Left once. The answer
// doesn't tell whether the Space changed.
bool CoverWindows::pressSpace(DisplayID display, std::int64_t step) {
    const bool left = step < 0;
    const auto& spaces = moves_->ax()->desktop().spaces;
    // A shortcut whose setting can't be read counts as on.
    const auto enabled = spaces ? spaces->hotKeyEnabled(left ? "79" : "81") : std::nullopt;
    // An unreadable setting is an empty optional, which doesn't equal false and so passes this
    // test.
    if (enabled == false || link_.virtualDisplay() == 0)
        return false;
    Rect bounds;
    if (const auto& displays = moves_->ax()->desktop().displays) {
        if (const auto facts = displays->display(display))
            bounds = facts->bounds;
    }
    // The Space keys act on the display under the pointer.
    const Rect whole{bounds.origin,
                     {std::trunc(bounds.size.width), std::trunc(bounds.size.height)}};
    if (pointer_)
        pointer_("move", 0.5, 0.5, whole, 0);
    if (physicalKey_) {
        const std::int64_t arrow = left ? leftArrow : rightArrow;
        // Control goes down first and up last, so the arrow arrives as a shortcut and no modifier
        // is left held.
        physicalKey_(leftControl, true);
        physicalKey_(arrow, true);
        physicalKey_(arrow, false);
        physicalKey_(leftControl, false);
    }
    return true;
}

QCoro::Task<bool> CoverWindows::bringByMenu(WindowNumber window, bool onDevice,
                                            WindowAX::ServerWindow facts, RunningApp app,
                                            DisplayID device, CancelToken token) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    std::optional<std::set<DisplayID>> targets;
    if (onDevice)
        targets = std::set<DisplayID>{device};
    // The facts are captured by reference because their title needs destroying; the parameter
    // lives in this coroutine's frame until the read is done.
    auto readItems = [ax = ax.get(), window, &facts] {
        return ax->windowMenuItems(facts.pid, window, facts.title);
    };
    const auto items = co_await moves_->queue()->run(std::move(readItems));
    std::vector<std::string> tried;
    // Shared by both failing exits, so each leaves one log line. Stopped after two of three items,
    // it reports 3 items and 2 tried, followed by their failure texts.
    const auto fail = [&] {
        Log::line("host: " + nameOf(app) + "'s window didn't come forward — " +
                  std::to_string(items.size()) + " Window menu item(s), " +
                  std::to_string(tried.size()) + " tried" +
                  (tried.empty() ? std::string() : ": " + joined(tried)));
        return false;
    };
    std::set<WindowNumber> wanted;
    wanted.insert(window);
    for (const auto item : items) {
        if (stopped(token))
            co_return fail();
        auto pressing = pressAndWait(item, app.pid, wanted, targets, token);
        const auto outcome = co_await std::move(pressing);
        const auto text = outcome.text();
        if (!text.empty())
            tried.push_back(text);
        if (outcome.kind == PressOutcome::Kind::came)
            co_return true;
    }
    co_return fail();
}

} // namespace orvanta
