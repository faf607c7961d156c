/*
 * Carries windows from covered monitors to the device's virtual display and puts them back later.
 * Notices about apps and windows lead to take, which records a window's home before moving it;
 * putHome uses that record to return it, searching for the window again if its element is not
 * known. Accessibility reads and writes in these moves run as jobs on the shared queue, so state
 * is checked again after waits. Full-screen windows go through the link's lane, because they must
 * leave full screen, move and enter it again.
 */
#include "OrvantaHostCore/windows/CoverWindows.h"

#include "OrvantaHostCore/environment/PermissionProbe.h"

#include "OrvantaKit/support/Log.h"

#include <algorithm>
#include <tuple>

// Lambdas inside an awaited expression here capture only what needs no destroying (raw pointers
// to what the coroutine holds, plain values, references to its locals): GCC 12 destroys the
// by-value captures of such a lambda twice.

namespace orvanta {
namespace {

std::string flagText(bool value) {
    return value ? "true" : "false";
}

// Joins the codes with commas inside brackets: {0, 5} gives "[0, 5]", and an empty list gives
// "[]".
std::string codesText(const std::vector<int>& codes) {
    std::string text = "[";
    for (std::size_t i = 0; i < codes.size(); ++i)
        text += (i ? ", " : "") + std::to_string(codes[i]);
    return text + "]";
}

} // namespace

// Gives the reason a press did not succeed, for use in messages; a window that came has nothing to
// explain and gives an empty text.
std::string CoverWindows::PressOutcome::text() const {
    switch (kind) {
    case Kind::pressFailed:
        return "the press failed";
    case Kind::otherWindow:
        return "another window came";
    case Kind::notThere:
        return "it came, but not there";
    case Kind::minimized:
        return "a minimized one came, back in the Dock";
    case Kind::timedOut:
        return "timed out, no window in front";
    case Kind::came:
        return "";
    }
    return "";
}

// The object has to be owned by a shared pointer from the start, since bind and the coroutines
// call shared_from_this and the observers call weak_from_this.
std::shared_ptr<CoverWindows> CoverWindows::make(std::shared_ptr<WindowMoves> moves, CoverLink link,
                                                 Pid self) {
    return std::shared_ptr<CoverWindows>(new CoverWindows(std::move(moves), std::move(link), self));
}

CoverWindows::CoverWindows(std::shared_ptr<WindowMoves> moves, CoverLink link, Pid self)
    : moves_(std::move(moves)), link_(std::move(link)), self_(self) {
    if (const auto& spaces = moves_->ax()->desktop().spaces)
        spaces_ = std::make_shared<const PermissionProbe::SpaceQueries>(spaces);
}

namespace {
// The holder is created on first use and is null until setShared fills it, so callers of shared
// must expect null.
std::shared_ptr<CoverWindows>& sharedWindows() {
    static std::shared_ptr<CoverWindows> windows;
    return windows;
}
} // namespace

std::shared_ptr<CoverWindows> CoverWindows::shared() {
    return sharedWindows();
}

void CoverWindows::setShared(std::shared_ptr<CoverWindows> windows) {
    sharedWindows() = std::move(windows);
}

// Installs the window functions into the environment. Those that move windows or touch the link
// hold this object strongly, so the environment keeps it alive as long as they are installed; the
// plain lookups hold just the accessibility helper.
void CoverWindows::bind(HostEnvironment& e) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    auto& screens = e.screens;
    // A window the list cannot tell of may still be there: only a gone one is gone.
    screens.windowExists = [ax](WindowNumber number) {
        return ax->lookup(number).state != WindowAX::Lookup::State::gone;
    };
    screens.windowDisplay = [ax](WindowNumber number) -> std::optional<DisplayID> {
        const auto window = ax->serverWindow(number);
        if (!window)
            return std::nullopt;
        return ax->displayOf(window->frame);
    };
    // Gives no name when the server does not know the window, when the window is not listable,
    // when there is no workspace, or when no running app has its process id.
    screens.windowApp = [ax](WindowNumber number) -> std::optional<std::string> {
        const auto window = ax->serverWindow(number);
        if (!window || !ax->listable(*window) || !ax->desktop().workspace)
            return std::nullopt;
        for (const auto& app : ax->desktop().workspace->runningApps())
            if (app.pid == window->pid)
                return app.name;
        return std::nullopt;
    };
    screens.windowList = [self, ax, queue]() -> QCoro::Task<std::vector<WindowList::Entry>> {
        // Read before the job is queued and captured as a plain value, so the job itself does not
        // need the link.
        const DisplayID device = self->link_.virtualDisplay();
        auto list = [ax = ax.get(), device] { return ax->windowList(device); };
        co_return co_await queue->run(std::move(list));
    };
    screens.show = [self](WindowNumber window) -> QCoro::Task<bool> {
        co_return co_await self->show(window);
    };
    screens.bringInUse = [self](bool noteFront, std::function<void(bool)> busy) {
        self->startBringInUse(noteFront, std::move(busy));
    };
    screens.regather = [self](std::vector<WindowNumber> windows, std::function<void(bool)> busy) {
        self->startRegather(std::move(windows), std::move(busy));
    };
    pointer_ = e.input.pointer;
    physicalKey_ = e.input.physicalKey;
    screens.moveHome = [self](WindowHome home) -> QCoro::Task<bool> {
        auto work = [windows = self.get(), home]() -> QCoro::Task<bool> {
            co_return co_await windows->putHome(home);
        };
        // Uses the same lane that take uses for full-screen windows, while putHome itself does not
        // enter it; a caller already in the lane can therefore call putHome directly.
        co_return co_await self->link_.inLane(std::move(work));
    };
}

