/*
 * Checks how a Mac's parting message becomes an outcome: retry, ask to take over, declined, or the
 * end of the session with its cause. Everything is decided in the constructor from the reason
 * word, the other device's name and two flags, and the tests only read the outcome. Names are
 * tidied on the way, since they come along in some outcomes.
 */
#include "OrvantaKit/device/MacGoodbye.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Ended = MacGoodbye::Ended;

TEST(MacGoodbye, ReasonWordsDecideTheOutcome) {
    struct Row {
        std::optional<std::string_view> reason;
        std::optional<std::string_view> by;
        bool running;
        bool removed;
        MacGoodbye::Outcome outcome;
    };
    // The same word can lead to different outcomes: "in-use" asks about taking over while no
    // session runs, but ends a running one as replaced. The last flag of Ended is set only when
    // the word is "removed" and the caller's own removed flag is true. Words match exactly, so
    // "Declined", an empty word and unknown words all end as a plain disconnect, without a name.
    const Row rows[] = {
        {std::nullopt, "Phone", false, false, Ended{SessionEnd::macDisconnected, {}, false}},
        {"failed", std::nullopt, true, false, MacGoodbye::Retry{}},
        {"restarting", "Phone", true, false, MacGoodbye::Retry{}},
        {"in-use", "Phone", false, false, MacGoodbye::AskToTakeOver{"Phone"}},
        {"in-use", std::nullopt, false, false, MacGoodbye::AskToTakeOver{}},
        {"in-use", "Tablet", true, false, Ended{SessionEnd::replaced, "Tablet", false}},
        {"declined", "Phone", false, false, MacGoodbye::Declined{"Phone"}},
        {"replaced", "Tablet", true, false, Ended{SessionEnd::replaced, "Tablet", false}},
        {"capture", "Phone", true, false, Ended{SessionEnd::failed, {}, false}},
        {"input", std::nullopt, true, true, Ended{SessionEnd::failed, {}, false}},
        {"removed", "Phone", true, true, Ended{SessionEnd::macDisconnected, {}, true}},
        {"removed", std::nullopt, true, false, Ended{SessionEnd::macDisconnected, {}, false}},
        {"Declined", "Phone", false, true, Ended{SessionEnd::macDisconnected, {}, false}},
        {"host", "Phone", true, true, Ended{SessionEnd::macDisconnected, {}, false}},
        {"", std::nullopt, true, false, Ended{SessionEnd::macDisconnected, {}, false}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MacGoodbye(row.reason, row.by, row.running, row.removed).outcome, row.outcome)
            << row.reason.value_or("(none)") << " by " << row.by.value_or("(none)");
}

TEST(MacGoodbye, NamesAreCleanedNotDropped) {
    // A name made only of spaces becomes "a device". The expected value is wrapped in Outcome
    // because a variant compares only with another variant of its type.
    EXPECT_EQ(MacGoodbye("declined", "   ", false, false).outcome,
              MacGoodbye::Outcome(MacGoodbye::Declined{"a device"}));
    // The tab inside becomes a space, and the white space at both ends goes.
    EXPECT_EQ(MacGoodbye("replaced", "  Tab\tlet\n ", true, false).outcome,
              MacGoodbye::Outcome(Ended{SessionEnd::replaced, "Tab let", false}));
    const std::string longName(60, 'x');
    const auto outcome = MacGoodbye("in-use", longName, false, false).outcome;
    // Names are cut to 40 characters. std::get throws if the outcome is of another kind, which
    // fails the test too.
    EXPECT_EQ(std::get<MacGoodbye::AskToTakeOver>(outcome).device, std::string(40, 'x'));
}

} // namespace
} // namespace orvanta
