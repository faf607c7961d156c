/*
 * Plays an update feed by hand and checks when the updater allows a check, when a staged update is
 * installed and what is logged. The feed keeps the delegate it gets at start, so what a test plays
 * goes through it to the updater and on to the fixture's server, whose gate decides when the
 * install runs. Start has to succeed before a check or download is played, since calling an unset
 * delegate function throws.
 */
#include "Orvanta_Host/update/HostUpdater.h"

#include "OrvantaHostCore/testing/SessionFixture.h"
#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// A framework playing a feed: the test says when a check falls due, an update was downloaded, or
// something went wrong; installs are counted.
class FeedFramework final : public UpdateFramework {
public:
    void start(Delegate given) override {
        // Thrown before the delegate is kept, so a failed start leaves `started` false.
        if (failure)
            throw Failure(*failure);
        delegate = std::move(given);
        started = true;
    }
    // A scheduled check: downloads the feed's update when the application allows it.
    bool check() {
        // The answer is a reason to wait, so a value means refusal and none lets the check
        // through.
        if (delegate.mayCheck()) {
            ++refused;
            return false;
        }
        ++checks;
        return true;
    }
    void download(const UpdateItem& item) {
        // The install only counts and restarts nothing, so a test can go on afterwards. It holds a
        // plain pointer to this feed, which must outlive whoever keeps the call.
        delegate.willInstall(item, [this] { ++installs; });
    }

    std::optional<std::string> failure;
    Delegate delegate;
    bool started = false;
    int checks = 0;
    int refused = 0;
    int installs = 0;
};

// Passes both conditions of `HostUpdates::reason`, so start gets as far as the framework.
const BuildInfo packaged{{"CFBundleVersion", "0.1"},
                         {"OVPackaged", "YES"},
                         {"SUPublicEDKey", "pfIShU4dEXqPd5ObYNfDBiQWcXozk7estwzTnF9BamQ="}};

TEST(HostUpdates, OnlyThePackagedHostWithARealKeyUpdatesItself) {
    const std::string testBuild = "not the packaged Host: a test build never replaces itself";
    const std::string noKey = "no update key in this build yet";
    struct Case {
        std::optional<std::string> packaged, key, reason;
    };
    // The first two rows carry a usable key, so only the packaged value can refuse them; "yes"
    // shows that the match is exact. An empty key and a `$(...)` variable left unfilled both count
    // as no key.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "key", testBuild},
             {"yes", "key", testBuild},
             {"YES", std::nullopt, noKey},
             {"YES", "", noKey},
             {"YES", "$(SPARKLE_KEY)", noKey},
             {"YES", "key", std::nullopt},
         })
        EXPECT_EQ(HostUpdates::reason(c.packaged, c.key), c.reason)
            << c.packaged.value_or("none") << " " << c.key.value_or("none");
}

class HostUpdaterTest : public test::SessionFixture {
protected:
    std::shared_ptr<FeedFramework> feed = std::make_shared<FeedFramework>();
    // Declared after the feed: members are initialised in declaration order, and this one takes
    // the feed.
    std::shared_ptr<HostUpdater> updater = std::make_shared<HostUpdater>(server, feed);
};

TEST_F(HostUpdaterTest, ADefaultBuildNeverStartsTheFramework) {
    Log::Capture log;
    updater->start(BuildInfo{{"CFBundleVersion", "0.1"}});
    EXPECT_TRUE(log.contains("host-app: automatic updates off — not the packaged Host: a test "
                             "build never replaces itself"));
    EXPECT_FALSE(feed->started);
    EXPECT_FALSE(server->updateGate.updates);
}

TEST_F(HostUpdaterTest, ChecksWaitForIdleAndAMidSessionDownloadInstallsOnceAtIdle) {
    Log::Capture log;
    updater->start(packaged);
    ASSERT_TRUE(feed->started);
    EXPECT_TRUE(log.contains("host-app: automatic updates on — a daily check of the signed feed"));
    EXPECT_TRUE(feed->check());

    // The same check that just passed is refused once a device is connected.
    auto peer = connect(a);
    EXPECT_FALSE(feed->check());
    EXPECT_EQ(updater->mayPerformUpdateCheck(),
              "Orvanta Host checks for an update once no device is using this Mac.");

    feed->download({"1.2", "120"});
    EXPECT_TRUE(log.contains("host-app: update 1.2 (120) downloaded and verified"));
    EXPECT_EQ(feed->installs, 0);

    server->disconnect("host");
    pump();
    // One second past the display grace, the host counts as idle and the gate installs with no
    // further call from the test.
    advance(server->environment.displayGrace + 1);
    ASSERT_TRUE(server->isIdle());
    EXPECT_EQ(feed->installs, 1);

    // The gate never installs twice; asked anyway, nothing is left to install.
    updater->installNow();
    EXPECT_EQ(feed->installs, 1);
    EXPECT_TRUE(log.contains("host-app: the Host is idle but no update is staged — nothing to do"));
}

TEST_F(HostUpdaterTest, InstallNowTwiceInstallsOnce) {
    Log::Capture log;
    updater->start(packaged);
    updater->willInstallUpdateOnQuit({"1.2", "120"}, [&] { ++feed->installs; });
    // Idle when staged: the gate installed at once.
    EXPECT_EQ(feed->installs, 1);
    updater->installNow();
    updater->installNow();
    EXPECT_EQ(feed->installs, 1);
    // The install used up the staged update, so both later calls find nothing and each logs it.
    EXPECT_EQ(log.count("host-app: the Host is idle but no update is staged — nothing to do"), 2u);
}

TEST_F(HostUpdaterTest, AnUpdateThatStopsAfterItsInstallLetsDevicesInAgain) {
    Log::Capture log;
    updater->start(packaged);
    feed->download({"1.2", "120"});
    // The host is idle, so the download went straight to its install. The counted install never
    // restarts anything, which leaves the flag set until the abort below.
    ASSERT_TRUE(server->updateGate.installing);

    feed->delegate.aborted("the signature doesn't match");
    EXPECT_TRUE(log.contains("host-app: the update stopped (the signature doesn't match); this "
                             "Host stays on its build, the next check in a day"));
    EXPECT_FALSE(server->updateGate.installing);
    EXPECT_TRUE(log.contains("host: the update didn't install (the signature doesn't match)"));

    // An abort with no install under way leaves the gate alone.
    log.clear();
    // The log was cleared first, so the server's line from the earlier abort can't be found here.
    feed->delegate.aborted("the feed can't be reached");
    EXPECT_FALSE(log.contains("host: the update didn't install"));
}

TEST_F(HostUpdaterTest, AFrameworkThatCannotStartLeavesTheHostOnItsBuild) {
    Log::Capture log;
    feed->failure = "the feed's address is missing";
    updater->start(packaged);
    EXPECT_TRUE(log.contains("host-app: automatic updates couldn't start (the feed's address is "
                             "missing); this Host stays on its build"));
    EXPECT_FALSE(updater->started());

    // A missing framework ends like one that throws: a logged reason and no exception.
    auto none = std::make_shared<HostUpdater>(server, nullptr);
    none->start(packaged);
    EXPECT_TRUE(log.contains("host-app: automatic updates couldn't start (this build has no "
                             "update framework); this Host stays on its build"));
}

} // namespace
} // namespace orvanta
