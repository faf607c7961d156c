#include "OrvantaKit/media/IceLog.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(IceLog, ReadsTheTypeAfterTheFirstTypMarker) {
    struct Case {
        const char* line;
        const char* type;
    };
    const Case cases[] = {
        {"candidate:1 1 UDP 2015363327 127.0.0.1 4000 typ host", "host"},
        {"candidate:2 1 UDP 1677729535 203.0.113.7 4000 typ srflx raddr 10.0.0.2 rport 4000",
         "srflx"},
        {"candidate:3 1 TCP 1015021823 127.0.0.1 9 typ host tcptype active", "host"},
        {"candidate:4 1 UDP 1 198.51.100.1 3478 typ relay typ host", "relay"},
        {"candidate:5 1 UDP 1 198.51.100.1 3478 TYP relay", "?"},
        {"candidate:6 1 UDP 1 198.51.100.1 3478 typ ", ""},
        {"", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IceLog::candidateType(c.line), c.type) << c.line;
}

TEST(IceLog, NamesConnectionStates) {
    const char* names[] = {"new",    "checking",     "connected", "completed",
                           "failed", "disconnected", "closed"};
    for (int state = 0; state < 7; ++state)
        EXPECT_EQ(IceLog::stateName(state), names[state]);
    EXPECT_EQ(IceLog::stateName(7), "state 7");
    EXPECT_EQ(IceLog::stateName(-1), "state -1");
}

} // namespace
} // namespace orvanta
