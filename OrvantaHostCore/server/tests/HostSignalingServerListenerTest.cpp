/*
 * Checks how the server opens its Bonjour listener, advertises through it and recovers when it
 * fails. A test adjusts the fake environment first, start() then makes a fake listener, and the
 * test plays the network by calling becomeReady, fail or onRegistered on it. Results are read from
 * the log, the reported connection changes and the server's own fields. Time is virtual:
 * run(seconds) moves it on, so retry delays of up to a minute cost no real waiting.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"

#include "OrvantaKit/device/MacList.h"

namespace orvanta {
namespace {

using Connection = HostStatus::Connection;
using test::ServerFixture;

class ListenerTest : public ServerFixture {};

TEST_F(ListenerTest, OpensAndAdvertisesTheListener) {
    start();
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(listener().started);
    EXPECT_TRUE(log.contains("host: waiting for a client on the same network…"));
    const auto advert = listener().current();
    ASSERT_TRUE(advert);
    EXPECT_EQ(advert->type, "_orvanta._tcp");
    EXPECT_EQ(advert->txt,
              (std::map<std::string, std::string>{
                  {"inUse", "0"}, {"kind", "mini"}, {"key", MacList::shortKey(macKey())}}));

    listener().becomeReady(4321);
    EXPECT_TRUE(log.contains("host: listening on port 4321, advertising _orvanta._tcp"));
    EXPECT_EQ(connectionChanges.back(), Connection::waiting());
    listener().onRegistered("Studio");
    EXPECT_EQ(server->advertisedName, "Studio");
}

TEST_F(ListenerTest, AnAdvertWithoutItsDaemonIsNotClaimed) {
    start();
    // Set before becomeReady, because the line logged at that moment carries this text as its
    // reason.
    listener().unavailable = "no Avahi daemon is running — the advert follows once it starts";
    listener().becomeReady(4321);
    EXPECT_TRUE(log.contains("host: listening on port 4321, not advertised: no Avahi daemon is "
                             "running — the advert follows once it starts"));
    EXPECT_FALSE(log.contains("advertising _orvanta._tcp"));
    EXPECT_EQ(connectionChanges.back(), Connection::waiting());
}

TEST_F(ListenerTest, TheAdvertLeavesOutWhatIsUnknown) {
    // Both are taken away before start, so the advert is built without them: the kind and key
    // entries are absent rather than empty, and inUse remains.
    kind.reset();
    fake.environment.identityStore = nullptr;
    start();
    EXPECT_EQ(listener().current()->txt, (std::map<std::string, std::string>{{"inUse", "0"}}));
}

TEST_F(ListenerTest, WithoutAdvertisingTheListenerStillOpens) {
    fake.environment.advertises = false;
    start();
    EXPECT_TRUE(listener().started);
    EXPECT_FALSE(listener().current());
    listener().becomeReady(5000);
    EXPECT_TRUE(log.contains("host: listening on port 5000, not advertising"));
    EXPECT_FALSE(sleep) << "no sleep observer without an advert";
}

TEST_F(ListenerTest, FailuresRetryAfterGrowingDelaysUntilOneIsReady) {
    start();
    // The delay doubles with each failure in a row and is capped at 60: the sixth failure waits 32
    // s, the seventh would wait 64 s and gets 60.
    const std::int64_t delays[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (std::size_t n = 0; n < std::size(delays); ++n) {
        const auto before = listeners.size();
        listener().fail("no network");
        EXPECT_TRUE(listener().cancelled);
        EXPECT_FALSE(server->listener);
        const auto line = "host: Bonjour listener _orvanta._tcp failed (no network); retry " +
                          std::to_string(n + 1) + " in " + std::to_string(delays[n]) + " s";
        EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(connectionChanges.back(), Connection::advertiseFailed("no network", delays[n]));
        // Stops 0.01 s short to show that no new listener comes early; the next run covers the
        // rest.
        run(static_cast<double>(delays[n]) - 0.01);
        EXPECT_EQ(listeners.size(), before);
        run(0.01);
        EXPECT_EQ(listeners.size(), before + 1) << n;
    }
    // A listener that became ready starts the delays over.
    listener().becomeReady(4000);
    EXPECT_EQ(server->listenerFailures, 0);
    listener().fail("again");
    EXPECT_TRUE(
        log.contains("host: Bonjour listener _orvanta._tcp failed (again); retry 1 in 1 s"));
}

TEST_F(ListenerTest, EventsOfAReplacedListenerAreIgnored) {
    start();
    // Held here so the test can still fire its events once a second listener has taken its place.
    auto first = listeners.back();
    first->fail("gone");
    run(1);
    ASSERT_EQ(listeners.size(), 2u);
    log.clear();
    first->becomeReady(1);
    EXPECT_FALSE(log.contains("listening"));
}

TEST_F(ListenerTest, SleepWithdrawsTheAdvertAndWakeBringsItBack) {
    start();
    ASSERT_TRUE(sleep);
    sleep(true);
    EXPECT_TRUE(log.contains("host: going to sleep — Bonjour advert withdrawn"));
    EXPECT_TRUE(server->asleep);
    EXPECT_FALSE(listener().current());

    // A session's begin while asleep changes the value, not the missing advert.
    server->advertiseInUse(true);
    EXPECT_FALSE(listener().current());

    sleep(false);
    EXPECT_TRUE(log.contains("host: awake — advertising again"));
    // The value set during sleep was kept and goes into the new advert.
    EXPECT_EQ(listener().txt("inUse"), "1");
}

TEST_F(ListenerTest, StopClosesTheListenerAndCancelsARetry) {
    start();
    listener().fail("no network");
    server->stop();
    // Far beyond the 1 s of a first retry, so a retry still pending would show up as a second
    // listener.
    run(120);
    EXPECT_EQ(listeners.size(), 1u);
}

} // namespace
} // namespace orvanta
