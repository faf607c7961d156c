#include "e2e/SimSession.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace orvanta {
namespace {

using testdevice::SessionDevice;

// A run by hand may ask for longer: ORVANTA_FLOOD_SECONDS.
double floodSeconds(double usual) {
    const char* text = std::getenv("ORVANTA_FLOOD_SECONDS");
    const double asked = text != nullptr ? std::atof(text) : 0;
    return asked > 0 ? asked : usual;
}

struct Opening {
    const char* name;
    std::string start;
    char filler;
};

// The case's name in the test's name.
void PrintTo(const Opening& opening, std::ostream* out) {
    *out << opening.name;
}

// What a device sends on "frames" that never makes a message: the start of one, as large as a
// piece the stack hands over, then 1 KB pieces that would carry it on, begun again after a ping or
// when the text would pass a message's limit. Each send is a message of its own, so the host refuses
// every one as malformed; what counts is that a flood of them never delays a pong. Meanwhile the
// device pings every second, as a device's app does, pacing itself by its channel's buffer so that
// its pings wait on the host alone.
class HostChannelFloodTest : public e2e::SimSessionTest,
                             public ::testing::WithParamInterface<Opening> {};

TEST_P(HostChannelFloodTest, PingsAreAnsweredWithinASecondWhileOpenTextArrivesInPieces) {
    constexpr std::size_t opening = 16'400;
    constexpr std::size_t piece = 1024;
    constexpr std::uint64_t deviceQueue = 64 * 1024;
    const double seconds = floodSeconds(20);
    std::string start = GetParam().start;
    start.resize(opening, GetParam().filler);
    const std::string more(piece, GetParam().filler);

    std::map<double, double> pings; // sent → answered after (s), or -1
    std::size_t seen = phone.answerer().messages("frames").size();
    std::size_t held = 0;
    std::uint64_t pieces = 0;
    const auto hearPongs = [&] {
        const auto messages = phone.answerer().messages("frames");
        for (; seen < messages.size(); ++seen) {
            try {
                const auto message = WireCodec::decodeChannel(bytesOf(messages[seen]));
                const auto* pong = message.as<ChannelMessage::Pong>();
                if (pong == nullptr)
                    continue;
                const auto ping = pings.lower_bound(pong->time - 1e-6);
                if (ping != pings.end() && ping->first < pong->time + 1e-6 && ping->second < 0)
                    ping->second = SessionDevice::now() - ping->first;
            } catch (const std::exception&) {
            }
        }
    };
    const double end = SessionDevice::now() + seconds;
    double nextPing = SessionDevice::now();
    while (SessionDevice::now() < end) {
        if (SessionDevice::now() >= nextPing) {
            const double t = SessionDevice::now();
            ASSERT_TRUE(phone.send(ChannelMessage::Ping{t})) << host.log();
            pings[t] = -1;
            nextPing += 1;
            held = 0;
        }
        while (phone.answerer().bufferedOn("frames") < deviceQueue) {
            if (held == 0 || held + piece > WireLimits::channelMessage) {
                // A whole message ends what was held: the next start is a start again.
                if (held != 0)
                    ASSERT_TRUE(phone.send(ChannelMessage::Pong{0}));
                ASSERT_TRUE(phone.answerer().send("frames", start));
                held = start.size();
                continue;
            }
            ASSERT_TRUE(phone.answerer().send("frames", more));
            held += piece;
            ++pieces;
        }
        bool pumped = false;
        phone.pumpUntil([&] { return std::exchange(pumped, true); });
        hearPongs();
    }
    const double patience = testing::scaled(1);
    until(
        [&] {
            hearPongs();
            return std::all_of(pings.begin(), pings.end(),
                               [](const auto& p) { return p.second >= 0; });
        },
        2 * patience);

    double latest = 0;
    std::size_t lost = 0;
    for (const auto& [sent, after] : pings) {
        if (after < 0)
            ++lost;
        latest = std::max(latest, after);
    }
    std::printf("%s: %zu pings over %.0f s, the latest answered after %.0f ms; %llu pieces of "
                "1 KB sent\n",
                GetParam().name, pings.size(), seconds, latest * 1000,
                static_cast<unsigned long long>(pieces));
    EXPECT_EQ(lost, 0u) << host.log();
    EXPECT_LE(latest, patience) << host.log();
    // The device's pieces were taken, not left waiting: a device's next message gets through.
    ASSERT_TRUE(phone.send(ChannelMessage::Ping{-1}));
    EXPECT_TRUE(until([&] {
        const auto frames = phone.frames();
        return std::any_of(frames.begin(), frames.end(), [](const ChannelMessage& message) {
            const auto* pong = message.as<ChannelMessage::Pong>();
            return pong != nullptr && pong->time == -1;
        });
    })) << host.log();
}

INSTANTIATE_TEST_SUITE_P(
    Openings, HostChannelFloodTest,
    ::testing::Values(Opening{"a string that never closes", R"({"type":"clipboard","text":")", 'a'},
                      Opening{"ever deeper nesting", R"({"type":"clipboard","text":)", '['}),
    [](const auto& info) { return info.index == 0 ? "String" : "Nesting"; });

} // namespace
} // namespace orvanta
