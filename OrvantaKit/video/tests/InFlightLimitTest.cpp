/*
 * Checks the limit of three frames, the key frame debt and what survives a reset. Tickets are
 * compared whole, so both the id and the key frame flag have to be right.
 */
#include "OrvantaKit/video/InFlightLimit.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(InFlightLimit, AFourthFrameIsSkippedUntilOneFinishes) {
    InFlightLimit limit;
    for (std::uint64_t id = 1; id <= 3; ++id)
        EXPECT_EQ(limit.take(false), (InFlightLimit::Ticket{id, false}));
    EXPECT_EQ(limit.take(false), std::nullopt);
    EXPECT_EQ(limit.skipped(), 1);
    EXPECT_EQ(limit.inFlight(), 3);
    limit.finish(2);
    // An id that was never handed out frees no place.
    limit.finish(99);
    EXPECT_EQ(limit.inFlight(), 2);
    // The skipped frame used up no id, so the next one is 4.
    EXPECT_EQ(limit.take(false), (InFlightLimit::Ticket{4, false}));
}

TEST(InFlightLimit, AKeyFrameAskedForWhileSkippingGoesToTheNextTicketOnly) {
    InFlightLimit limit;
    for (int i = 0; i < 3; ++i)
        limit.take(false);
    EXPECT_EQ(limit.take(true), std::nullopt);
    // A plain frame skipped in between must not clear the debt.
    EXPECT_EQ(limit.take(false), std::nullopt);
    limit.finish(1);
    EXPECT_EQ(limit.take(false), (InFlightLimit::Ticket{4, true}));
    limit.finish(2);
    EXPECT_EQ(limit.take(false), (InFlightLimit::Ticket{5, false}));
}

TEST(InFlightLimit, ForgettingFreesEveryTicketButKeepsTheCountsAndWhatIsOwed) {
    InFlightLimit limit;
    for (int i = 0; i < 4; ++i)
        limit.take(false);
    limit.oweKeyFrame();
    limit.forgetAll();
    EXPECT_EQ(limit.inFlight(), 0);
    EXPECT_EQ(limit.skipped(), 1);
    // Ids go on after a reset, so a late completion of an old ticket cannot free a new one.
    EXPECT_EQ(limit.take(false), (InFlightLimit::Ticket{4, true}));
}

} // namespace
} // namespace orvanta
