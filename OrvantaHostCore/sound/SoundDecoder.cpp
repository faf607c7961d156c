/*
 * Turns one Opus packet at a time into float PCM with one vector per channel. `make` creates the
 * libopus decoder and gives it to an object that later destroys it through `Release`. `decode`
 * checks the packet's size, lets Opus write interleaved samples into a stack buffer, then splits
 * them by channel. Opus carries state from packet to packet, so one stream needs one decoder, fed
 * in order.
 */
#include "OrvantaHostCore/sound/SoundDecoder.h"

#include "OrvantaKit/support/Log.h"

#include <opus.h>

#include <array>

namespace orvanta {

void SoundDecoder::Release::operator()(OpusDecoder* decoder) const {
    opus_decoder_destroy(decoder);
}

std::unique_ptr<SoundDecoder> SoundDecoder::make() {
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(SoundFormat::sampleRate),
                                               static_cast<int>(SoundFormat::channels), &error);
    if (decoder && error == OPUS_OK)
        return std::unique_ptr<SoundDecoder>(new SoundDecoder(decoder));
    // No object owns the decoder yet on this path, so it is destroyed by hand.
    if (decoder)
        opus_decoder_destroy(decoder);
    Log::line("sound: no Opus decoder on this device — the session runs without sound");
    return nullptr;
}

SoundDecoder::SoundDecoder(OpusDecoder* decoder) : decoder_(decoder) {}

SoundDecoder::~SoundDecoder() = default;

std::optional<PcmBuffer> SoundDecoder::decode(ByteView packet) {
    if (packet.empty() || packet.size() > SoundFormat::maxPacketBytes)
        return std::nullopt;
    // Opus answers "buffer too small" for a packet longer than 20 ms rather than overrun it.
    std::array<float, SoundFormat::framesPerPacket * SoundFormat::channels> interleaved{};
    const int frames =
        opus_decode_float(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                          interleaved.data(), static_cast<int>(SoundFormat::framesPerPacket), 0);
    // Opus reports errors as negative numbers, which must be caught before the cast to an unsigned
    // size.
    if (frames <= 0)
        return std::nullopt;

    PcmBuffer pcm;
    pcm.frames = static_cast<std::size_t>(frames);
    pcm.channels.assign(SoundFormat::channels, std::vector<float>(pcm.frames));
    for (std::size_t frame = 0; frame < pcm.frames; ++frame) {
        // Frame 2 of the right channel, for example, is read from index 2 * 2 + 1 = 5.
        for (std::size_t channel = 0; channel < SoundFormat::channels; ++channel)
            pcm.channels[channel][frame] = interleaved[frame * SoundFormat::channels + channel];
    }
    return pcm;
}

} // namespace orvanta
