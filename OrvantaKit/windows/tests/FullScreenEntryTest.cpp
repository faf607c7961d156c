/*
 * Checks when full screen is asked for a second time: after one second without reaching it, and
 * not once that second request has been made.
 */
#include "OrvantaKit/windows/FullScreenEntry.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(FullScreenEntry, AsksAgainOnceAfterOneSecond) {
    struct Case {
        bool reached;
        bool askedAgain;
        double elapsed;
        bool askAgain;
    };
    // 0.99 and 1.0 bracket the limit, which is inclusive.
    const Case cases[] = {
        {false, false, 1.0, true}, {false, false, 0.99, false}, {false, false, 3.9, true},
        {false, true, 1.5, false}, {true, false, 1.5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FullScreenEntry::shouldAskAgain(c.reached, c.askedAgain, c.elapsed), c.askAgain)
            << c.reached << c.askedAgain << " " << c.elapsed;
}

} // namespace
} // namespace orvanta
