/*
 * Checks the text that identifies a login session: boot identifier, a space, audit session number,
 * with a question mark for a part that isn't known. Only a text with both parts known can be
 * usable.
 */
#include "platform/linux/LoginSession.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(LoginSession, ComposesTheBootAndTheAuditSessionWithQuestionMarksForTheUnknown) {
    struct Case {
        std::optional<std::string> boot;
        std::optional<std::string> audit;
        std::string text;
        bool usable;
    };
    // 4294967295 is 2^32 - 1, the kernel's mark for an unset audit session, so it counts as
    // unknown. So do an empty boot identifier and "12x", which is no number.
    const std::vector<Case> cases = {
        {"6f1c-77ab", "3", "6f1c-77ab 3", true},
        {"6f1c-77ab", "4294967295", "6f1c-77ab ?", false},
        {"6f1c-77ab", std::nullopt, "6f1c-77ab ?", false},
        {std::nullopt, "12", "? 12", false},
        {"", "12x", "? ?", false},
    };
    for (const auto& c : cases) {
        const auto text = LoginSession::compose(c.boot, c.audit);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(LoginSession::usable(text, true).has_value(), c.usable) << text;
        EXPECT_FALSE(LoginSession::usable(text, false)) << text;
    }
}

TEST(LoginSession, ThisProcessReadsTheSameTextTwice) {
    const auto text = LoginSession::read();
    EXPECT_EQ(text, LoginSession::read());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // One space parts the two halves, so neither may contain another.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1);
}

} // namespace
} // namespace orvanta
