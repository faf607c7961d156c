#pragma once

#include <cstddef>
#include <vector>

namespace orvanta {

enum class SampleType { float32, float64, int16, int32 };

// How a buffer of sound is laid out.
struct PcmFormat {
    double sampleRate = 0;
    std::size_t channels = 0;
    SampleType sampleType = SampleType::float32;
    // One plane with the channels' samples side by side, instead of one plane per channel.
    bool interleaved = false;

    bool operator==(const PcmFormat&) const = default;
};

// What the host's sound encoder and the device's decoder agree on.
namespace SoundFormat {

inline constexpr double sampleRate = 48000.0;
inline constexpr std::size_t channels = 2;
// 20 ms at 48 kHz: one Opus packet.
inline constexpr std::size_t framesPerPacket = 960;
// The largest Opus packet the decoder takes; the encoder never makes a larger one.
inline constexpr std::size_t maxPacketBytes = 1500;

// 32-bit float, one plane per channel.
inline constexpr PcmFormat pcm{sampleRate, channels, SampleType::float32, false};

} // namespace SoundFormat

// One buffer of sound as the capture delivers it; the samples are not owned. `planes` holds one
// pointer per channel (or one in all when interleaved), each to `frames` samples; a null pointer
// means the samples cannot be read.
struct SoundBuffer {
    PcmFormat format;
    std::vector<const void*> planes;
    std::size_t frames = 0;
};

// Decoded sound in `SoundFormat::pcm`: one vector of `frames` samples per channel.
struct PcmBuffer {
    PcmFormat format = SoundFormat::pcm;
    std::vector<std::vector<float>> channels;
    std::size_t frames = 0;
};

} // namespace orvanta
