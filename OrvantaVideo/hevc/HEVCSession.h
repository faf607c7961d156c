#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

// One H.265 compression session as the encoder and the check use it, so that the encoder works
// with any session that keeps this promise. The owner serialises `encode` and `setRates`;
// `invalidate` may come from another thread.
class HEVCSession {
public:
    // Once per frame submitted with status 0: the status of the encode and the frame's NAL units
    // (none when the session dropped the frame). A key frame carries its parameter sets first.
    using Completion =
        std::function<void(std::int32_t status, std::optional<std::vector<Bytes>> units)>;

    virtual ~HEVCSession() = default;

    // Submits one frame of the session's size; the submit status (0 for success).
    virtual std::int32_t encode(const std::shared_ptr<const VideoFrame>& frame,
                                std::int64_t presentationNs, bool forceKeyFrame,
                                Completion completion) = 0;
    virtual void setRates(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond) = 0;
    // Ends the session; frames submitted later fail.
    virtual void invalidate() = 0;
    virtual bool usesHardware() const = 0;
};

} // namespace orvanta
