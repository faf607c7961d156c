#pragma once

#include "OrvantaVideo/frame/LibavDecoding.h"
#include "OrvantaVideo/frame/VideoEncoder.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanta {

// The H.265 decoder for the device side, on libavcodec (no frame threads, low delay, so every
// access unit decodes at once). It builds its decoder from the parameter sets the stream carries
// and rebuilds it whenever they change or the decoder fails in a way other than bad data. Every
// decode ends in one outcome, handed to `report` after the lock is released; anything but a
// decoded picture answers -1 and leaves the last picture standing. The decoder asks for no key
// frame itself: the receiver asks the sender after an error, which its lines announce.
//
// The receiver's decoder thread calls it; one lock is held for a whole decode, including the
// callback with the picture.
class HEVCDecoder final : public VideoDecoder {
public:
    enum class Outcome { decoded, failed, invalidated, waitingForKeyFrame };
    using Report = std::function<void(Outcome)>;

    explicit HEVCDecoder(Report report);

    void setCallback(Callback callback) override;
    int startDecode(int) override { return codecOK; }
    int decode(const EncodedImage& image, std::int64_t renderTimeMs) override;
    int release() override;
    std::string implementationName() const override { return "libavcodec HEVC"; }

private:
    Outcome decodeFrame(const EncodedImage& image, std::int64_t renderTimeMs);
    void rebuild(std::vector<Bytes> sets);
    void reset();

    const Report report_;
    std::mutex lock_;
    Callback callback_;
    std::unique_ptr<LibavDecoding> session_;
    std::vector<Bytes> parameterSets_;
};

} // namespace orvanta
