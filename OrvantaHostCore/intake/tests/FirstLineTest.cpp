/*
 * Runs a table of received buffers through FirstLine::split, asks mayReadMore where no line was
 * found, and ends by checking the text of both halves.
 */
#include "OrvantaHostCore/intake/FirstLine.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(FirstLine, SplitsAtTheFirstLineFeedWithinTheLimit) {
    const struct {
        const char* name;
        Bytes received;
        std::optional<std::pair<std::size_t, std::size_t>> lineAndRest;
        // Compared only in rows without a line; the loop moves on once a split has succeeded.
        bool mayReadMore;
    } cases[] = {
        {"nothing", {}, std::nullopt, true},
        {"half a line", bytesOf("{\"type\":"), std::nullopt, true},
        {"a line and more", bytesOf("{}\n{\"type\":\"ping\"}\n"), std::pair{2u, 16u}, true},
        {"an empty line", bytesOf("\n"), std::pair{0u, 0u}, true},
        {"4096 then a feed",
         [] {
             // The limit counts the line without its feed, so 4096 bytes and a feed still split.
             auto b = Bytes(4096, 'x');
             b.push_back('\n');
             return b;
         }(),
         std::pair{4096u, 0u}, false},
        {"4096 held", Bytes(4096, 'x'), std::nullopt, true},
        {"4097 held", Bytes(4097, 'x'), std::nullopt, false},
        {"4097 then a feed",
         [] {
             // Here the feed comes one byte too late: nothing splits, and reading more could not
             // help.
             auto b = Bytes(4097, 'x');
             b.push_back('\n');
             return b;
         }(),
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto split = FirstLine::split(c.received);
        // Stops the test on a mismatch, since the lines below read lineAndRest whenever split has
        // a value.
        ASSERT_EQ(split.has_value(), c.lineAndRest.has_value()) << c.name;
        if (split) {
            EXPECT_EQ(split->line.size(), c.lineAndRest->first) << c.name;
            EXPECT_EQ(split->rest.size(), c.lineAndRest->second) << c.name;
            continue;
        }
        EXPECT_EQ(FirstLine::mayReadMore(c.received), c.mayReadMore) << c.name;
    }
    const auto split = FirstLine::split(bytesOf("hello\nrest\n"));
    EXPECT_EQ(textOf(split->line), "hello");
    EXPECT_EQ(textOf(split->rest), "rest\n");
}

} // namespace
} // namespace orvanta