// Tells whether a full-screen move of this window has been handed to the lane and has not
// finished. take adds the window, and moveInLane removes it on each of its ways out.
bool CoverWindows::inSwitching(AXElement window) const {
    return std::find(switching.begin(), switching.end(), window) != switching.end();
}

// --- Carrying windows to the device's display

QCoro::Task<bool> CoverWindows::take(AXElement window, std::string reason, bool wait) {
    const auto self = shared_from_this();
    if (link_.virtualDisplay() == 0 || link_.ending())
        co_return false;
    // A new app's window is told of twice, as opened and as its app coming forward: while one
    // take of it runs, the window is still where the other would read it.
    if (!taking_.insert(window).second)
        co_return false;
    const TakeDone done{taking_, window};
    const auto ax = moves_->ax();
    using Read = std::optional<std::tuple<Rect, bool, WindowNumber>>;
    // All reads are bundled into one queue job, so frame, full-screen state and number are taken
    // together. A window that is not a standard one, or has no readable frame, gives nothing and
    // ends the take.
    auto readWindow = [ax = ax.get(), window]() -> Read {
        if (!ax->isStandard(window))
            return std::nullopt;
        const auto frame = ax->frame(window);
        if (!frame)
            return std::nullopt;
        return std::make_tuple(*frame, ax->isFullScreen(window), ax->windowNumber(window, *frame));
    };
    const Read read = co_await moves_->queue()->run(std::move(readWindow));
    // The covers may have changed while the window was read.
    const DisplayID virtualDisplay = link_.virtualDisplay();
    const auto homes = link_.homes();
    if (virtualDisplay == 0 || link_.ending() || !homes || !read)
        co_return false;
    // No structured bindings in coroutines: GCC loses them across a suspension.
    const Rect frame = std::get<0>(*read);
    const bool fullScreen = std::get<1>(*read);
    WindowNumber number = std::get<2>(*read);
    if (link_.keptMinimized(number))
        co_return false;
    // Windows already on the device's display, or anywhere else but a covered monitor, stay.
    const DisplayID display = ax->displayOf(frame);
    const auto physical = link_.physicalDisplays();
    if (display == 0 || std::find(physical.begin(), physical.end(), display) == physical.end())
        co_return false;
    if (inSwitching(window))
        co_return false;
    const std::string app = ax->appName(window);
    // Zero means no server number was found. A number is then made up, because both the element
    // map and the home records are keyed by it.
    if (number == 0)
        number = numberFor(window, app);
    elements[number] = window;

    // Only the first take records a home. A window already gathered keeps its old record, so being
    // moved about by its app cannot replace the place it must return to.
    auto known = std::find_if(homes->gathered.begin(), homes->gathered.end(),
                              [number](const WindowHome& home) { return home.window == number; });
    if (known == homes->gathered.end()) {
        watchWindow(window);
        // The record is added and saved before the window is moved, so its original frame is
        // stored even if the move is cut short.
        homes->gathered.push_back(WindowHome{number, frame, display, fullScreen, 0, 0});
        homes->save();
        if (homes->onChange)
            homes->onChange();
        // Adding to the list can invalidate the earlier iterator, so the position is taken afresh;
        // the new record is the last one.
        known = std::prev(homes->gathered.end());
    }
    const auto index = static_cast<std::size_t>(known - homes->gathered.begin());
    const DisplayID homeDisplay = known->display;
    const std::int64_t count = homes->countMove(index);
    // An app may keep pulling its window back to a monitor. Once the count reaches the limit the
    // window stays there; the line is logged at exactly the limit, and higher counts return
    // silently.
    if (count >= movesBeforeStaying) {
        if (count == movesBeforeStaying)
            Log::line("host: " + app + " keeps its window on a monitor");
        co_return false;
    }

    // No conditional expressions of class type in coroutines: GCC destroys their temporaries
    // twice.
    Rect bounds;
    if (ax->desktop().displays) {
        if (const auto facts = ax->desktop().displays->display(virtualDisplay))
            bounds = facts->bounds;
    }
    // Windows are staggered by their place in the list, starting over after cascadeDepth of them.
    // The offset is added to the origin and taken from the size, so it cancels at the far edges.
    // On a 1000×800 display at 0,0, a 3000 wide window with offset 0 starts at x 20 and becomes
    // 960 wide, ending at 980; with offset 30 it starts at 50, is 930 wide and again ends at 980.
    const double offset = cascadeStep * static_cast<double>(index % cascadeDepth);
    const Rect target{{bounds.minX() + 20 + offset, bounds.minY() + 40 + offset},
                      {std::min(bounds.size.width - 40 - offset, frame.size.width),
                       std::min(bounds.size.height - 60 - offset, frame.size.height)}};

    if (!fullScreen) {
        auto place = [ax = ax.get(), window, target] { return ax->setFrame(window, target); };
        co_await moves_->queue()->run(std::move(place));
        Log::line("host: " + app + "'s window to the device's display (" + reason + ")");
        co_return true;
    }
    // Marked before the lane gets the job, so another take of the same window stops at the check
    // above while this one is waiting or running.
    switching.push_back(window);
    // The job holds a weak pointer, so work waiting in the lane does not keep this object alive;
    // if the object is gone the job ends with false.
    auto lane = link_.inLane([weak = weak_from_this(), frame, homeDisplay, homes, number, window,
                              target, reason]() -> QCoro::Task<bool> {
        const auto windows = weak.lock();
        if (!windows)
            co_return false;
        co_return co_await windows->moveInLane(frame, homeDisplay, homes, number, window, target,
                                               reason);
    });
    if (!wait)
        co_return true;
    co_return co_await std::move(lane);
}

