/*
 * Drives `SoundEncoder` with made-up tones and silence and looks at what reaches its send
 * callback. `Planes` owns the samples and lends them out as a `SoundBuffer`; `Channel` pairs an
 * encoder with a list of the packets it sent and can refuse them. The tests cover how frames are
 * gathered into packets, when silence stops the sending, which buffers are ignored, and the
 * counters.
 */
#include "OrvantaHostCore/sound/SoundEncoder.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace orvanta {
namespace {

// Sound held one plane per channel, as the capture hands it over.
struct Planes {
    // Planar 48 kHz stereo float unless a test changes it; nothing ties it to the number of
    // vectors in `channels`.
    PcmFormat format = SoundFormat::pcm;
    std::vector<std::vector<float>> channels;

    // The buffer borrows pointers into `channels`, so it is good only while this object lives
    // unchanged. In `encode(tone(960).buffer())` the temporary lasts until the whole statement
    // ends, which covers the call.
    SoundBuffer buffer() const {
        SoundBuffer buffer{format, {}, channels.empty() ? 0 : channels[0].size()};
        // Planes follow the vectors held, not `format.channels`, which lets a test declare more
        // channels than it supplies.
        for (const auto& channel : channels)
            buffer.planes.push_back(channel.data());
        return buffer;
    }
};

Planes tone(std::size_t frames, std::size_t channels = 2) {
    Planes planes;
    planes.format.channels = channels;
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    planes.channels.assign(channels, samples);
    return planes;
}

Planes silence(std::size_t frames, std::size_t channels = 2) {
    Planes planes;
    planes.format.channels = channels;
    planes.channels.assign(channels, std::vector<float>(frames, 0.0f));
    return planes;
}

// An encoder whose channel takes every packet, or refuses while `full` is set.
struct Channel {
    std::vector<Bytes> packets;
    bool full = false;
    // Declared last, so the list and flag exist before the encoder and outlive it. The callback
    // holds `this`, so a `Channel` must stay where it was made.
    std::unique_ptr<SoundEncoder> encoder = SoundEncoder::make([this](ByteView packet) {
        if (full)
            return false;
        packets.emplace_back(packet.begin(), packet.end());
        return true;
    });
};

TEST(SoundEncoder, SendsOnePacketPerNineHundredSixtyFrames) {
    Channel channel;
    ASSERT_TRUE(channel.encoder);
    // 1024 frames make one packet and leave 64 waiting.
    channel.encoder->encode(tone(1024).buffer());
    EXPECT_EQ(channel.packets.size(), 1u);
    // 64 + 896 = 960, which completes the second packet exactly.
    channel.encoder->encode(tone(896).buffer());
    EXPECT_EQ(channel.packets.size(), 2u);
    // One frame short of a packet, so nothing goes out until the single frame below arrives.
    channel.encoder->encode(tone(959).buffer());
    EXPECT_EQ(channel.packets.size(), 2u);
    channel.encoder->encode(tone(1).buffer());
    EXPECT_EQ(channel.encoder->sent(), 3);
    for (const auto& packet : channel.packets) {
        EXPECT_FALSE(packet.empty());
        EXPECT_LE(packet.size(), SoundFormat::maxPacketBytes);
    }
}

TEST(SoundEncoder, SendsNothingBeforeTheFirstSound) {
    Channel channel;
    // Ten packets from one call, each with a peak of zero.
    channel.encoder->encode(silence(960 * 10).buffer());
    EXPECT_TRUE(channel.packets.empty());
    EXPECT_EQ(channel.encoder->sent(), 0);
    EXPECT_EQ(channel.encoder->loudest(), 0.0f);
}

TEST(SoundEncoder, StopsAfterFiveQuietPacketsAndResumesAtTheFirstAudibleSample) {
    Channel channel;
    channel.encoder->encode(tone(960).buffer());
    // The sixth quiet packet is the first over the limit, so the total is 1 + 5 = 6.
    for (int quiet = 1; quiet <= 6; ++quiet)
        channel.encoder->encode(silence(960).buffer());
    EXPECT_EQ(channel.encoder->sent(), 6); // the sound and five quiet packets

    auto faint = silence(960);
    // The peak is an absolute value over both channels: 0.00009 on the right is still below
    // `quietLevel`.
    faint.channels[1][500] = -0.00009f;
    channel.encoder->encode(faint.buffer());
    EXPECT_EQ(channel.encoder->sent(), 6);

    auto audible = silence(960);
    // Exactly at the level counts as sound, because the encoder compares with `<`. This one sample
    // resets the quiet count.
    audible.channels[1][500] = -0.0001f;
    channel.encoder->encode(audible.buffer());
    EXPECT_EQ(channel.encoder->sent(), 7);
}

TEST(SoundEncoder, IgnoresBuffersOfAnyOtherShapeWithoutAWord) {
    Log::Capture log;
    Channel channel;
    // Seven good buffers, each then spoiled in one way, so that a single check has to catch it.
    std::vector<Planes> others(7, tone(960));
    others[0].format.sampleRate = 44100;
    others[1].format.interleaved = true;
    others[2].format.sampleType = SampleType::int16;
    others[3].format.channels = 0;
    // Two planes with no samples, which gives a buffer of zero frames.
    others[4].channels = {{}, {}};
    others[5].format.channels = 3; // more channels than planes
    // These point into `others`, which must not change while they are in use.
    std::vector<SoundBuffer> buffers;
    for (const auto& other : others)
        buffers.push_back(other.buffer());
    // The last one has the right shape but a right plane that cannot be read.
    buffers[6].planes[1] = nullptr;
    for (const auto& buffer : buffers)
        channel.encoder->encode(buffer);
    EXPECT_TRUE(channel.packets.empty());
    EXPECT_TRUE(log.lines().empty());

    // Nothing of them was staged: one packet's worth makes exactly one packet.
    channel.encoder->encode(tone(960).buffer());
    EXPECT_EQ(channel.packets.size(), 1u);
}

TEST(SoundEncoder, CountsOnlyThePacketsTheChannelTook) {
    Channel channel;
    channel.full = true;
    // Both packets are encoded and refused, and neither is kept for later.
    channel.encoder->encode(tone(960 * 2).buffer());
    EXPECT_EQ(channel.encoder->sent(), 0);
    channel.full = false;
    channel.encoder->encode(tone(960).buffer());
    EXPECT_EQ(channel.encoder->sent(), 1);
}

TEST(SoundEncoder, ReadsTheFirstTwoChannelsOnly) {
    // A third channel, however loud, is not part of the sound.
    Channel surround;
    auto planes = silence(960, 3);
    // The tone lies in the third plane alone, so the staged samples and their peak stay at zero.
    planes.channels[2] = tone(960, 1).channels[0];
    surround.encoder->encode(planes.buffer());
    EXPECT_EQ(surround.encoder->sent(), 0);
    EXPECT_EQ(surround.encoder->loudest(), 0.0f);

    // A mono buffer is heard on both sides.
    Channel mono;
    auto left = silence(960, 1);
    // Frame 10 is staged at indexes 20 and 21, and that one sample lifts the peak to 0.25, enough
    // to send the packet.
    left.channels[0][10] = 0.25f;
    mono.encoder->encode(left.buffer());
    EXPECT_EQ(mono.encoder->sent(), 1);
}

TEST(SoundEncoder, KeepsTheLoudestPeakUntilReset) {
    Channel channel;
    auto loud = silence(960);
    // The loudest sample is negative, so the test fails if the sign is not dropped.
    loud.channels[0][3] = -0.7f;
    loud.channels[1][4] = 0.3f;
    channel.encoder->encode(loud.buffer());
    auto softer = silence(960);
    softer.channels[1][7] = 0.2f;
    channel.encoder->encode(softer.buffer());
    // Exact comparison works because the peak is a sample's own absolute value, with no arithmetic
    // done on it.
    EXPECT_EQ(channel.encoder->loudest(), 0.7f);
    channel.encoder->resetLoudest();
    channel.encoder->encode(softer.buffer());
    EXPECT_EQ(channel.encoder->loudest(), 0.2f);
}

} // namespace
} // namespace orvanta
