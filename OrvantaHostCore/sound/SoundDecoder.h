#pragma once

#include "OrvantaHostCore/sound/SoundFormat.h"
#include "OrvantaKit/support/Bytes.h"

#include <memory>
#include <optional>

struct OpusDecoder;

namespace orvanta {

// The device's side of the "sound" channel: one received Opus packet back into 48 kHz stereo
// PCM for playback. Any one thread at a time; owned by whoever plays the sound.
class SoundDecoder {
public:
    // None, with a line, when no Opus decoder can be made: the session runs without sound.
    static std::unique_ptr<SoundDecoder> make();
    ~SoundDecoder();
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    // The layout of what `decode` gives, for the player.
    const PcmFormat& format() const { return SoundFormat::pcm; }

    // At most one packet's worth (960 frames); none for an empty packet, one over
    // `SoundFormat::maxPacketBytes`, or one that does not decode.
    std::optional<PcmBuffer> decode(ByteView packet);

private:
    struct Release {
        void operator()(OpusDecoder* decoder) const;
    };

    explicit SoundDecoder(OpusDecoder* decoder);

    std::unique_ptr<OpusDecoder, Release> decoder_;
};

} // namespace orvanta
