/*
 * Runs the cover dimmer on hand-moved time and checks when displays go dark and come back. Scripts
 * of timed steps drive it; its two callbacks write down each call with the scheduler's time, and
 * the calls and log lines are compared with the script's own. The scripts use a settle of 0.25 s,
 * a cap of 3.0 s and a predicate that refuses display 7. The last test looks at the spell kept for
 * a dark display across two moves.
 */
#include "OrvantaHostCore/covers/CoverDimmer.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// One step of a script: at a time, darken or lighten a display.
struct Step {
    double at;
    char what; // 'd' darken, 'l' lighten, 'a' restore all
    // Display 2 unless a step names another; restoring all ignores it.
    DisplayID display = 2;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // Time runs on to here after the last step, so a settle or cap still pending has fired before
    // the calls are compared.
    double until;
    // The gamma calls in order ("dark 2", "lit 2") with their times.
    std::vector<std::pair<double, std::string>> calls;
    // The exact log; empty means that nothing may be logged.
    std::vector<std::string> lines;
};

TEST(CoverDimmer, DarkensForMovesAndComesBackAfterSettleOrCap) {
    // In the first script the lighten at 1.0 leaves one step open, so light returns at 1.5 + 0.25
    // = 1.75. In the second the darken at 0.6 falls before 0.5 + 0.25 = 0.75, so there is no
    // second "dark 2" and light returns at 1.0 + 0.25 = 1.25.
    const std::vector<Case> cases = {
        {"two overlapping moves come back a settle after the second",
         {{0, 'd'}, {0.5, 'd'}, {1.0, 'l'}, {1.5, 'l'}},
         5,
         {{0, "dark 2"}, {1.75, "lit 2"}},
         {}},
        {"a move soon after the last one reuses the darkness",
         {{0, 'd'}, {0.5, 'l'}, {0.6, 'd'}, {1.0, 'l'}},
         5,
         {{0, "dark 2"}, {1.25, "lit 2"}},
         {}},
        {"a move longer than the cap is cut, and its lighten finds nothing",
         {{0, 'd'}, {4.0, 'l'}},
         6,
         {{0, "dark 2"}, {3.0, "lit 2"}},
         {"host: monitor 2 back from dark at its 3.0 s cap, its step still going"}},
        {"an uncovered monitor is never darkened", {{0, 'd', 7}, {1, 'l', 7}}, 5, {}, {}},
        {"restoring all ends every spell at once, and says so only when one was dark",
         {{0, 'a'}, {1, 'd'}, {1, 'd', 3}, {1.1, 'l', 3}, {1.2, 'a'}},
         6,
         {{1, "dark 2"}, {1, "dark 3"}, {1.2, "lit 2"}, {1.2, "lit 3"}},
         {"host: 2 monitor(s) back from dark (the way out)"}},
    };
    for (const auto& c : cases) {
        auto scheduler = std::make_shared<ManualScheduler>();
        std::vector<std::pair<double, std::string>> calls;
        auto dimmer = CoverDimmer::make(
            {[&](DisplayID d) {
                 calls.emplace_back(scheduler->now(), "dark " + std::to_string(d));
                 return true;
             },
             [&](DisplayID d) {
                 calls.emplace_back(scheduler->now(), "lit " + std::to_string(d));
             }},
            [](DisplayID d) { return d != 7; }, 0.25, 3.0, scheduler);
        Log::Capture log;
        for (const auto& step : c.steps) {
            // Steps carry absolute times, so the difference is advanced; two steps at the same
            // time advance by zero.
            scheduler->advance(step.at - scheduler->now());
            if (step.what == 'd')
                dimmer->darken(step.display);
            else if (step.what == 'l')
                dimmer->lighten(step.display);
            else
                dimmer->restoreAll();
        }
        scheduler->advance(c.until - scheduler->now());
        ASSERT_EQ(calls.size(), c.calls.size()) << c.name;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_NEAR(calls[i].first, c.calls[i].first, 1e-9) << c.name;
            EXPECT_EQ(calls[i].second, c.calls[i].second) << c.name;
        }
        EXPECT_EQ(log.lines(), c.lines) << c.name;
        // No spell may outlive its script, not even one cut by the cap.
        EXPECT_TRUE(dimmer->spells().empty()) << c.name;
    }
}

TEST(CoverDimmer, ASecondMoveKeepsTheSpellsNumber) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto dimmer = CoverDimmer::make(
        {[](DisplayID) { return true; }, [](DisplayID) {}}, [](DisplayID) { return true; }, 0.25,
        3.0, scheduler);
    EXPECT_TRUE(dimmer->darken(2));
    const auto number = dimmer->spells().at(2).number;
    dimmer->lighten(2);
    // 0.1 s is inside the 0.25 s settle: the display is still dark, and the next darken continues
    // its spell.
    scheduler->advance(0.1);
    EXPECT_TRUE(dimmer->darken(2));
    EXPECT_EQ(dimmer->spells().at(2).number, number);
    // The first step was closed by its lighten, so the second alone counts.
    EXPECT_EQ(dimmer->spells().at(2).steps, 1);
}

} // namespace
} // namespace orvanta