// The lane's part of a full-screen take. Time may have passed since the window was read, so the
// link is asked again first. The frame passed in is the one read then: if it lay on the home
// display, the window has not left and its record is dropped. If it lay on another monitor, the
// record stays, since the window is still away from home.
QCoro::Task<bool> CoverWindows::moveInLane(Rect frame, DisplayID homeDisplay,
                                           std::shared_ptr<WindowHomes> homes, WindowNumber number,
                                           AXElement window, Rect target, std::string reason) {
    const auto self = shared_from_this();
    const auto leave = [&] { std::erase(switching, window); };
    if (link_.virtualDisplay() == 0 || link_.ending()) {
        // Gathering ended before the move: a window that never left home has no home to go to.
        if (moves_->ax()->displayOf(frame) == homeDisplay)
            homes->forget(number);
        leave();
        co_return false;
    }
    const bool arrived = co_await moveToDevice(window, reason, frame, target);
    leave();
    co_return arrived;
}

// Finds the number already used for this element, so a window without a server number keeps one
// identity across takes and matches its own home record. Only a new element gets the next number,
// which counts down with each use.
WindowNumber CoverWindows::numberFor(AXElement window, const std::string& app) {
    for (const auto& [number, element] : elements)
        if (element == window)
            return number;
    Log::line("host: " + app +
              "'s window has no WindowServer number — a restart can't put it back");
    return unnumbered--;
}

QCoro::Task<bool> CoverWindows::moveToDevice(AXElement window, std::string reason, Rect from,
                                             Rect target) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const std::string label = "to the device's display (" + reason + ")";
    // The label is captured by reference, in line with the GCC note at the top; it stays valid
    // because this coroutine waits for the move to finish before it ends.
    auto move = [this, window, &label, target]() -> QCoro::Task<bool> {
        co_return co_await moveFullScreen(window, label, true, target);
    };
    const bool arrived = co_await link_.dimmed(ax->displayOf(from), std::move(move));
    if (arrived && ax->desktop().accessibility) {
        const Pid pid = ax->desktop().accessibility->owner(window).value_or(0);
        // Raised only if its app is in front at this moment, so a move in the background does not
        // bring another app's window forward.
        if (pid != 0 && link_.frontApp() == pid)
            co_await moves_->raise(window);
    }
    co_return arrived;
}

// Takes a window out of full screen, sets its frame and puts it back in full screen, with at most
// two rounds. It serves both directions: needsDevice is true on the way to the device, where
// losing the virtual display ends the move, and false on the way home. True means that it is on
// the target display and full screen again.
QCoro::Task<bool> CoverWindows::moveFullScreen(AXElement window, std::string label,
                                               bool needsDevice, Rect target) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    const std::string app = ax->appName(window);
    auto readStart = [ax = ax.get(), window] { return ax->frame(window); };
    const auto start = co_await queue->run(std::move(readStart));
    if (!start) {
        Log::line("host: " + app + "'s full-screen window " + label + " — it's gone, skipped");
        co_return false;
    }
    const DisplayID targetDisplay = ax->displayOf(target);
    const auto deviceGone = [&] { return needsDevice && link_.virtualDisplay() == 0; };

    for (int round = 1;; ++round) {
        const auto leaving = co_await moves_->setFullScreen(window, false);
        const bool left = leaving.first;
        const std::string leavingNote = leaving.second;
        // Leaving full screen involves a wait in which the virtual display can vanish, and the
        // target would then lie on no such display.
        if (deviceGone())
            co_return false;

        const std::int64_t moveStart = queue->nowMicroseconds();
        bool arrived = false;
        std::vector<int> errors;
        // The frame is set at most twice, each time followed by a wait of up to arrivalWait for
        // the window to show up on the target. The second try runs only if the first did not
        // arrive, and the codes logged are those of the last try.
        for (int attempt = 1; attempt <= 2 && !arrived; ++attempt) {
            auto place = [ax = ax.get(), window, target] { return ax->setFrame(window, target); };
            errors = co_await queue->run(std::move(place));
            auto onTarget = [this, window, targetDisplay]() -> QCoro::Task<bool> {
                const auto display = co_await moves_->displayOf(window);
                co_return display&&* display == targetDisplay;
            };
            arrived = co_await queue->waitUntil(arrivalWait, std::move(onTarget), CancelToken{});
        }
        const std::int64_t moving = queue->millisecondsSince(moveStart);
        if (!arrived) {
            auto describe = [ax = ax.get(), window] { return ax->frameText(ax->frame(window)); };
            const auto where = co_await queue->run(std::move(describe));
            Log::line("host: " + app + "'s full-screen window " + label + " didn't reach display " +
                      std::to_string(targetDisplay) + ": at " + where + ", AXError " +
                      codesText(errors));
        }

        // Asked even if the window did not arrive, so that a failed move does not by itself leave
        // it out of full screen. Where it ended up is then read anew, since entering can change
        // the display.
        const auto entering = co_await moves_->setFullScreen(window, true);
        const bool again = entering.first;
        const std::string enteringNote = entering.second;
        const auto now = co_await moves_->displayOf(window);
        const bool landed = now && *now == targetDisplay;
        Log::line("host: " + app + "'s full-screen window " + label + " — left full screen " +
                  flagText(left) + ", on display " + std::to_string(targetDisplay) + " " +
                  flagText(arrived) + ", full screen again " + flagText(again) + ", landed there " +
                  flagText(landed) + " (round " + std::to_string(round) + "); ms: leaving " +
                  leavingNote + ", moving " + std::to_string(moving) + ", entering " +
                  enteringNote);

        // On the right display but not full screen: moving it again would gain nothing, so just
        // the last step is repeated, and its result is the answer.
        if (landed && !again) {
            if (deviceGone())
                co_return false;
            const auto once = co_await moves_->setFullScreen(window, true);
            Log::line("host: " + app + "'s full-screen window " + label +
                      " — asked once more, full screen " + flagText(once.first) +
                      " (ms: " + once.second + ")");
            co_return once.first;
        }
        // macOS sometimes gives the full-screen Space to another display: one more round, while
        // the window did reach the target out of full screen and the target is still there.
        bool targetOnline = false;
        if (const auto& displays = ax->desktop().displays) {
            const auto online = displays->onlineDisplays();
            targetOnline =
                online && std::find(online->begin(), online->end(), targetDisplay) != online->end();
        }
        // For example, left and arrived true but landed false in round 1 starts round 2. The same
        // result in round 2 falls through to the return, so the loop cannot go on.
        if (round == 1 && left && arrived && !landed && !deviceGone() && targetOnline)
            continue;
        co_return landed&& again;
    }
}

// --- Home again

QCoro::Task<bool> CoverWindows::putHome(WindowHome home) {
    const auto self = shared_from_this();
    link_.moveStarted();
    const HomeOutcome outcome = co_await putHomeStep(home);
    link_.moveEnded(outcome == HomeOutcome::landed);
    co_return outcome != HomeOutcome::owed;
}

QCoro::Task<CoverWindows::HomeOutcome> CoverWindows::putHomeStep(WindowHome home) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    // A window waiting in the lane for its move out may still be on its home display, and then
    // needs no work. If it is elsewhere, it goes through the normal search and move below.
    if (const auto known = elements.find(home.window);
        known != elements.end() && inSwitching(known->second)) {
        // Its move to the device has not run: still home, nothing to move.
        if (co_await moves_->displayOf(known->second) == home.display)
            co_return HomeOutcome::left;
    }
    // A window that is gone settles the record, whereas one that cannot be reached yet must stay
    // owed, or a later try would not look for it.
    const Reach found = co_await reach(home);
    if (found.kind == Reach::Kind::gone)
        co_return HomeOutcome::left;
    if (found.kind == Reach::Kind::notYet)
        co_return HomeOutcome::owed;
    const AXElement window = found.window;
    const std::string app = ax->appName(window);

    if (home.fullScreen) {
        // Full screen, the right display and the same window number must all hold. Skipping the
        // move spares the window a needless trip out of full screen and back.
        auto homeAlready = [ax = ax.get(), window, home] {
            if (!ax->isFullScreen(window))
                return false;
            const auto frame = ax->frame(window);
            return frame && ax->displayOf(*frame) == home.display &&
                   ax->sameWindow(window, home.window);
        };
        const bool already = co_await queue->run(std::move(homeAlready));
        if (already) {
            Log::line("host: " + app + "'s full-screen window is on its monitor already — left " +
                      "as it is");
            elements.erase(home.window);
            co_return HomeOutcome::left;
        }
        // The result is not used: whether the window is home is read afresh below, in the same way
        // as for an ordinary window. A full-screen window that reached its monitor but did not
        // become full screen again therefore counts as landed.
        co_await moveFullScreen(window, "back", false, home.frame);
    } else {
        auto placeHome = [ax = ax.get(), window, home] { return ax->setFrame(window, home.frame); };
        co_await queue->run(std::move(placeHome));
    }
    // Landing is judged by display and window identity, not by the exact frame, so a window that
    // the system or its app shifted or resized on the right monitor still counts.
    auto landed = [ax = ax.get(), window, home] {
        const auto frame = ax->frame(window);
        return frame && ax->displayOf(*frame) == home.display &&
               ax->sameWindow(window, home.window);
    };
    const bool isHome = co_await queue->run(std::move(landed));
    if (isHome) {
        // The element is dropped only once the window is home. After a failure it stays in the
        // map, so the next try can reach the window directly.
        elements.erase(home.window);
        co_return HomeOutcome::landed;
    }
    auto describe = [ax = ax.get(), window] { return ax->frameText(ax->frame(window)); };
    const auto where = co_await queue->run(std::move(describe));
    Log::line("host: " + app + "'s window didn't land on monitor " + std::to_string(home.display) +
              ": at " + where);
    co_return HomeOutcome::owed;
}

// Finds the element for a recorded window, trying the cheapest way first: the element remembered
// from the take, then a match among the app's windows, and last a press on its entry in the app's
// window menu. The result separates a window that is gone, which needs no more work, from one that
// cannot be reached now.
QCoro::Task<CoverWindows::Reach> CoverWindows::reach(WindowHome home) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    const WindowNumber number = home.window;
    // A window list that cannot be read says nothing of the window: it stays owed.
    const auto lookup = [&]() -> QCoro::Task<WindowAX::Lookup> {
        auto look = [ax = ax.get(), number] { return ax->lookup(number); };
        co_return co_await queue->run(std::move(look));
    };

    if (const auto known = elements.find(number); known != elements.end()) {
        const AXElement element = known->second;
        auto readFrame = [ax = ax.get(), element] { return ax->frame(element); };
        // A readable frame shows that the remembered element still works. If it does not, the
        // window list decides between gone and not yet, and no search follows in this call.
        if (co_await queue->run(std::move(readFrame)))
            co_return Reach{Reach::Kind::window, element};
        const auto server = co_await lookup();
        co_return Reach{server.state == WindowAX::Lookup::State::gone ? Reach::Kind::gone
                                                                      : Reach::Kind::notYet,
                        {}};
    }
    const auto server = co_await lookup();
    if (server.state == WindowAX::Lookup::State::gone)
        co_return Reach{Reach::Kind::gone, {}};
    // The lookup did not say the window is gone, yet gave no facts about it; without process id
    // and frame there is nothing to search by.
    if (!server.window)
        co_return Reach{Reach::Kind::notYet, {}};
    const auto facts = *server.window;
    auto find = [ax = ax.get(), number, &facts] {
        return ax->find(number, ax->listed(ax->appWindows(facts.pid)), facts.frame);
    };
    const auto owed = co_await queue->run(std::move(find));
    if (owed)
        co_return Reach{Reach::Kind::window, *owed};

    std::optional<RunningApp> app;
    if (const auto& workspace = ax->desktop().workspace) {
        for (auto& running : workspace->runningApps())
            if (running.pid == facts.pid)
                app = running;
    }
    std::string name = "an app";
    if (app && app->name && !app->name->empty())
        name = *app->name;
    std::vector<AXElement> items;
    // With no running app found for the process id the items stay empty, and the window remains
    // owed.
    if (app) {
        auto readItems = [ax = ax.get(), &facts, number] {
            return ax->windowMenuItems(facts.pid, number, facts.title);
        };
        items = co_await queue->run(std::move(readItems));
    }
    if (items.empty()) {
        Log::line("host: " + name + "'s window owed from before can't be reached — still owed");
        co_return Reach{Reach::Kind::notYet, {}};
    }
    // Must come before the presses, because pressAndWait activates the app and so changes which
    // app is in front.
    link_.noteFrontBeforePutBack();
    // The window found comes back through this shared slot, which pressUntilCame fills; an element
    // that is still empty afterwards means that no press brought the window.
    const auto came = std::make_shared<AXElement>();
    const Pid pid = facts.pid;
    auto press = [this, &items, pid, number, &came] {
        return pressUntilCame(items, pid, number, came);
    };
    co_await link_.dimmed(ax->displayOf(facts.frame), std::move(press));
    if (*came)
        co_return Reach{Reach::Kind::window, *came};
    Log::line("host: " + name + "'s window owed from before didn't come forward — still owed");
    co_return Reach{Reach::Kind::notYet, {}};
}

// --- Window-menu presses

QCoro::Task<bool> CoverWindows::pressUntilCame(std::vector<AXElement> items, Pid pid,
                                               WindowNumber number,
                                               std::shared_ptr<AXElement> came) {
    const auto self = shared_from_this();
    // Built apart: an initializer list inside an awaited call trips GCC's coroutines.
    std::set<WindowNumber> wanted;
    wanted.insert(number);
    for (const auto item : items) {
        const auto outcome = co_await pressAndWait(item, pid, wanted, std::nullopt);
        if (outcome.kind == PressOutcome::Kind::came) {
            *came = outcome.window;
            co_return true;
        }
    }
    co_return false;
}

// Brings the app forward, presses one menu item and polls the app's focused window until the
// outcome is clear. It ends early on the wanted window in the right place, on a window that came
// out of the Dock, or on a wrong one that has lasted wrongWindowWait. Otherwise the last state
// seen is returned at the deadline or on cancellation.
QCoro::Task<CoverWindows::PressOutcome>
CoverWindows::pressAndWait(AXElement item, Pid pid, std::set<WindowNumber> wanted,
                           std::optional<std::set<DisplayID>> targets, CancelToken token) {
    using Kind = PressOutcome::Kind;
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    const auto queue = moves_->queue();
    link_.activateApp(pid);
    // The press follows whether or not the app came to the front.
    auto inFront = [this, pid]() -> QCoro::Task<bool> { co_return link_.frontApp() == pid; };
    co_await queue->waitUntil(activationWait, std::move(inFront), token);

    // Read before the press: a window in this set that is focused afterwards must have been
    // brought out of the Dock in between. Read later, the set would no longer contain it.
    auto readMinimized = [ax = ax.get(), pid] { return ax->accessibilityWindows(pid).minimized; };
    const auto minimizedBefore = co_await queue->run(std::move(readMinimized));
    auto pressItem = [ax = ax.get(), item] {
        return ax->desktop().accessibility &&
               ax->desktop().accessibility->perform(item, "AXPress") == AXError::success;
    };
    const bool pressed = co_await queue->run(std::move(pressItem));
    if (!pressed)
        co_return PressOutcome{Kind::pressFailed, {}, 0};

    std::set<DisplayID> places;
    if (targets) {
        places = *targets;
    } else {
        // Without given targets a window counts as in place on any of the physical displays.
        for (const DisplayID display : link_.physicalDisplays())
            places.insert(display);
    }
    struct Front {
        AXElement window;
        WindowNumber number = 0;
        bool onTarget = false;
    };
    // Set when a wrong window, or the right one in the wrong place, is first seen, and not reset
    // later. The wait thus runs from that first sighting, even if there was no focused window for
    // a moment in between.
    std::optional<std::int64_t> otherSince;
    Kind last = Kind::timedOut;
    const std::int64_t deadline = queue->nowMicroseconds() + WindowsQueue::microseconds(pressWait);
    for (;;) {
        auto readFront = [ax = ax.get(), pid, &places]() -> std::optional<Front> {
            const auto window = ax->focusedWindow(pid);
            if (!window)
                return std::nullopt;
            const auto frame = ax->frame(*window);
            if (!frame)
                return std::nullopt;
            return Front{*window, ax->windowNumber(*window, *frame),
                         places.count(ax->displayOf(*frame)) > 0};
        };
        const auto front = co_await queue->run(std::move(readFront));
        if (!front) {
            last = Kind::timedOut;
        } else if (minimizedBefore.count(front->number)) {
            // Un-minimised by the press instead of the wanted window: back to the Dock, and kept
            // out of the covers' takes.
            link_.keepMinimized(front->number);
            // The mark above is set before this write waits for the queue, so a take that reaches
            // its own keptMinimized check in the meantime already leaves the window alone.
            auto minimize = [ax = ax.get(), window = front->window] {
                if (ax->desktop().accessibility)
                    ax->desktop().accessibility->write(window, "AXMinimized", true);
                return true;
            };
            co_await queue->run(std::move(minimize));
            Log::line("host: a minimized window came forward — back in the Dock");
            co_return PressOutcome{Kind::minimized, {}, 0};
        } else if (front->onTarget && wanted.count(front->number)) {
            co_return PressOutcome{Kind::came, front->window, front->number};
        } else {
            const Kind kind = wanted.count(front->number) ? Kind::notThere : Kind::otherWindow;
            if (!otherSince)
                otherSince = queue->nowMicroseconds();
            if (queue->nowMicroseconds() - *otherSince >=
                WindowsQueue::microseconds(wrongWindowWait))
                co_return PressOutcome{kind, {}, 0};
            last = kind;
        }
        // Checked after a reading, so the front window is read at least once however short the
        // wait is.
        if (queue->nowMicroseconds() > deadline)
            break;
        // A sleep that returns false ends the loop like the deadline does, and the last kind seen
        // is reported.
        if (!co_await queue->sleep(WindowsQueue::poll, token))
            break;
    }
    co_return PressOutcome{last, {}, 0};
}

// --- Watching the apps

QCoro::Task<void> CoverWindows::noteWindowInUse(std::shared_ptr<WindowHomes> homes) {
    const auto self = shared_from_this();
    const auto ax = moves_->ax();
    auto read = [ax = ax.get()] { return ax->windowInUse(); };
    const auto inUse = co_await moves_->queue()->run(std::move(read));
    if (inUse && homes)
        homes->noteInUse(*inUse);
}

// Starts with the regular apps already running, leaving out this process, and then listens for
// launches and activations. It can be called again: observeApp skips apps it already watches, and
// the old app listener is stopped before a new one is stored.
void CoverWindows::startObserving() {
    const auto& desktop = moves_->ax()->desktop();
    if (!desktop.accessibility)
        return;
    if (desktop.workspace) {
        for (const auto& app : desktop.workspace->runningApps())
            if (app.regular && app.pid != self_)
                observeApp(app.pid);
    }
    if (appNotes_)
        (*appNotes_)();
    // The callbacks hold weak pointers, so observing does not keep this object alive, and a notice
    // that arrives after its end does nothing.
    appNotes_ = desktop.accessibility->observeApps(
        [weak = weak_from_this()](Pid pid) {
            if (const auto windows = weak.lock())
                windows->appLaunched(pid);
        },
        [weak = weak_from_this()](Pid pid) {
            if (const auto windows = weak.lock())
                windows->appActivated(pid);
        });
}

void CoverWindows::stopObserving() {
    if (appNotes_)
        (*appNotes_)();
    // Emptied after the call, so a later startObserving does not run the same stop function a
    // second time.
    appNotes_.reset();
    for (auto& [pid, stop] : observers_)
        stop();
    observers_.clear();
    watched_.clear();
}

// Watches the windows of one app, at most once for each process. If the system gives no stop
// function, nothing is stored, and a later call for the same app tries again.
void CoverWindows::observeApp(Pid pid) {
    const auto& accessibility = moves_->ax()->desktop().accessibility;
    if (!accessibility || pid == self_ || observers_.count(pid))
        return;
    auto stop = accessibility->observeWindows(
        pid, [weak = weak_from_this()](const std::string& notice, AXElement window) {
            const auto windows = weak.lock();
            if (!windows)
                return;
            // Moves and resizes count only for the windows carried over.
            if ((notice == "AXWindowMoved" || notice == "AXWindowResized") &&
                !windows->watched_.count(window))
                return;
            windows->windowNoticed(window);
        });
    if (stop)
        observers_[pid] = std::move(*stop);
}

// Adds the window to those whose moves and resizes count. That is done only if its app is being
// observed, as no notices would come from it otherwise.
void CoverWindows::watchWindow(AXElement window) {
    if (const auto pid = moves_->ax()->desktop().accessibility
                             ? moves_->ax()->desktop().accessibility->owner(window)
                             : std::nullopt;
        pid && observers_.count(*pid))
        watched_.insert(window);
}

// Turns a notice into a delayed take. The clock's microseconds become seconds, so 2,500,000 is
// 2.5, and nextLook answers with the delay to wait or with nothing, in which case this notice
// starts no take.
void CoverWindows::windowNoticed(AXElement window) {
    const auto& clock = moves_->queue();
    const double now = static_cast<double>(clock->nowMicroseconds()) / 1e6;
    const auto delay = looks_.nextLook(window, now);
    if (!delay)
        return;
    // The coroutine takes its values as parameters, not captures: parameters are copied into its
    // frame, while captures would live in this temporary lambda and be gone after the first
    // suspension.
    [](std::weak_ptr<CoverWindows> weak, double delay, AXElement window) -> QCoro::Task<void> {
        auto windows = weak.lock();
        if (!windows)
            co_return;
        const auto queue = windows->moves_->queue();
        // Let go before the sleep, so a pending look does not keep the object alive; the queue is
        // held on its own for the sleep, and the weak pointer is tried again afterwards.
        windows.reset();
        if (!co_await queue->sleep(delay, CancelToken{}))
            co_return;
        if (const auto again = weak.lock())
            co_await again->take(window, "moved or opened by its app", false);
    }(weak_from_this(), *delay, window);
}

void CoverWindows::appLaunched(Pid pid) {
    [](std::weak_ptr<CoverWindows> weak, Pid pid) -> QCoro::Task<void> {
        auto windows = weak.lock();
        if (!windows)
            co_return;
        // Observed before its windows are read, so a window that opens during the read is still
        // noticed. If one is reported both ways at the same time, taking_ in take lets only one
        // run through.
        windows->observeApp(pid);
        const auto ax = windows->moves_->ax();
        auto readOpened = [ax = ax.get(), pid] { return ax->appWindows(pid); };
        const auto opened = co_await windows->moves_->queue()->run(std::move(readOpened));
        for (const auto window : opened)
            co_await windows->take(window, "opened by a new app", false);
    }(weak_from_this(), pid);
}

void CoverWindows::appActivated(Pid pid) {
    [](std::weak_ptr<CoverWindows> weak, Pid pid) -> QCoro::Task<void> {
        auto windows = weak.lock();
        if (!windows)
            co_return;
        const auto ax = windows->moves_->ax();
        auto readFocused = [ax = ax.get(), pid] { return ax->focusedWindow(pid); };
        const auto focused = co_await windows->moves_->queue()->run(std::move(readFocused));
        // Asked after the read, since bringing windows may have begun while the queue was working;
        // the focused window is then left to that.
        if (focused && !windows->link_.bringing())
            co_await windows->take(*focused, "its app came forward", false);
    }(weak_from_this(), pid);
}

} // namespace orvanta
