/*
 * Checks that an advertiser on a machine without an Avahi daemon reports a reason instead of
 * failing silently.
 */
#include "platform/linux/AvahiAdvertiser.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvanta {
namespace {

// Where a running Avahi daemon takes its clients' calls.
constexpr const char* daemonSocket = "/run/avahi-daemon/socket";

TEST(AvahiAdvertiser, WithoutItsDaemonItSaysWhyThereIsNoAdvert) {
    // With a daemon running, the advert could succeed and there would be no reason to read.
    if (std::filesystem::exists(daemonSocket))
        GTEST_SKIP() << "an Avahi daemon runs here";
    AvahiAdvertiser advertiser;
    advertiser.setService(AdvertisedService{"_orvanta._tcp", 4321, {}});
    const auto why = advertiser.unavailable();
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->starts_with("no Avahi daemon is running") ||
                why->starts_with("the Avahi client couldn't start"))
        << *why;
}

} // namespace
} // namespace orvanta
