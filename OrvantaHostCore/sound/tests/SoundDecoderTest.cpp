/*
 * Checks the decoder against real Opus packets: a tone made by `SoundEncoder` for the ordinary
 * path, the same packet padded to exact sizes for the length limit, and a 40 ms packet made
 * directly with libopus. Refusals must come back as an empty optional and leave no log line.
 */
#include "OrvantaHostCore/sound/SoundDecoder.h"
#include "OrvantaHostCore/sound/SoundEncoder.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvanta {
namespace {

// Opus packets of a mono tone, which the host's encoder sends on both sides.
std::vector<Bytes> tonePackets(std::size_t count) {
    std::vector<Bytes> packets;
    // The callback copies each packet, because the view points into a buffer local to the
    // encoder's `encodePacket`.
    auto encoder = SoundEncoder::make([&](ByteView packet) {
        packets.emplace_back(packet.begin(), packet.end());
        return true;
    });
    // A whole number of packets, so no frames are left waiting in the encoder when it is
    // destroyed.
    std::vector<float> samples(SoundFormat::framesPerPacket * count);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    const PcmFormat mono{SoundFormat::sampleRate, 1, SampleType::float32, false};
    encoder->encode({mono, {samples.data()}, samples.size()});
    return packets;
}

// A valid packet grown to `size` bytes with Opus's own padding.
Bytes padded(Bytes packet, std::size_t size) {
    // The old length is taken before the resize, because Opus needs both it and the new one to pad
    // in place.
    const auto length = static_cast<opus_int32>(packet.size());
    packet.resize(size);
    EXPECT_EQ(opus_packet_pad(packet.data(), length, static_cast<opus_int32>(size)), OPUS_OK);
    return packet;
}

TEST(SoundDecoder, GivesTwentyMillisecondsOfStereoPerPacketWithMonoOnBothSides) {
    auto decoder = SoundDecoder::make();
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->format(), SoundFormat::pcm);
    // Both values are gathered over all five packets, since the codec's delay makes the first one
    // start with near silence.
    float louder = 0, sideDifference = 0;
    for (const auto& packet : tonePackets(5)) {
        const auto pcm = decoder->decode(packet);
        ASSERT_TRUE(pcm);
        EXPECT_EQ(pcm->frames, 960u);
        ASSERT_EQ(pcm->channels.size(), 2u);
        for (std::size_t i = 0; i < pcm->frames; ++i) {
            louder = std::max(louder, std::fabs(pcm->channels[0][i]));
            sideDifference =
                std::max(sideDifference, std::fabs(pcm->channels[0][i] - pcm->channels[1][i]));
        }
    }
    // The tone peaks at 0.5; the lower bound leaves room for what lossy coding changes.
    EXPECT_GT(louder, 0.3f);
    EXPECT_LT(sideDifference, 0.01f);
}

TEST(SoundDecoder, RefusesEmptyOversizedAndBrokenPackets) {
    Log::Capture log;
    auto decoder = SoundDecoder::make();
    const auto packet = tonePackets(1).front();
    EXPECT_EQ(decoder->decode({}), std::nullopt);
    // 1500 bytes is exactly the limit and must decode. At 1501 the packet is still valid Opus, so
    // it is the decoder's own size check that refuses it.
    EXPECT_TRUE(decoder->decode(padded(packet, 1500)));
    EXPECT_EQ(decoder->decode(padded(packet, 1501)), std::nullopt);
    // A frame count byte promised but missing.
    EXPECT_EQ(decoder->decode(Bytes{0x03}), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST(SoundDecoder, RefusesAPacketLongerThanTwentyMilliseconds) {
    int error = 0;
    // libopus is used directly here because `SoundEncoder` always encodes 960 frames at a time and
    // cannot make a longer packet.
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    // 1920 frames at 48 kHz are 40 ms, with two samples to a frame.
    const std::vector<float> fortyMs(1920 * 2, 0.1f);
    Bytes packet(SoundFormat::maxPacketBytes);
    const auto bytes = opus_encode_float(encoder, fortyMs.data(), 1920, packet.data(),
                                         static_cast<opus_int32>(packet.size()));
    opus_encoder_destroy(encoder);
    ASSERT_GT(bytes, 0);
    // Cut to the bytes Opus wrote, so that the size check passes and the refusal comes from the
    // packet's duration.
    packet.resize(static_cast<std::size_t>(bytes));
    EXPECT_EQ(SoundDecoder::make()->decode(packet), std::nullopt);
}

} // namespace
} // namespace orvanta
