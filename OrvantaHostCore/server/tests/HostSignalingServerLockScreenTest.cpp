/*
 * Checks when the server locks the screen, how it waits for the lock to show, and what happens
 * when it never does. An owed lock lives in two places that go together: the key in shownTo() and
 * the marker in lockOwedFile, which a later launch reads. The launch tests set up the environment
 * before start(), while the session tests connect a device first and then swap hooks in the
 * running server. In both, the lock hook only asks for a lock; isLocked turns true later on
 * virtual time, and a test moves that time with run or advance.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaHostCore/testing/SessionFixture.h"

#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace orvanta {
namespace {

// The account the tests run under, so that the automatic login reported by a test is that of the
// process's own user.
std::string thisUser() {
    return ::getpwuid(::getuid())->pw_name;
}

// The server's start, with a lock that shows `lockShows` seconds after it is asked for (never
// when none).
class LaunchLock : public test::ServerFixture {
protected:
    LaunchLock() {
        auto& e = fake.environment;
        // The part before the space names the boot: it is what the login lock file holds after an
        // automatic login's lock.
        e.loginSession = "b00t-1d 42";
        e.loginSessionText = "b00t-1d 42";
        e.lockScreen.isLocked = [this] { return locked; };
        e.lockScreen.lock = [this] {
            // Counts requests, whether or not the lock ever shows. The hook's result says that a
            // lock could be asked for, not that the screen is locked.
            ++locks;
            if (lockShows)
                fake.scheduler->after(*lockShows, [this] { locked = true; });
            return true;
        };
        e.observeScreenLock = [this](std::function<void(bool)> handler) {
            // Kept so that a test can send notices itself; the function handed back for ending the
            // observation has nothing to undo.
            notice = std::move(handler);
            return std::function<void()>([] {});
        };
    }
    void writeFile(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    bool locked = false;
    std::optional<double> lockShows = 0.1;
    int locks = 0;
    // The screen-lock notices' handler, once the server follows them.
    std::function<void(bool)> notice;
};

TEST_F(LaunchLock, AnOwedLockIsTakenOnlyInTheSameLoginSessionAndTheMarkerAlwaysGoes) {
    struct Case {
        std::string marker;
        std::string session; // the process's text; none as loginSession when it holds "?"
        bool locks;
    };
    // The marker must equal the session's text exactly. A trailing newline is enough to make it
    // another session, and a text with "?" matches the same text with "?" but not one with a
    // number.
    const std::vector<Case> cases = {
        {"b00t-1d 42", "b00t-1d 42", true},     {"b00t-1d 42\n", "b00t-1d 42", false},
        {"other-boot 42", "b00t-1d 42", false}, {"b00t-1d ?", "b00t-1d ?", true},
        {"b00t-1d ?", "b00t-1d 42", false},
    };
    for (const auto& c : cases) {
        // A fresh environment for each case; the fixture's own server is never started here, so
        // its lock counter plays no part.
        test::FakeEnvironment env;
        env.environment.loginSessionText = c.session;
        if (c.session.find('?') == std::string::npos)
            env.environment.loginSession = c.session;
        int calls = 0;
        env.environment.lockScreen.lock = [&] {
            ++calls;
            return true;
        };
        // The marker has to be on disk before start(), which reads it and decides whether a lock
        // is owed.
        writeFile(env.environment.lockOwedFile, c.marker);
        Log::Capture log;
        auto server = HostSignalingServer::make(env.environment, webrtc);
        server->start();
        EXPECT_EQ(calls, c.locks ? 1 : 0) << c.marker << " / " << c.session;
        EXPECT_EQ(log.contains("host: locking the Mac — the last session never ended (the Host "
                               "stopped mid-session)"),
                  c.locks);
        // Checked for the cases without a lock too: a marker of another session is dropped, so it
        // can't cause a lock at a later launch.
        EXPECT_FALSE(std::filesystem::exists(env.environment.lockOwedFile));
        server->stop();
    }
}

TEST_F(LaunchLock, AnAutomaticLoginLocksOncePerBootWithinTenMinutes) {
    fake.environment.autoLoginUser = [] { return std::optional<std::string>(thisUser()); };
    // One second inside the limit of 600. The hook captures the variable by reference, so changing
    // it below changes what later servers see.
    double uptime = 599;
    fake.environment.secondsSinceBoot = [&] { return uptime; };
    start();
    EXPECT_EQ(locks, 1);
    EXPECT_TRUE(log.contains("host: locking the Mac — it logged in by itself after a restart"));
    std::ifstream in(fake.environment.loginLockFile);
    // Just the boot part of "b00t-1d 42" is stored, so a new login within the same boot still
    // counts as already locked.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "b00t-1d");

    // A second launch in the same boot does not lock again.
    locked = false;
    // The screen counts as unlocked again, so it is the login lock file, not a locked screen, that
    // keeps this server from locking.
    auto again = HostSignalingServer::make(fake.environment, webrtc);
    again->start();
    EXPECT_EQ(locks, 1);
    again->stop();

    // Nor one after ten minutes.
    std::filesystem::remove(fake.environment.loginLockFile);
    // The first value that is too late. With the login lock file removed, the uptime alone
    // decides.
    uptime = 600;
    auto late = HostSignalingServer::make(fake.environment, webrtc);
    late->start();
    EXPECT_EQ(locks, 1);
    late->stop();
}

TEST_F(LaunchLock, AnAutomaticLoginsLockThatNeverShowsIsAskedForThreeTimesInAll) {
    fake.environment.autoLoginUser = [] { return std::optional<std::string>(thisUser()); };
    fake.environment.secondsSinceBoot = [] { return 30.0; };
    // With no delay set, the lock is asked for but isLocked stays false, so each wait runs out.
    // Three requests are the first one and two repeats, which is why the line below is logged
    // twice.
    lockShows.reset();
    start();
    run(20);
    EXPECT_EQ(locks, 3);
    EXPECT_EQ(log.count("host: the lock screen didn't show after the automatic login — locking "
                        "again"),
              2u);
}

TEST_F(LaunchLock, CoversWaitForTheLockScreenAndAreHeldWhenItNeverShows) {
    lockShows.reset();
    start();
    int holds = 0;
    std::vector<bool> uncovers;
    // The state at a session's end is set by hand: covers are up and no lock has been seen yet.
    server->coversUp = true;
    server->lockSeen = false;
    // The environment is const once the server holds it; the cast lets the test replace hooks
    // after start().
    auto& screens = const_cast<HostEnvironment&>(server->environment).screens;
    screens.holdForLock = [&](std::function<void()>) { ++holds; };
    // The coroutine reaches its captures through the lambda object, so that object must outlive
    // the call; storing it in screens sees to that.
    screens.uncover = [&](bool afterLock) -> QCoro::Task<void> {
        uncovers.push_back(afterLock);
        co_return;
    };
    // Called as if a lock had just been asked for. The first request is therefore not counted, and
    // the two in locks are the two repeats, each with its own "locking again" line and its own
    // hold of the covers.
    auto waiting = server->uncoverOnceLocked(true);
    run(10);
    ASSERT_TRUE(waiting.isReady());
    EXPECT_EQ(log.count("host: the lock screen didn't show — locking again; the covers stay up"),
              2u);
    EXPECT_EQ(log.count("host: the Mac didn't lock — the covers stay up until its lock screen "
                        "shows"),
              1u);
    EXPECT_EQ(holds, 2);
    EXPECT_EQ(locks, 2);
    EXPECT_TRUE(server->coversUp);
    EXPECT_TRUE(server->coversHeldForLock);
    EXPECT_FALSE(server->lockSeen);

    // Seen unlocked: the covers come off at once, not as after a lock.
    server->lockSeen = true;
    auto off = server->uncoverOnceLocked(false);
    run();
    EXPECT_EQ(uncovers, std::vector<bool>{false});
    EXPECT_FALSE(server->coversUp);
    EXPECT_FALSE(server->coversHeldForLock);
}

TEST_F(LaunchLock, OnlyTheLatestScreenLockNoticeSettles) {
    start();
    ASSERT_TRUE(notice);
    notice(true);
    // Too short for the first notice to settle, so the second one replaces it. The lock then shows
    // at about 0.52 s, and one line is logged although two notices came.
    run(0.02);
    notice(true);
    fake.scheduler->after(0.5, [this] { locked = true; });
    run(5);
    EXPECT_EQ(log.count("host: the Mac's screen locked (session live: false)"), 1u);
    // Without a live session there is no reason to keep the display on behind the lock screen.
    EXPECT_EQ(fake.count("lockScreen.keepDisplayAwake"), 0u);
}

TEST_F(LaunchLock, AnAutomaticLoginsLockThatCannotBeAskedForIsNoLock) {
    fake.environment.autoLoginUser = [] { return std::optional<std::string>(thisUser()); };
    fake.environment.secondsSinceBoot = [] { return 30.0; };
    fake.environment.lockScreen.lock = [this] {
        ++locks;
        // False means that no lock can be asked for, unlike a lock that was asked for and doesn't
        // show, which is repeated.
        return false;
    };
    start();
    run(20);
    EXPECT_EQ(locks, 1) << "nothing asks again for a lock that cannot come";
    EXPECT_TRUE(log.contains("host: this computer can't be locked — nothing waits for an unlock; owed "
                             "windows go home now"));
    EXPECT_FALSE(log.contains("locking again"));
}

// Sleep is not observed without an advert, but the screen lock matters to sessions either way, so
// its notices must still arrive.
TEST_F(LaunchLock, TheScreenLockIsFollowedWithoutTheAdvertToo) {
    fake.environment.advertises = false;
    start();
    ASSERT_TRUE(notice);
    locked = true;
    notice(true);
    run(1);
    EXPECT_TRUE(log.contains("host: the Mac's screen locked (session live: false)"));
}

using LockSession = test::SessionFixture;

TEST_F(LockSession, AtASessionsEndALockThatCannotBeAskedForSendsEveryWindowHomeAtOnce) {
    auto& e = const_cast<HostEnvironment&>(server->environment);
    e.lockScreen.lock = [] { return false; };
    std::vector<WindowNumber> moved;
    std::vector<bool> uncovers;
    // The monitor is there at once and each move succeeds, so no window stays owed because of its
    // display.
    e.screens.monitorOnline = [](DisplayID) { return true; };
    e.screens.waitForMonitor = [](DisplayID, double) -> QCoro::Task<bool> { co_return true; };
    e.screens.moveHome = [&](WindowHome home) -> QCoro::Task<bool> {
        moved.push_back(home.window);
        co_return true;
    };
    e.screens.uncover = [&](bool afterLock) -> QCoro::Task<void> {
        uncovers.push_back(afterLock);
        co_return;
    };
    auto peer = connect(a);
    ASSERT_TRUE(server->shownTo());
    // Sets by hand what a session with gathered windows would leave: a virtual display, covers
    // that are up and two windows away from home.
    server->virtualDisplayID = 7;
    server->coversUp = true;
    server->gathering = true;
    const Rect frame{{100, 100}, {800, 600}};
    // A full-screen window would wait for the unlock after a lock.
    server->homes()->gathered = {WindowHome{11, frame, 1, false, 1, 0},
                                 WindowHome{12, frame, 1, true, 1, 0}};
    Log::Capture log;
    peer->onBye();
    advance(1);
    EXPECT_TRUE(log.contains("host: locking the Mac — the session ended"));
    EXPECT_TRUE(log.contains("host: this computer can't be locked — nothing waits for an unlock; owed "
                             "windows go home now"));
    // Window 11 comes first in the gathered list but goes home last. Window 12 is the full-screen
    // one and isn't kept waiting for an unlock.
    EXPECT_EQ(moved, (std::vector<WindowNumber>{12, 11}));
    EXPECT_TRUE(server->homes()->owed.empty());
    EXPECT_TRUE(log.contains("host: put 2 of 2 window(s) back in "));
    // Not held for a lock screen that cannot show.
    EXPECT_EQ(uncovers, std::vector<bool>{false});
    EXPECT_FALSE(server->coversUp);
    EXPECT_FALSE(log.contains("locking again"));
    EXPECT_TRUE(server->lockSeen);
    // Still owed: a later launch that can lock does.
    EXPECT_TRUE(server->shownTo());
    EXPECT_TRUE(std::filesystem::exists(fake.environment.lockOwedFile));
}

TEST_F(LockSession, ALockThatShowsLateStaysOwedUntilTheNoticeSays) {
    bool locked = false;
    auto& lock = const_cast<HostEnvironment&>(server->environment).lockScreen;
    lock.isLocked = [&] { return locked; };
    lock.lock = [&] {
        fake.scheduler->after(4.0, [&] { locked = true; });
        return true;
    };
    // Nobody has been shown the screen, so no lock is owed and none is asked for.
    EXPECT_FALSE(server->lockIfShown("the session ended"));

    server->setShownTo(Bytes(65, 1));
    EXPECT_TRUE(server->lockIfShown("the session ended"));
    EXPECT_FALSE(server->lockSeen);
    // Still before the lock shows at 4 s: the key and the marker must both survive, or a lock that
    // failed would be forgotten.
    advance(3.5);
    EXPECT_TRUE(server->shownTo());
    EXPECT_TRUE(std::filesystem::exists(fake.environment.lockOwedFile));
    advance(1);
    // At 4.5 s the screen is locked, and this settled notice is what clears the debt.
    server->screenLockSettled(true);
    EXPECT_FALSE(server->shownTo());
    EXPECT_FALSE(std::filesystem::exists(fake.environment.lockOwedFile));
    EXPECT_TRUE(server->lockSeen);

    // Already locked: the owed lock is simply dropped.
    server->setShownTo(Bytes(65, 2));
    Log::Capture log;
    EXPECT_FALSE(server->lockIfShown("the session ended"));
    EXPECT_FALSE(server->shownTo());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LockSession, AKeyShownToDuringTheWaitIsNotCleared) {
    bool locked = false;
    auto& lock = const_cast<HostEnvironment&>(server->environment).lockScreen;
    lock.isLocked = [&] { return locked; };
    lock.lock = [&] {
        fake.scheduler->after(1.0, [&] { locked = true; });
        return true;
    };
    server->setShownTo(Bytes(65, 1));
    EXPECT_TRUE(server->lockIfShown("the session ended"));
    // Stored before the lock shows at 1 s. The wait may clear the key it began with, but this
    // newer one has to stay owed, even though the lock itself is seen.
    server->setShownTo(Bytes(65, 2));
    advance(2);
    EXPECT_EQ(server->shownTo(), Bytes(65, 2));
    EXPECT_TRUE(server->lockSeen);
}

TEST_F(LockSession, LockAndUnlockNoticesDuringASessionReachTheDevice) {
    auto peer = connect(a);
    peer->calls.clear();
    bool locked = true;
    auto& lock = const_cast<HostEnvironment&>(server->environment).lockScreen;
    lock.isLocked = [&] { return locked; };
    Log::Capture log;
    server->screenLockChanged(true);
    // A notice isn't acted on at once; this gives it time to settle, after which the log line and
    // the message to the device appear.
    advance(0.1);
    EXPECT_TRUE(log.contains("host: the Mac's screen locked (session live: true)"));
    const auto said = [&](const std::string& call) {
        return std::count(peer->calls.begin(), peer->calls.end(), call);
    };
    EXPECT_EQ(said("mac-locked true"), 1);
    EXPECT_FALSE(server->shownTo());

    // Changed before the notice, so that isLocked agrees with it when it settles.
    locked = false;
    server->screenLockChanged(false);
    // Checked before time moves: from the unlock on the device can see the screen, so the lock
    // must be owed without waiting for the notice to settle.
    EXPECT_TRUE(server->shownTo()) << "an unlock in a session shows the screen at once";
    advance(0.1);
    EXPECT_TRUE(log.contains("host: the Mac's screen unlocked (session live: true)"));
    EXPECT_EQ(said("mac-locked false"), 1);
}

TEST_F(LockSession, QuittingInTheGracePeriodLocksAndAlwaysRemovesTheMarker) {
    auto peer = connect(a);
    // A lost connection leads to the grace period rather than to idle, so the screen stays
    // unlocked and the marker stays on disk.
    server->endSession(SessionHistory::End::lost, false);
    ASSERT_EQ(server->machine.state, Machine::State::grace);
    ASSERT_TRUE(std::filesystem::exists(fake.environment.lockOwedFile));
    Log::Capture log;
    auto quit = server->shutDown(5);
    // One second past the limit given to shutDown, so the coroutine must have finished by now.
    advance(6);
    ASSERT_TRUE(quit.isReady());
    EXPECT_TRUE(log.contains("host: Orvanta Host quits — the session ends first, its windows home "
                             "(at most 5 s)"));
    EXPECT_TRUE(log.contains("host: locking the Mac — "));
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_FALSE(std::filesystem::exists(fake.environment.lockOwedFile));
    EXPECT_TRUE(server->shuttingDown);
}

} // namespace
} // namespace orvanta
