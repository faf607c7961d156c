#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvanta {

// One libavcodec decoder for the codecs: set up so that every access unit decodes at once (no
// frame threads, low delay), turning each picture into an NV12 frame marked with the matrix its
// stream's colour description names. Owned by one decoder, used under its lock.
class LibavDecoding {
public:
    enum class Codec { h265, h264 };

    // Results of `send` and `receive`: 0, or libavcodec's negative error.
    static const int invalidData;        // AVERROR_INVALIDDATA: the data is not the codec's
    static const int noPicture;          // AVERROR(EAGAIN): nothing to give out yet
    static const int unsupportedPicture; // a picture in a layout that is not 8-bit 4:2:0

    // A decoder given `extradata` (the parameter sets, start-code form) first; throws
    // `LibavDecoding::Fault` with libavcodec's status when it cannot be opened.
    LibavDecoding(Codec codec, const Bytes& extradata);
    ~LibavDecoding();
    LibavDecoding(const LibavDecoding&) = delete;
    LibavDecoding& operator=(const LibavDecoding&) = delete;

    // Why the decoder could not be made (`opening` false) or opened with the extradata.
    struct Fault : std::runtime_error {
        Fault(bool opening, int status)
            : std::runtime_error("libavcodec status " + std::to_string(status)), opening(opening),
              status(status) {}
        bool opening;
        int status;
    };

    // Hands one access unit in start-code form to the decoder.
    int send(ByteView accessUnit);
    // The next picture, stamped `timestampNs`, into `picture`.
    int receive(std::shared_ptr<const VideoFrame>& picture, std::int64_t timestampNs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvanta
