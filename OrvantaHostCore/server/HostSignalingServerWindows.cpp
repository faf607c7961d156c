// The window side of the server: the record of window homes, the put-back passes that move owed
// windows home one by one, windows owed from before this launch, and the host's activity as the
// update gate and the host-state file see it.

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/windows/WindowHomes.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

namespace orvanta {
namespace {

// Outside observers read the host-state file; it holds nothing private.
constexpr mode_t stateFileMode = 0644;
// How long a put-back waits for a monitor to be online, awake and settled.
constexpr double monitorWait = 6.0;

// Whole milliseconds of a span, counted in whole microseconds first so that sums of many
// 50 ms steps do not fall just short of the next millisecond.
std::int64_t wholeMilliseconds(double seconds) {
    // A sum of 50 ms steps that comes to 0.1499999999 s rounds to 150000 microseconds and gives
    // 150; cutting it straight to milliseconds would give 149.
    return static_cast<std::int64_t>(std::llround(seconds * 1e6)) / 1000;
}

} // namespace

// Makes the record at the first call and hands out the same one afterwards. The callback holds the
// server weakly, because the server owns the record and the record owns the callback: a strong
// pointer would keep both alive for good.
const std::shared_ptr<WindowHomes>& HostSignalingServer::homes() {
    if (!windowHomes) {
        windowHomes = std::make_shared<WindowHomes>(
            environment.windowsOwedFile, environment.loginSession, [weak = weak_from_this()] {
                if (const auto server = weak.lock())
                    server->noteState();
            });
    }
    return windowHomes;
}

// Being const, this can't make the record of homes; while there is none, both counts stay 0.
HostActivity HostSignalingServer::activity() const {
    std::int64_t carried = 0;
    std::int64_t waiting = 0;
    if (windowHomes) {
        for (const auto& home : windowHomes->owed) {
            if (!environment.screens.monitorOnline(home.display))
                ++waiting;
        }
        // Windows whose monitor is offline are counted as waiting and not as carried: 2 gathered
        // and 3 owed, 1 of them on an absent monitor, give carried 4 and waiting 1.
        carried =
            static_cast<std::int64_t>(windowHomes->gathered.size() + windowHomes->owed.size()) -
            waiting;
    }
    return HostActivity::of(machine.isLive(), machine.state == ConnectionStateMachine::State::grace,
                            carried, waiting);
}

void HostSignalingServer::noteState() {
    // Called for its effect: activity() counts owed windows only once the record exists, so
    // without this line they would be missing from the state.
    homes();
    const HostActivity now = activity();
    // The gate hears of the change before the file is written, so a failed write can't hold an
    // install back.
    if (updateGate.activityChanged(now) == HostUpdateGate::Answer::install)
        installUpdate();
    const std::string line = now.stateLine();
    const auto& file = environment.hostStateFile;
    // Failures end here in a log line, so callers carry on without a state file. The system_error
    // handler must stay first, since the general one would catch it too and log what() instead of
    // the plain error text.
    try {
        createPrivateFolders(file.parent_path());
        const std::string text = line + "\n";
        writeFileAtomically(
            file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            stateFileMode);
    } catch (const std::system_error& error) {
        Log::line("host: couldn't note the Host's state (" + line + ") in " +
                  file.filename().string() + " (" +
                  std::generic_category().message(error.code().value()) + ")");
    } catch (const std::exception& error) {
        Log::line("host: couldn't note the Host's state (" + line + ") in " +
                  file.filename().string() + " (" + error.what() + ")");
    }
}

// The state is noted even when nothing is owed. With windows owed, the pass is asked for here only
// if the launch neither began locked nor is locked now.
void HostSignalingServer::noteOwedAtLaunch(bool lockStarted) {
    noteState();
    const std::size_t owed = homes()->owed.size();
    if (owed == 0)
        return;
    const bool now = !lockStarted && !environment.lockScreen.isLocked();
    Log::line("host: " + std::to_string(owed) + " window(s) owed from before this launch — back " +
              (now ? "now" : "after the unlock"));
    // Otherwise the unlock schedules the pass.
    if (now)
        schedulePutBack();
}

// Asked before each window and not during a move, so a pass can outlast its limit by one window's
// wait and move. Only a pass after an unlock stops for the lock.
bool HostSignalingServer::stopPutBack(double started, bool afterUnlock) {
    if (afterUnlock && environment.lockScreen.isLocked()) {
        Log::line(
            "host: the Mac locked again during the put-back — the rest after the next unlock");
        // Left set, this flag would make schedulePutBack() return at once after the next unlock,
        // and the rest would stay owed.
        putBackRanSinceLock = false;
        return true;
    }
    if (environment.clock->uptime() - started >= putBackLimit) {
        Log::line("host: the put-back reached its " +
                  std::to_string(static_cast<std::int64_t>(putBackLimit)) +
                  " s — the rest stay owed");
        return true;
    }
    return false;
}

// Works through the list one window at a time. A window leaves the record only when its move
// succeeds; windows not reached, skipped or failed stay in it, with a miss counted where the
// window's monitor is gone or the move itself failed. An empty list returns before any state is
// touched.
QCoro::Task<void> HostSignalingServer::putWindowsBack(std::vector<WindowHome> given,
                                                      bool afterUnlock) {
    if (given.empty())
        co_return;
    // Keeps the server, and the environment that `screens` refers to, alive across the waits
    // below.
    const auto self = shared_from_this();
    const auto& screens = environment.screens;

    // Monitors that are there now first: their windows need no wait.
    std::vector<WindowHome> order;
    // Both copies keep the given order within their group: A (absent), B (online), C (absent), D
    // (online) becomes B, D, A, C.
    std::copy_if(given.begin(), given.end(), std::back_inserter(order),
                 [&](const WindowHome& home) { return screens.monitorOnline(home.display); });
    std::copy_if(given.begin(), given.end(), std::back_inserter(order),
                 [&](const WindowHome& home) { return !screens.monitorOnline(home.display); });

    const double started = environment.clock->uptime();
    puttingBack = true;
    // Monitors that already failed a wait in this pass. Five windows of one absent monitor then
    // cost a single wait of 6 s instead of 30 s.
    std::set<DisplayID> waiting;
    std::size_t landed = 0;
    bool shown = false;
    const std::size_t count = order.size();

    for (std::size_t index = 0; index < count; ++index) {
        if (stopPutBack(started, afterUnlock))
            break;
        const WindowHome& home = order[index];
        const DisplayID display = home.display;
        // Includes the window at hand: with 5 windows, index 2 leaves 3 to go.
        const auto toGo = static_cast<int>(count - index);

        if (waiting.count(display)) {
            // A sleeping or online monitor still exists, so its window isn't charged with a miss.
            if (!screens.isAsleep(display) && !screens.monitorOnline(display))
                homes()->countMiss(home.window);
            screens.putBackSkipped();
            continue;
        }
        if (afterUnlock) {
            const bool online = screens.monitorOnline(display);
            // Acts on changes only: for monitors online, online, absent it shows once and lifts
            // once, before the wait for the absent one begins.
            if (shown != online) {
                if (online)
                    screens.showPutBack(toGo);
                else
                    screens.liftPutBack();
                shown = online;
            }
        }
        // Online monitors go through the wait too, since they may still be asleep or unsettled.
        const bool ready = co_await screens.waitForMonitor(display, monitorWait);
        if (!ready) {
            // Read after the wait ran out: asleep or online means the monitor is there, and only a
            // monitor that is gone counts as a miss.
            const bool resting = screens.isAsleep(display) || screens.monitorOnline(display);
            Log::line("host: monitor " + std::to_string(display) + " " +
                      (resting ? "not awake and settled" : "didn't come back") + " after " +
                      std::to_string(static_cast<int>(monitorWait)) + " s — its windows wait");
            waiting.insert(display);
            if (!resting)
                homes()->countMiss(home.window);
            screens.putBackSkipped();
            continue;
        }
        // The monitor came online during the wait, after the check above had left the display
        // lifted.
        if (afterUnlock && !shown) {
            screens.showPutBack(toGo);
            shown = true;
        }
        // The window may sit on another monitor than its home; if its place is unknown, home
        // stands in.
        const DisplayID current = screens.windowDisplay(home.window).value_or(display);

        bool moved = false;
        if (home.fullScreen) {
            // Both the monitor the window leaves and its home stay dark while it moves.
            auto moveDimmed = [&screens, home]() -> QCoro::Task<bool> {
                // Nested so that the move runs inside both dimmings, with the monitor being left
                // as the outer one.
                auto moveHome = [&screens, home]() -> QCoro::Task<bool> {
                    co_return co_await screens.moveHome(home);
                };
                co_return co_await screens.dimmed(home.display, std::move(moveHome));
            };
            moved = co_await screens.dimmed(current, std::move(moveDimmed));
        } else {
            moved = co_await screens.moveHome(home);
        }

        if (moved) {
            homes()->forget(home.window);
            ++landed;
            continue;
        }
        // Asked only after a failed move, so a window that did land is forgotten even if its
        // monitor has since gone to sleep.
        if (screens.isAsleep(display)) {
            Log::line("host: monitor " + std::to_string(display) +
                      " fell asleep during the move — not a miss");
            continue;
        }
        homes()->countMiss(home.window);
    }

    Log::line("host: put " + std::to_string(landed) + " of " + std::to_string(count) +
              " window(s) back" + (afterUnlock ? " after the unlock" : "") + " in " +
              std::to_string(wholeMilliseconds(environment.clock->uptime() - started)) + " ms; " +
              std::to_string(homes()->owed.size()) + " owed");
    // Also reached when the loop stopped early, so a stopped pass doesn't leave the display
    // showing.
    if (afterUnlock && shown)
        screens.liftPutBack();
    puttingBack = false;
}

// Queues at most one pass at a time, and none once a pass has run since the last lock.
void HostSignalingServer::schedulePutBack() {
    if (homes()->owed.empty() || putBackAsked || putBackRanSinceLock)
        return;
    putBackAsked = true;
    queueDisplayTask([weak = weak_from_this()]() -> QCoro::Task<void> {
        const auto server = weak.lock();
        if (!server)
            co_return;
        // Cleared before any early return, so a pass given up because of the lock can be asked for
        // again.
        server->putBackAsked = false;
        // The unlock schedules again.
        if (server->environment.lockScreen.isLocked())
            co_return;
        server->putBackRanSinceLock = true;
        if (server->virtualDisplayID != 0 ||
            server->machine.state != ConnectionStateMachine::State::idle ||
            server->environment.lockScreen.isLocked())
            co_return;
        server->homes()->forgetKept();
        // A copy, because the pass removes windows from the record as they land. Owed A, B, C are
        // tried as C, B, A, apart from the online-first split.
        std::vector<WindowHome> lastFirst(server->homes()->owed.rbegin(),
                                          server->homes()->owed.rend());
        co_await server->putWindowsBack(std::move(lastFirst), true);
    });
}

} // namespace orvanta
