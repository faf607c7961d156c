/*
 * Checks how statistics values are written, formatted, looked up by kind and stored by identifier.
 * The table test goes through the public iteration, which is what code picking the first matching
 * entry depends on.
 */
#include "OrvantaKit/stats/StatsTable.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(StatsTable, WritesValuesAsTheirOwnText) {
    struct Case {
        StatsValue value;
        const char* text;
    };
    // Whole reals must lose their decimal point, as 3.0 does. For 67500000.0 the plain and
    // exponent forms are equally long, and to_chars then prefers the plain one.
    const Case cases[] = {
        {std::int64_t{1234}, "1234"},
        {std::int64_t{-7}, "-7"},
        {3.0, "3"},
        {0.5, "0.5"},
        {67500000.0, "67500000"},
        {std::string("none"), "none"},
        {std::string(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statsValueText(c.value), c.text) << c.text;
}

TEST(StatsTable, FormatsNumbersAsCDoes) {
    EXPECT_EQ(printfNumber("%.1fms", 4.25), "4.2ms"); // 4.25 is exact: C rounds half to even
    // Also an exact half, but here the even neighbour is the upper one, 60.
    EXPECT_EQ(printfNumber("%.0f", 59.5), "60");
    EXPECT_EQ(printfNumber(" (%.1f%%)", 0.0), " (0.0%)");
    // A one followed by 80 zeros: the result must not be cut to some fixed buffer size.
    EXPECT_EQ(printfNumber("%.0f", 1e80).size(), 81u);
}

TEST(StatsTable, ReadsAValueOnlyAsTheKindItIs) {
    // One value of each kind, so each getter meets both a match and a mismatch.
    const StatsEntry entry{"candidate-pair",
                           {{"state", std::string("succeeded")},
                            {"requestsSent", std::int64_t{3}},
                            {"currentRoundTripTime", 0.004}}};
    EXPECT_EQ(*entry.text("state"), "succeeded");
    EXPECT_EQ(entry.text("requestsSent"), nullptr);
    EXPECT_EQ(entry.text("missing"), nullptr);
    // An integer is readable as a real number, but text() above does not turn it into a text.
    EXPECT_EQ(entry.number("requestsSent"), 3.0);
    EXPECT_EQ(entry.number("currentRoundTripTime"), 0.004);
    EXPECT_EQ(entry.number("state"), std::nullopt);
    EXPECT_EQ(entry.number("missing"), std::nullopt);
    EXPECT_NE(entry.value("state"), nullptr);
    EXPECT_EQ(entry.value("missing"), nullptr);
}

TEST(StatsTable, VisitsEntriesInIdentifierOrderAndReplacesByIdentifier) {
    // The identifiers are given out of order and "A0" is added last, so the expected order can
    // only come from sorting. Setting "T2" again must change its type and leave three entries, not
    // four.
    StatsTable table{{"T2", {"transport", {}}}, {"P1", {"candidate-pair", {}}}};
    table.set("A0", {"codec", {}});
    table.set("T2", {"certificate", {}});
    std::vector<std::string> seen;
    for (const auto& [id, entry] : table)
        seen.push_back(id + "=" + entry.type);
    EXPECT_EQ(seen, (std::vector<std::string>{"A0=codec", "P1=candidate-pair", "T2=certificate"}));
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find("P1")->type, "candidate-pair");
    EXPECT_EQ(table.find("P9"), nullptr);
}

} // namespace
} // namespace orvanta
