#pragma once

#include "OrvantaHostCore/sound/SoundFormat.h"
#include "OrvantaKit/support/Bytes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

struct OpusEncoder;

namespace orvanta {

// Turns the desktop's 48 kHz stereo sound into 20 ms Opus packets for the "sound" channel, and
// stops sending while the sound is silent. Runs on the sound queue only, which is why it has no
// lock; owned by the capture for one session.
class SoundEncoder {
public:
    // Takes one Opus packet; answers whether the channel took it (a closed or full channel
    // drops it).
    using Send = std::function<bool(ByteView packet)>;

    // Speech and music alike come through well at this rate.
    static constexpr std::int32_t bitRate = 96'000;
    // A packet whose every channel peaks below this counts as silence.
    static constexpr float quietLevel = 0.0001f;
    // Quiet packets still sent after sound (100 ms), so a sound's tail is not cut off.
    static constexpr std::int64_t quietPacketsSent = 5;

    // None, with a line, when no Opus encoder can be made: the session runs without sound.
    static std::unique_ptr<SoundEncoder> make(Send send);
    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    // Takes one capture buffer: 48 kHz, 32-bit float, one plane per channel; anything else is
    // ignored without a word. Frames short of a packet wait for the next buffer.
    void encode(const SoundBuffer& buffer);

    // Packets the channel took.
    std::int64_t sent() const { return sent_; }
    // The highest peak of any packet since the last reset.
    float loudest() const { return loudest_; }
    void resetLoudest() { loudest_ = 0; }

private:
    struct Release {
        void operator()(OpusEncoder* encoder) const;
    };

    SoundEncoder(OpusEncoder* encoder, Send send);
    void encodePacket();

    std::unique_ptr<OpusEncoder, Release> encoder_;
    // One packet's worth of frames, interleaved left/right as Opus takes them.
    std::array<float, SoundFormat::framesPerPacket * SoundFormat::channels> staging_{};
    std::size_t staged_ = 0;
    // Starts past the limit, so nothing is sent before the first packet that is not quiet.
    std::int64_t quietPackets_ = std::numeric_limits<std::int64_t>::max();
    Send send_;
    std::int64_t sent_ = 0;
    float loudest_ = 0;
};

} // namespace orvanta
