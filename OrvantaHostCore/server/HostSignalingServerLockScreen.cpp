// The lock-screen side of the server: when the Mac is locked and what follows. Locks owed from an
// earlier run, the lock after an automatic login, the lock when a session that showed the screen
// ends, the screen-lock notices, the covers that come off only once the lock screen shows, and
// the quit.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

// The lock screen shows within a few frames of the request; checking at this pace costs nothing.
constexpr double lockPoll = 0.05;
// How long a lock asked for at the end of a session, or announced, may take to show.
constexpr double lockSettles = 3.0;
// An automatic login this soon after boot is the one the restart made.
constexpr double autoLoginWindow = 600;
// After an unlock in a session, the picture stays held this long for the lock screen to go.
constexpr double unlockHoldAfter = 0.8;

// Seconds as the lock lines write them: "3" for 3 s, "2.5" for 2.5 s.
std::string wholeSeconds(double seconds) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

// Checks at once, then every 50 ms until the test holds or `within` seconds passed; whether it
// held. A cancelled wait ends as if the time had passed.
QCoro::Task<bool> waitUntil(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock,
                            double within, std::function<bool()> test,
                            std::shared_ptr<bool> cancelled = nullptr) {
    const double deadline = clock->uptime() + within;
    while (true) {
        if (cancelled && *cancelled)
            co_return false;
        if (test())
            co_return true;
        if (clock->uptime() >= deadline)
            co_return false;
        co_await scheduler->sleep(lockPoll);
    }
}

// A marker holds a login session's name; anything larger is not one of ours.
constexpr std::size_t markerLimit = 4096;

// The marker's text; none when there is none, or it is not a regular file of this user.
std::optional<std::string> readText(const std::filesystem::path& file) {
    try {
        return textOf(PrivateFolder::readOwnFile(file, markerLimit));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Written whole or not at all: a torn marker would never match, and the owed lock be lost.
void writeMarker(const std::filesystem::path& file, const std::string& text) {
    createPrivateFolders(file.parent_path());
    writeFileAtomically(file, viewOf(text), 0600);
}

// Where a lock was due and nothing could even be asked for it: no lock screen will come, so
// nothing may wait for its unlock.
void noteNoLock() {
    Log::line("host: this computer can't be locked — nothing waits for an unlock; owed windows go home "
              "now");
}

std::string failure(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    return error.what();
}

std::optional<std::string> userName() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_name == nullptr)
        return std::nullopt;
    return std::string(entry->pw_name);
}

QCoro::Task<void> watchLockShows(std::weak_ptr<HostSignalingServer> weak, std::optional<Bytes> key,
                                 HostEnvironment::LockScreen lock,
                                 std::shared_ptr<Scheduler> scheduler,
                                 std::shared_ptr<Clock> clock) {
    auto wait = waitUntil(scheduler, clock, lockSettles, lock.isLocked);
    const bool shown = co_await wait;
    const auto server = weak.lock();
    if (!shown || !server)
        co_return;
    server->lockSeen = true;
    // A device the screen was shown to meanwhile still owes its own lock.
    if (server->shownTo() == key)
        server->setShownTo(std::nullopt);
}

QCoro::Task<void> relockAfterAutoLogin(HostEnvironment::LockScreen lock, double within,
                                       std::shared_ptr<Scheduler> scheduler,
                                       std::shared_ptr<Clock> clock) {
    for (int miss = 0; miss < 2; ++miss) {
        auto wait = waitUntil(scheduler, clock, within, lock.isLocked);
        if (co_await wait)
            co_return;
        Log::line("host: the lock screen didn't show after the automatic login — locking again");
        if (!lock.lock())
            co_return;
    }
}

} // namespace

bool HostSignalingServer::lockIfOwedAtLaunch() {
    const auto& file = environment.lockOwedFile;
    const auto text = readText(file);
    if (!text)
        return false;
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error)
        Log::line("host: couldn't remove the owed-lock marker " + file.filename().string() + " (" +
                  error.message() + ")");
    if (*text != environment.loginSession.value_or(environment.loginSessionText))
        return false;
    if (environment.lockScreen.isLocked())
        return false;
    Log::line(
        "host: locking the Mac — the last session never ended (the Host stopped mid-session)");
    if (!environment.lockScreen.lock()) {
        noteNoLock();
        return false;
    }
    return true;
}

