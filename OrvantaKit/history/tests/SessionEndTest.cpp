/*
 * Checks the raw texts of session ends in both directions against literal spellings, so a changed
 * spelling fails here.
 */
#include "OrvantaKit/history/SessionEnd.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(SessionEnd, RawTextsReadBackExactly) {
    const std::pair<SessionEnd, std::string_view> rows[] = {
        {SessionEnd::deviceDisconnected, "deviceDisconnected"},
        {SessionEnd::macDisconnected, "macDisconnected"},
        {SessionEnd::replaced, "replaced"},
        {SessionEnd::lost, "lost"},
        {SessionEnd::failed, "failed"},
        {SessionEnd::unexpected, "unexpected"},
    };
    for (const auto& [end, text] : rows) {
        EXPECT_EQ(sessionEndText(end), text);
        EXPECT_EQ(sessionEndFromText(text), end);
    }
    // Case, a trailing space and hyphens all count: nothing is folded or trimmed before the
    // comparison.
    for (std::string_view other : {"Lost", "lost ", "", "device-disconnected"})
        EXPECT_EQ(sessionEndFromText(other), std::nullopt) << other;
}

} // namespace
} // namespace orvanta
