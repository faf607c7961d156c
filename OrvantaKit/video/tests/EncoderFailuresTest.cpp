/*
 * Checks whether an encoder failure leads to a rebuild, to giving up or to nothing. `note` takes
 * the failed session, the current session and the time, and the outcome depends on what earlier
 * calls left behind.
 */
#include "OrvantaKit/video/EncoderFailures.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta {
namespace {

using Action = EncoderFailures::Action;

TEST(EncoderFailures, ASecondFailureWithinAMinuteOfTheLastRebuildGivesUp) {
    struct Case {
        std::vector<double> times;
        std::vector<Action> expected;
    };
    // The minute runs from the last rebuild: 61 is far enough from 0, but 62 is only 1 after 61.
    // Exactly 60 still rebuilds. After giving up, even a failure at 200 is ignored.
    const Case cases[] = {
        {{0, 61, 62}, {Action::rebuild, Action::rebuild, Action::giveUp}},
        {{0, 59.9}, {Action::rebuild, Action::giveUp}},
        {{0, 60}, {Action::rebuild, Action::rebuild}},
        {{0, 30, 31, 200}, {Action::rebuild, Action::giveUp, Action::ignore, Action::ignore}},
    };
    for (const auto& c : cases) {
        EncoderFailures failures;
        std::vector<Action> actions;
        for (const double time : c.times)
            actions.push_back(failures.note(7, 7, time));
        EXPECT_EQ(actions, c.expected) << c.times.size() << " failures";
    }
}

TEST(EncoderFailures, AFailureOfAReplacedSessionChangesNothing) {
    EncoderFailures failures;
    EXPECT_EQ(failures.note(4, 5, 10), Action::ignore);
    EXPECT_EQ(failures.last(), std::nullopt);
    EXPECT_EQ(failures.note(5, 5, 20), Action::rebuild);
    // A stale failure must not move the time of the last rebuild, which stays at 20.
    EXPECT_EQ(failures.note(4, 5, 30), Action::ignore);
    EXPECT_EQ(failures.last(), 20);
    failures.markGaveUp();
    EXPECT_TRUE(failures.gaveUp());
    EXPECT_EQ(failures.note(5, 5, 500), Action::ignore);
}

} // namespace
} // namespace orvanta
