/*
 * Checks how fixed ports are read, first from single texts and then through a settings store. A
 * text must be one decimal port or two of them joined by a hyphen; other forms give nullopt. The
 * second test adds the logging: settings that are absent stay silent, while unusable ones each
 * leave a line.
 */
#include "OrvantaHostCore/intake/FixedPorts.h"

#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Range = FixedPorts::Range;

// Each text goes through both parsers, so a plain port must fail as a range and a range must fail
// as a port.
TEST(FixedPorts, ReadsPortsAndRangesWrittenPlainlyAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
        std::optional<Range> range;
    };
    // 65536 would become 0 in sixteen bits, so it has to be refused and not cut down. A range may
    // hold a single port but may not run backwards.
    const Case cases[] = {
        {"47200", 47200, std::nullopt},
        {"1", 1, std::nullopt},
        {"65535", 65535, std::nullopt},
        {"65536", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"047200", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 47200", std::nullopt, std::nullopt},
        {"+47200", std::nullopt, std::nullopt},
        {"47200 ", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"47210-47229", std::nullopt, Range{47210, 47229}},
        {"47210-47210", std::nullopt, Range{47210, 47210}},
        {"47229-47210", std::nullopt, std::nullopt},
        {"47210-", std::nullopt, std::nullopt},
        {"-47229", std::nullopt, std::nullopt},
        {"47210-47229-47230", std::nullopt, std::nullopt},
        {"47210 - 47229", std::nullopt, std::nullopt},
        {"0-10", std::nullopt, std::nullopt},
        {"60000-70000", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FixedPorts::port(c.text), c.port);
        EXPECT_EQ(FixedPorts::range(c.text), c.range);
    }
}

TEST(FixedPorts, TheSettingsFixThePortsAndAnUnusableValueIsLeftToTheSystemWithALine) {
    Log::Capture log;
    MemorySettings settings;
    // Nothing is set yet, and that is no mistake to report: both readers give nullopt and the log
    // stays empty.
    EXPECT_EQ(FixedPorts::listenPort(settings), std::nullopt);
    EXPECT_EQ(FixedPorts::webrtcPorts(settings), std::nullopt);
    EXPECT_TRUE(log.lines().empty());

    settings.setText("listenPort", "47200");
    settings.setText("webrtcPorts", "47210-47229");
    EXPECT_EQ(FixedPorts::listenPort(settings), 47200);
    EXPECT_EQ(FixedPorts::webrtcPorts(settings), (Range{47210, 47229}));

    // These replace the usable values, so the readers fall back to nullopt.
    settings.setText("listenPort", "port");
    settings.setText("webrtcPorts", "47229-47210");
    EXPECT_EQ(FixedPorts::listenPort(settings), std::nullopt);
    EXPECT_EQ(FixedPorts::webrtcPorts(settings), std::nullopt);
    EXPECT_TRUE(log.contains(
        "host: the setting listenPort=port is no port (1 to 65535) — the system chooses the port"));
    EXPECT_TRUE(log.contains("host: the setting webrtcPorts=47229-47210 is no range of ports "
                             "(first-last) — the system chooses WebRTC's ports"));
}

} // namespace
} // namespace orvanta
