/*
 * Feeds LineInput through a pipe and checks the lines it hands on while the Qt event loop runs.
 */
#include "Orvanta_Host/LineInput.h"

#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

TEST(LineInput, HandsOnWholeLinesUntilTheInputEnds) {
    test::qtApp();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> lines;
    LineInput input(fds[0], [&](const std::string& line) { lines.push_back(line); });
    const auto write = [&](const std::string& text) {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };

    // Two whole lines and the start of a third: "al" is held back until "low" and its line feed
    // make it "allow".
    write("add-device\r\nyes\nal");
    ASSERT_TRUE(test::runUntil([&] { return lines.size() == 2; }));
    // The line one character over the limit is dropped whole, while the empty line after it is
    // handed on: "allow", "" and "close" bring the count from 2 to 5.
    write("low\n" + std::string(LineInput::longestLine + 1, 'x') + "\n\nclose\n");
    ASSERT_TRUE(test::runUntil([&] { return lines.size() == 5; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"add-device", "yes", "allow", "", "close"}));

    ::close(fds[1]);
    EXPECT_TRUE(test::runUntil([&] { return !input.reading(); }));
    ::close(fds[0]);
}

} // namespace
} // namespace orvanta