bool HostSignalingServer::lockAfterAutoLogin() {
    const auto& session = environment.loginSession;
    if (!session)
        return false;
    const auto start = session->find_first_not_of(' ');
    if (start == std::string::npos)
        return false;
    const std::string boot = session->substr(start, session->find(' ', start) - start);
    const auto autoUser = environment.autoLoginUser();
    if (!autoUser || *autoUser != userName())
        return false;
    if (!(environment.secondsSinceBoot() < autoLoginWindow))
        return false;
    const auto& file = environment.loginLockFile;
    if (readText(file) == boot)
        return false;
    try {
        writeMarker(file, boot);
    } catch (const std::exception& error) {
        Log::line("host: couldn't note the automatic login's lock in " + file.filename().string() +
                  " (" + failure(error) + ")");
    }
    if (environment.lockScreen.isLocked())
        return false;
    Log::line("host: locking the Mac — it logged in by itself after a restart");
    if (!environment.lockScreen.lock()) {
        noteNoLock();
        return false;
    }
    relockAfterAutoLogin(environment.lockScreen, environment.lockShowsWithin, environment.scheduler,
                         environment.clock);
    return true;
}

// Followed with or without the advert: owed windows wait for the unlock, and the device for its
// "mac-locked", whether or not the host is announced.
void HostSignalingServer::watchScreenLock() {
    follows.push_back(environment.observeScreenLock([weak = weak_from_this()](bool locked) {
        if (const auto server = weak.lock())
            server->screenLockChanged(locked);
    }));
}

void HostSignalingServer::noteShown() {
    if (const auto& sessionTrust = trust.sessionTrust()) {
        setShownTo(sessionTrust->clientKey.x963Representation());
        return;
    }
    setShownTo(Bytes{});
}

bool HostSignalingServer::lockIfShown(const std::string& reason) {
    if (!shownTo() || environment.lockScreen.isLocked()) {
        setShownTo(std::nullopt);
        return false;
    }
    Log::line("host: locking the Mac — " + reason);
    // The screen stays owed its lock (the marker stays for the next launch), but no lock is under
    // way: what waits for one goes on now.
    if (!environment.lockScreen.lock()) {
        noteNoLock();
        return false;
    }
    lockSeen = environment.lockScreen.isLocked();
    putBackRanSinceLock = false;
    // The screen counts as shown until the lock screen is seen; a lock that never shows stays
    // owed for the next launch.
    watchLockShows(weak_from_this(), shownTo(), environment.lockScreen, environment.scheduler,
                   environment.clock);
    return true;
}

void HostSignalingServer::startAfterLock(const std::shared_ptr<SignalingConnection>& waiting) {
    // The peer is made once the lock screen shows, or when it did not show in time.
    auto watch = std::make_shared<Timer>();
    const double giveUp = environment.clock->uptime() + environment.lockShowsWithin;
    *watch =
        environment.scheduler->every(lockPoll, [weak = weak_from_this(), watch, giveUp, waiting] {
            const auto server = weak.lock();
            if (!server || server->connection != waiting) {
                watch->cancel();
                return;
            }
            if (server->environment.lockScreen.isLocked()) {
                watch->cancel();
                server->startPeer();
                return;
            }
            if (server->environment.clock->uptime() < giveUp)
                return;
            // The screen the last device saw is still open: the next device must not see it.
            watch->cancel();
            Log::line("host: the Mac didn't lock within " +
                      wholeSeconds(server->environment.lockShowsWithin) +
                      " s — not letting the next device in");
            server->signedRefusal(waiting, "lock", std::nullopt);
        });
}

void HostSignalingServer::noteLockOwed(bool owed) {
    const auto& file = environment.lockOwedFile;
    const std::string name = file.filename().string();
    if (owed) {
        try {
            // Written even with "?" parts: it then matches only a process with the same ones.
            writeMarker(file, environment.loginSession.value_or(environment.loginSessionText));
        } catch (const std::exception& error) {
            Log::line("host: couldn't note the owed lock in " + name + " (" + failure(error) + ")");
        }
        return;
    }
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        Log::line("host: couldn't clear the owed lock in " + name + " (" + error.message() + ")");
}

void HostSignalingServer::screenLockChanged(bool locked) {
    if (!locked && machine.isLive())
        noteShown();
    if (lockFollow)
        *lockFollow = true;
    auto cancelled = std::make_shared<bool>(false);
    lockFollow = cancelled;
    [](std::weak_ptr<HostSignalingServer> weak, bool locked, std::shared_ptr<bool> cancelled,
       HostEnvironment::LockScreen lock, std::shared_ptr<Scheduler> scheduler,
       std::shared_ptr<Clock> clock) -> QCoro::Task<void> {
        std::function<bool()> agrees = [lock, locked] { return lock.isLocked() == locked; };
        auto wait = waitUntil(scheduler, clock, lockSettles, agrees, cancelled);
        co_await wait;
        if (*cancelled)
            co_return;
        if (const auto server = weak.lock())
            server->screenLockSettled(locked);
    }(weak_from_this(), locked, cancelled, environment.lockScreen, environment.scheduler,
                                     environment.clock);
}

