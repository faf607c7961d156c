/*
 * Watches for adverts on a private network while an advertiser in the same process publishes and
 * withdraws them. The handlers are set before start(), and results reach them while waitUntil
 * runs, so each check follows a wait. Both tests skip themselves outside that network, where other
 * adverts could disturb the counts.
 */
#include "platform/linux/AvahiBrowser.h"
#include "platform/linux/AvahiAdvertiser.h"

#include "e2e/LocalNetwork.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(AvahiBrowser, SeesTheAdvertComeAndGo) {
    if (!e2e::insidePrivateNetwork())
        GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
    ASSERT_TRUE(e2e::noAdvertsOf("_orvanta._tcp"));
    AvahiBrowser browser("_orvanta._tcp");
    std::vector<std::size_t> counts;
    bool failed = false;
    browser.onResultsChanged = [&](std::size_t services) { counts.push_back(services); };
    browser.onStateChanged = [&](ServiceBrowser::State state) {
        // Stays true once set, so a failure that passes again still fails the test at its end.
        failed = failed || state != ServiceBrowser::State::ready;
    };
    browser.start();

    AvahiAdvertiser advertiser;
    // Another type is not looked for.
    advertiser.setService(AdvertisedService{"_other._tcp", 4321, {}});
    // The condition is never true, so this waits out the full second and gives a wrong result time
    // to arrive.
    e2e::waitUntil([] { return false; }, 1);
    EXPECT_TRUE(counts.empty());

    advertiser.setService(AdvertisedService{"_orvanta._tcp", 4321, {{"inUse", "0"}}});
    // back() on an empty vector is undefined, hence the check before it. The wait for zero below
    // can leave it out, as a count has arrived by then.
    ASSERT_TRUE(e2e::waitUntil([&] { return !counts.empty() && counts.back() > 0; }, 10));
    advertiser.setService(std::nullopt);
    EXPECT_TRUE(e2e::waitUntil([&] { return counts.back() == 0; }, 10));
    EXPECT_FALSE(failed);
}

TEST(AvahiBrowser, AHandlerMayEndTheBrowser) {
    if (!e2e::insidePrivateNetwork())
        GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
    AvahiAdvertiser advertiser;
    advertiser.setService(AdvertisedService{"_orvanta._tcp", 4321, {}});
    // Held by pointer so that the handler can destroy the browser while the browser is calling it.
    auto browser = std::make_unique<AvahiBrowser>("_orvanta._tcp");
    bool seen = false;
    browser->onResultsChanged = [&](std::size_t services) {
        // Set before the reset, which may destroy this lambda along with the browser that holds
        // it. The first call ends the browser, so that call must already report a service.
        seen = services > 0;
        browser.reset();
    };
    browser->start();
    EXPECT_TRUE(e2e::waitUntil([&] { return seen; }, 10));
    // The loop turns on with the browser's objects freed after the callback.
    e2e::waitUntil([] { return false; }, 0.5);
    EXPECT_EQ(browser, nullptr);
}

} // namespace
} // namespace orvanta
