#include "platform/linux/AvahiAdvertiser.h"

#include "e2e/LocalNetwork.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Services = std::map<std::string, e2e::BrowsedService>;

const std::string type = "_orvanta._tcp";

AdvertisedService service(std::map<std::string, std::string> txt) {
    return {type, 4321, std::move(txt)};
}

TEST(AvahiAdvertiser, PublishesReplacesAndWithdrawsTheAdvert) {
    if (!e2e::insidePrivateNetwork())
        GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
    ASSERT_TRUE(e2e::noAdvertsOf(type));
    e2e::Browser browser(type);
    AvahiAdvertiser advertiser;
    std::string registered;
    advertiser.onRegistered = [&](const std::string& name) { registered = name; };
    std::string failure;
    advertiser.onFailed = [&](const std::string& error) { failure = error; };

    const std::map<std::string, std::string> idle{{"inUse", "0"}, {"key", "0011223344556677"}};
    advertiser.setService(service(idle));
    ASSERT_TRUE(browser.waitFor([](const Services& s) { return !s.empty(); }, 10)) << failure;
    ASSERT_EQ(browser.services().size(), 1u);
    const auto& found = browser.services().begin()->second;
    EXPECT_EQ(found.name, registered);
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_EQ(found.port, 4321);
    EXPECT_EQ(found.txt, idle);

    // A changed TXT reaches browsers under the same name, without the service going away.
    advertiser.setService(service({{"inUse", "1"}, {"key", "0011223344556677"}}));
    // Browsers may see the old record from their cache for a moment.
    Services again;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            again = e2e::browseOnce(type);
            return again.size() == 1 && again.begin()->second.txt.at("inUse") == "1";
        },
        10));
    EXPECT_EQ(again.begin()->first, registered);
    EXPECT_EQ(browser.services().size(), 1u);

    advertiser.setService(std::nullopt);
    EXPECT_TRUE(browser.waitFor([](const Services& s) { return s.empty(); }, 10));

    advertiser.setService(service({{"inUse", "0"}}));
    EXPECT_TRUE(browser.waitFor([](const Services& s) { return s.size() == 1; }, 10));
    EXPECT_EQ(failure, "");
}

// A host quit and started again at once, or one whose listener moved, announces itself anew while
// browsers still hold its earlier advert: a browsing device must see the new port, the one it
// can connect to, not keep the old one.
TEST(AvahiAdvertiser, ABrowserSeesTheSameNameAnnouncedAgainOnItsNewPort) {
    if (!e2e::insidePrivateNetwork())
        GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
    ASSERT_TRUE(e2e::noAdvertsOf(type));
    e2e::Browser browser(type);
    const auto onPort = [&](int port) {
        return browser.waitFor(
            [port](const Services& s) { return s.size() == 1 && s.begin()->second.port == port; },
            10);
    };
    const std::map<std::string, std::string> txt{{"inUse", "0"}};
    {
        AvahiAdvertiser quitting;
        quitting.setService(AdvertisedService{type, 4321, txt});
        ASSERT_TRUE(onPort(4321));
    }
    AvahiAdvertiser restarted;
    restarted.setService(AdvertisedService{type, 4322, txt});
    EXPECT_TRUE(onPort(4322));
    restarted.setService(AdvertisedService{type, 4323, txt});
    EXPECT_TRUE(onPort(4323));
}

} // namespace
} // namespace orvanta