void HostSignalingServer::screenLockSettled(bool locked) {
    const bool now = environment.lockScreen.isLocked();
    const bool live = machine.isLive();
    Log::line(std::string("host: the Mac's screen ") + (now ? "locked" : "unlocked") +
              " (session live: " + (live ? "true" : "false") + ")");
    if (now) {
        if (locked)
            setShownTo(std::nullopt);
        putBackRanSinceLock = false;
        lockSeen = true;
        environment.screens.undim();
        uncoverAfterLock();
        if (live)
            environment.lockScreen.keepDisplayAwake(true);
    } else if (!live) {
        // The window in use at the last session's end is no longer one to bring back.
        homes()->forgetKept();
        schedulePutBack();
        return;
    } else {
        environment.lockScreen.keepDisplayAwake(false);
        noteShown();
        movePointerOntoDeviceDisplay("the Mac unlocked");
        if (virtualDisplayID != 0) {
            inUseNotedAtCover = false;
            environment.screens.bringInUse(true, [weak = weak_from_this()](bool arranging) {
                if (const auto server = weak.lock())
                    server->setArrangingHold(arranging);
            });
        }
        environment.scheduler->after(unlockHoldAfter, [weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->endPictureHold(PictureHold::unlocking);
        });
    }
    if (live && peer)
        peer->sendMacLocked(now);
}

QCoro::Task<void> HostSignalingServer::uncoverOnceLocked(bool locked) {
    const auto self = shared_from_this();
    if (!coversUp)
        co_return;
    const auto lock = environment.lockScreen;
    if (!locked && lockSeen && !lock.isLocked()) {
        co_await environment.screens.uncover(false);
        coversUp = false;
        coversHeldForLock = false;
        co_return;
    }
    for (int attempt = 0;; ++attempt) {
        std::function<bool()> seen = [this, lock] { return lockSeen || lock.isLocked(); };
        auto wait =
            waitUntil(environment.scheduler, environment.clock, environment.lockShowsWithin, seen);
        const bool shown = co_await wait;
        if (shown) {
            lockSeen = true;
            co_await environment.screens.uncover(true);
            coversUp = false;
            coversHeldForLock = false;
            co_return;
        }
        if (attempt == 2) {
            Log::line("host: the Mac didn't lock — the covers stay up until its lock screen shows");
            coversHeldForLock = true;
            lockSeen = false;
            co_return;
        }
        Log::line("host: the lock screen didn't show — locking again; the covers stay up");
        environment.screens.holdForLock([weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->lockFromCover();
        });
        lock.lock();
    }
}

void HostSignalingServer::uncoverAfterLock() {
    if (!coversUp || machine.isLive())
        return;
    queueDisplayTask([weak = weak_from_this()]() -> QCoro::Task<void> {
        const auto server = weak.lock();
        if (!server || !server->coversUp || server->virtualDisplayID != 0 ||
            server->machine.isLive())
            co_return;
        co_await server->uncoverOnceLocked(true);
    });
}

void HostSignalingServer::lockFromCover() {
    Log::line("host: Lock This Mac, from a cover");
    environment.lockScreen.lock();
    [](std::weak_ptr<HostSignalingServer> weak, HostEnvironment::LockScreen lock, double within,
       std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock) -> QCoro::Task<void> {
        auto wait = waitUntil(scheduler, clock, within, lock.isLocked);
        if (co_await wait) {
            if (const auto server = weak.lock()) {
                server->lockSeen = true;
                server->uncoverAfterLock();
            }
            co_return;
        }
        Log::line("host: the lock screen still didn't show — the covers stay up");
    }(weak_from_this(), environment.lockScreen, environment.lockShowsWithin, environment.scheduler,
                                                                           environment.clock);
}

QCoro::Task<void> HostSignalingServer::shutDown(double seconds) {
    const auto self = shared_from_this();
    const std::string whole = std::to_string(static_cast<long long>(seconds));
    Log::line("host: Orvanta Host quits — the session ends first, its windows home (at most " +
              whole + " s)");
    refuseHandoverForQuit();
    stop();
    const auto endSessionAndLock = [this] {
        using State = ConnectionStateMachine::State;
        if (machine.isLive() || machine.state == State::grace)
            disconnect("host");
        lockIfShown("Orvanta Host quits");
        // Gone whether or not the lock was seen: the quit itself locked.
        noteLockOwed(false);
    };
    endSessionAndLock();
    std::function<bool()> settled = [this] {
        return virtualDisplayID == 0 && !coversUp && !puttingBack;
    };
    auto wait = waitUntil(environment.scheduler, environment.clock, seconds, settled);
    const bool home = co_await wait;
    if (!home)
        Log::line("host: windows still on their way home after " + whole +
                  " s — the rest wait on disk");
    endSessionAndLock();
    environment.screens.undim();
}

} // namespace orvanta
