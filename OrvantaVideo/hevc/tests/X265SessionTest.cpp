#include "OrvantaVideo/hevc/X265Session.h"

#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace orvanta {
namespace {

struct Output {
    std::int32_t status = 0;
    std::optional<std::vector<Bytes>> units;
};

Output encodeOne(X265Session& session, const std::shared_ptr<const VideoFrame>& frame,
                 bool key = false) {
    Output output;
    const auto submitted = session.encode(
        frame, 0, key, [&](std::int32_t status, std::optional<std::vector<Bytes>> units) {
            output = {status, std::move(units)};
        });
    EXPECT_EQ(submitted, 0);
    return output;
}

std::set<int> types(const std::vector<Bytes>& units) {
    std::set<int> found;
    for (const auto& unit : units)
        found.insert(*HEVCBitstream::nalType(unit));
    return found;
}

// Busy pictures that no encoder squeezes below a few megabits: what a rate has to hold back.
std::shared_ptr<const VideoFrame> noise(int width, int height, std::uint32_t seed) {
    auto frame = VideoFrame::allocate(width, height, 0);
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->lumaData()[y * frame->lumaStride() + x] = next();
    std::memset(frame->chromaData(), 128,
                static_cast<std::size_t>(frame->chromaStride() * frame->chromaHeight()));
    return frame;
}

TEST(X265Session, KeyFramesCarryTheParameterSetsAndOtherFramesDoNot) {
    X265Session session(640, 360);
    EXPECT_FALSE(session.usesHardware());
    const auto first = encodeOne(session, MovingPattern::frame(640, 360, 0));
    ASSERT_TRUE(first.units);
    EXPECT_EQ(first.status, 0);
    const auto firstTypes = types(*first.units);
    EXPECT_TRUE(firstTypes.contains(HEVCBitstream::vps) &&
                firstTypes.contains(HEVCBitstream::sps) && firstTypes.contains(HEVCBitstream::pps));
    EXPECT_TRUE(HEVCBitstream::containsIDR(*first.units));

    const auto second = encodeOne(session, MovingPattern::frame(640, 360, 1));
    ASSERT_TRUE(second.units);
    EXPECT_FALSE(HEVCBitstream::containsIDR(*second.units));
    EXPECT_TRUE(HEVCBitstream::parameterSets(*second.units).empty());

    const auto forced = encodeOne(session, MovingPattern::frame(640, 360, 2), true);
    ASSERT_TRUE(forced.units);
    EXPECT_TRUE(HEVCBitstream::containsIDR(*forced.units));
    EXPECT_EQ(HEVCBitstream::parameterSets(*forced.units),
              HEVCBitstream::parameterSets(*first.units));
}

TEST(X265Session, ARateMoveOverAQuarterTakesEffect) {
    // libx265 accepts a new rate on the fly and keeps the old one; the session reopens instead.
    X265Session session(320, 180);
    session.setRates(1000, 60);
    EXPECT_EQ(session.bitrateKbit(), 1000u);
    const auto bytesOver = [&](std::uint32_t seed) {
        std::size_t bytes = 0;
        for (std::uint32_t i = 0; i < 40; ++i) {
            const auto output = encodeOne(session, noise(320, 180, seed + i));
            // The first frames settle the rate control; only the rest count.
            if (i >= 10 && output.units)
                bytes += HEVCBitstream::joinLengthPrefixed(*output.units).size();
        }
        return bytes;
    };
    const auto atOne = bytesOver(0);
    session.setRates(3000, 60);
    EXPECT_EQ(session.bitrateKbit(), 3000u);
    const auto atThree = bytesOver(100);
    EXPECT_GT(atThree, atOne * 2) << atOne << " bytes at 1000 kbit/s, " << atThree << " at 3000";

    session.setRates(3600, 60);
    EXPECT_EQ(session.bitrateKbit(), 3000u);
    session.setRates(0, 60);
    EXPECT_EQ(session.bitrateKbit(), 3000u);
}

TEST(X265Session, RefusesFramesItCannotTake) {
    EXPECT_THROW(X265Session(0, 360), X265Session::Fault);
    try {
        X265Session(-2, 360);
    } catch (const X265Session::Fault& fault) {
        EXPECT_STREQ(fault.what(), "unavailable(-1)");
    }
    X265Session session(320, 180);
    const auto ignore = [](std::int32_t, std::optional<std::vector<Bytes>>) {};
    EXPECT_EQ(session.encode(MovingPattern::frame(322, 180, 0), 0, false, ignore),
              X265Session::frameRefused);
    session.invalidate();
    EXPECT_EQ(session.encode(MovingPattern::frame(320, 180, 0), 0, false, ignore),
              X265Session::sessionClosed);
}

} // namespace
} // namespace orvanta
