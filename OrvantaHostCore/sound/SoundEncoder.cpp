/*
 * Cuts planar float sound of any buffer length into 960-frame stereo packets, encodes them with
 * Opus and passes them to `send_`. `encode` interleaves frames into `staging_`, where `staged_`
 * counts those waiting between calls, and runs `encodePacket` each time it is full. That step
 * measures the peak and counts quiet packets in a row, which decides whether the result is sent.
 */
#include "OrvantaHostCore/sound/SoundEncoder.h"

#include "OrvantaKit/support/Log.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace orvanta {

void SoundEncoder::Release::operator()(OpusEncoder* encoder) const {
    opus_encoder_destroy(encoder);
}

std::unique_ptr<SoundEncoder> SoundEncoder::make(Send send) {
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(static_cast<opus_int32>(SoundFormat::sampleRate),
                                               static_cast<int>(SoundFormat::channels),
                                               OPUS_APPLICATION_AUDIO, &error);
    // A bit rate that cannot be set is a failure too; the encoder then has no owner and is
    // destroyed below.
    if (encoder && error == OPUS_OK &&
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitRate)) == OPUS_OK)
        return std::unique_ptr<SoundEncoder>(new SoundEncoder(encoder, std::move(send)));
    if (encoder)
        opus_encoder_destroy(encoder);
    Log::line("sound: no Opus encoder on this Mac — the session runs without sound");
    return nullptr;
}

SoundEncoder::SoundEncoder(OpusEncoder* encoder, Send send)
    : encoder_(encoder), send_(std::move(send)) {}

SoundEncoder::~SoundEncoder() = default;

void SoundEncoder::encode(const SoundBuffer& buffer) {
    const PcmFormat& format = buffer.format;
    if (format.sampleRate != SoundFormat::sampleRate || format.sampleType != SampleType::float32 ||
        format.interleaved || format.channels == 0 || buffer.frames == 0)
        return;
    // The size test comes first so that the range searched for null pointers stays inside the
    // vector.
    if (buffer.planes.size() < format.channels ||
        std::any_of(buffer.planes.begin(), buffer.planes.begin() + format.channels,
                    [](const void* plane) { return plane == nullptr; }))
        return;

    // A mono buffer fills both channels; channels past the second are left out.
    const auto* left = static_cast<const float*>(buffer.planes[0]);
    // One channel gives index 1 - 1 = 0, the left plane again; two or more give index 1.
    const auto* right =
        static_cast<const float*>(buffer.planes[std::min(format.channels, std::size_t{2}) - 1]);
    std::size_t copied = 0;
    while (copied < buffer.frames) {
        // With 64 frames staged and 1024 arriving, the first pass takes 896 to fill the packet and
        // the second stages the other 128.
        const std::size_t n =
            std::min(SoundFormat::framesPerPacket - staged_, buffer.frames - copied);
        for (std::size_t i = 0; i < n; ++i) {
            staging_[(staged_ + i) * 2] = left[copied + i];
            staging_[(staged_ + i) * 2 + 1] = right[copied + i];
        }
        staged_ += n;
        copied += n;
        if (staged_ == SoundFormat::framesPerPacket) {
            encodePacket();
            // Emptied whatever became of the packet: sound that failed to encode or was refused is
            // dropped, not tried again.
            staged_ = 0;
        }
    }
}

void SoundEncoder::encodePacket() {
    float peak = 0;
    for (float sample : staging_)
        peak = std::max(peak, std::fabs(sample));
    loudest_ = std::max(loudest_, peak);
    const bool quiet = peak < quietLevel;
    // The count can already be at its largest value, so it is tested before adding to avoid signed
    // overflow.
    if (!quiet)
        quietPackets_ = 0;
    else if (quietPackets_ < std::numeric_limits<std::int64_t>::max())
        ++quietPackets_;

    // Quiet packets are encoded even when they will not be sent, so the encoder's state follows
    // the sound without a gap.
    std::array<unsigned char, SoundFormat::maxPacketBytes> packet{};
    const opus_int32 bytes = opus_encode_float(
        encoder_.get(), staging_.data(), static_cast<int>(SoundFormat::framesPerPacket),
        packet.data(), static_cast<opus_int32>(packet.size()));
    if (bytes < 0) {
        Log::line("sound: encoding 20 ms failed (" + std::to_string(bytes) + ")");
        return;
    }
    // The fifth quiet packet in a row still goes out, since 5 > 5 is false; the sixth does not.
    if (bytes == 0 || quietPackets_ > quietPacketsSent)
        return;
    if (send_(ByteView(packet.data(), static_cast<std::size_t>(bytes))))
        ++sent_;
}

} // namespace orvanta
