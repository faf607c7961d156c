/*
 * Decodes start-coded H.265 frames through a libavcodec session built from the parameter sets
 * found in the stream. Each frame is split into units, its sets are compared with those the
 * session was built from, and the remaining units are sent on as the picture. The session and its
 * sets are replaced and cleared together under one lock. Until a frame has brought usable sets
 * there is no session, and frames end as waitingForKeyFrame.
 */
#include "OrvantaVideo/hevc/HEVCDecoder.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <algorithm>

namespace orvanta {

HEVCDecoder::HEVCDecoder(Report report) : report_(std::move(report)) {}

void HEVCDecoder::setCallback(Callback callback) {
    const std::lock_guard lock(lock_);
    callback_ = std::move(callback);
}

int HEVCDecoder::release() {
    const std::lock_guard lock(lock_);
    reset();
    return codecOK;
}

void HEVCDecoder::reset() {
    session_.reset();
    parameterSets_.clear();
}

// Taken by value because decodeFrame passes parameterSets_ itself, which reset() clears. If the
// constructor throws, session and sets are both left empty, so the next frame that carries sets
// differs from the stored ones and tries again.
void HEVCDecoder::rebuild(std::vector<Bytes> sets) {
    reset();
    session_ = std::make_unique<LibavDecoding>(LibavDecoding::Codec::h265,
                                               HEVCBitstream::joinStartCoded(sets));
    parameterSets_ = std::move(sets);
}

int HEVCDecoder::decode(const EncodedImage& image, std::int64_t renderTimeMs) {
    Outcome outcome;
    {
        const std::lock_guard lock(lock_);
        outcome = decodeFrame(image, renderTimeMs);
    }
    if (report_)
        report_(outcome);
    return outcome == Outcome::decoded ? codecOK : codecError;
}

HEVCDecoder::Outcome HEVCDecoder::decodeFrame(const EncodedImage& image,
                                              std::int64_t renderTimeMs) {
    const std::string bytes = std::to_string(image.buffer.size()) + " bytes";
    std::vector<Bytes> units;
    std::vector<Bytes> sets;
    try {
        units = HEVCBitstream::splitStartCoded(image.buffer);
        sets = HEVCBitstream::parameterSets(units);
    } catch (const HEVCBitstream::Refusal& refusal) {
        Log::line("video: " + OrvantaError::hevcDecodeFailed(0).printedForm() +
                  " — dropped a frame of " + bytes + ": " + refusal.text());
        return Outcome::failed;
    }

    // The comparison covers content and order. A frame repeating the same sets keeps the running
    // session and its reference pictures.
    if (!sets.empty() && sets != parameterSets_) {
        try {
            rebuild(sets);
        } catch (const LibavDecoding::Fault& fault) {
            Log::line("video: the H.265 decoder can't start with " + std::to_string(sets.size()) +
                      " parameter sets: " + (fault.opening ? "format(" : "session(") +
                      std::to_string(fault.status) + ")");
            return Outcome::failed;
        }
    }
    // The units are moved out here, so the list must not be read afterwards; sets stays intact
    // because it holds copies.
    std::vector<Bytes> picture;
    for (auto& unit : units) {
        if (std::find(sets.begin(), sets.end(), unit) == sets.end())
            picture.push_back(std::move(unit));
    }
    if (session_ == nullptr)
        return Outcome::waitingForKeyFrame;
    // A frame of parameter sets alone may just have rebuilt the session, yet it brings no picture
    // and so counts as failed.
    if (picture.empty())
        return Outcome::failed;

    // libavcodec reads the start-code form; its sets went in when the decoder was built.
    int status = session_->send(HEVCBitstream::joinStartCoded(picture));
    std::shared_ptr<const VideoFrame> decoded;
    // Milliseconds to nanoseconds: 40 becomes 40,000,000.
    if (status == 0)
        status = session_->receive(decoded, renderTimeMs * 1'000'000);
    if (status == 0) {
        // A picture that came after a decoder's delay would also be here; with low delay there
        // is only this one.
        std::shared_ptr<const VideoFrame> later;
        while (session_->receive(later, renderTimeMs * 1'000'000) == 0)
            decoded = later;
        // Runs with lock_ held, and std::mutex is not recursive: a callback must not call decode,
        // setCallback or release on this decoder.
        if (callback_)
            callback_(decoded);
        return Outcome::decoded;
    }
    // These three statuses concern the one frame, so the session is kept. Any other status is
    // taken as a broken session, which is replaced using the same sets.
    if (status != LibavDecoding::invalidData && status != LibavDecoding::noPicture &&
        status != LibavDecoding::unsupportedPicture) {
        Log::line("video: the H.265 decoder was invalidated (OSStatus " + std::to_string(status) +
                  ") — rebuilt; a key frame asked for");
        try {
            rebuild(parameterSets_);
        } catch (const LibavDecoding::Fault& fault) {
            reset();
            Log::line("video: the H.265 decoder couldn't be rebuilt (" +
                      std::string(fault.opening ? "format(" : "session(") +
                      std::to_string(fault.status) + ")) — the next key frame's sets rebuild it");
        }
        return Outcome::invalidated;
    }
    // A frame the decoder took but made no picture of counts as a failure too: a decoder that
    // drops every picture must not read as one that works.
    Log::line("video: " + OrvantaError::hevcDecodeFailed(status).printedForm() + " — a frame of " +
              bytes + " dropped; the last picture stays, a key frame asked for");
    return Outcome::failed;
}

} // namespace orvanta
