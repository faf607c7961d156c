/*
 * Checks how Terminal::line turns a log line into what the terminal shows, with the program's name
 * in front.
 */
#include "Orvanta_Host/Terminal.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Terminal, ALogLineIsSaidBehindTheProgramsNameOnce) {
    // Just one leading tag is replaced: "host-app: host: twice" keeps its "host: ", and "x11: "
    // stays whole behind the added name.
    const struct {
        std::string logLine;
        std::string said;
    } cases[] = {
        {"host: the data folder /srv/x belongs to another user (uid 7) — not starting",
         "orvanta-host: the data folder /srv/x belongs to another user (uid 7) — not starting"},
        {"host-app: another Orvanta Host is running — exiting",
         "orvanta-host: another Orvanta Host is running — exiting"},
        {"x11: no free output", "orvanta-host: x11: no free output"},
        {"host-app: host: twice", "orvanta-host: host: twice"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Terminal::line(c.logLine), c.said);
}

} // namespace
} // namespace orvanta
