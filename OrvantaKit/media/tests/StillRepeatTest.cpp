/*
 * The tests follow the token that remember() hands out for a frame: decide() and frameFor() answer
 * by whether that token is still the newest one.
 */
#include "OrvantaKit/media/StillRepeat.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Repeat = StillRepeat<int>;

TEST(StillRepeat, RepeatsOnlyTheNewestFrameWhileNotHeld) {
    Repeat still;
    EXPECT_EQ(still.decide(0, false), Repeat::Each{Repeat::End{}});

    const auto first = still.remember(10);
    EXPECT_EQ(still.decide(first, false), Repeat::Each{Repeat::Send{10}});
    EXPECT_EQ(still.decide(first, true), Repeat::Each{Repeat::Wait{}});
    EXPECT_EQ(still.frameFor(first), 10);

    const auto second = still.remember(20);
    EXPECT_GT(second, first);
    // An outdated token ends even while held; only the newest one is told to wait.
    for (bool held : {false, true})
        EXPECT_EQ(still.decide(first, held), Repeat::Each{Repeat::End{}});
    EXPECT_EQ(still.frameFor(first), std::nullopt);
    EXPECT_EQ(still.decide(second, false), Repeat::Each{Repeat::Send{20}});
}

TEST(StillRepeat, ForgettingEndsEveryScheduledRepeat) {
    Repeat still;
    const auto token = still.remember(10);
    still.forget();
    EXPECT_EQ(still.decide(token, true), Repeat::Each{Repeat::End{}});
    // After forget() the current token has no frame either, so asking for it anew cannot bring the
    // old frame back.
    EXPECT_EQ(still.decide(still.token(), false), Repeat::Each{Repeat::End{}});
    EXPECT_EQ(still.frameFor(still.token()), std::nullopt);
}

} // namespace
} // namespace orvanta
