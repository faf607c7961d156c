/*
 * Checks the two sets of bitrate limits and the choice between them by candidate type.
 */
#include "OrvantaKit/video/VideoBudget.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using VideoBudget::Limits;

TEST(VideoBudget, ARelayAtEitherEndTakesTheRelayLimits) {
    EXPECT_EQ(Limits::direct, (Limits{16'000'000, 4'000'000}));
    EXPECT_EQ(Limits::relay, (Limits{6'000'000, 1'000'000}));
    EXPECT_EQ(Limits::forRoute("host", "relay"), Limits::relay);
    EXPECT_EQ(Limits::forRoute("relay", "srflx"), Limits::relay);
    EXPECT_EQ(Limits::forRoute("srflx", "prflx"), Limits::direct);
    // The comparison is exact, so "Relay" with a capital does not count as a relay.
    EXPECT_EQ(Limits::forRoute("Relay", "host"), Limits::direct);
}

} // namespace
} // namespace orvanta
