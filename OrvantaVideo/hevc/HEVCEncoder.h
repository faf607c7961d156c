#pragma once

#include "OrvantaKit/video/EncoderFailures.h"
#include "OrvantaKit/video/InFlightLimit.h"
#include "OrvantaVideo/frame/VideoEncoder.h"
#include "OrvantaVideo/hevc/HEVCSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orvanta {

// The H.265 encoder the send path drives for a session's picture, over an injected compression
// session. Around the session it keeps what makes the stream robust: at most three frames in
// flight with key-frame wishes kept across skipped frames, a session number that makes results
// of closed sessions harmless, a rebuild in place after a failure, and giving H.265 up for the
// connection on a second failure within 60 s: from then on every call answers `codecFallback`,
// on which the send path moves the connection to H.264. It counts frames for the statistics.
//
// Made by the codec factory (through the environment's `makeHEVCEncoder`), held by the send path
// through a shared pointer. Calls come from the send path's encoder thread; completions from the
// session's thread; counts are read from the main thread. One recursive lock guards the state
// and is held while encoded images are delivered, so delivery must never block (the appsrc push
// drops instead). Old sessions are invalidated on the serial queue "hevc-encoder.closing", never
// under the lock.
class HEVCEncoder final : public VideoEncoder, public std::enable_shared_from_this<HEVCEncoder> {
public:
    // Opens a session of that size whose stream describes its frames with that matrix; throws what
    // it cannot open with (its `what()` is logged).
    using MakeSession =
        std::function<std::shared_ptr<HEVCSession>(int width, int height, ColourMatrix matrix)>;
    // Seconds on the monotonic clock, for failure timing.
    using Now = std::function<double()>;

    struct Counts {
        std::int64_t inFlight = 0;
        std::int64_t skipped = 0;
        std::int64_t dropped = 0;
        std::int64_t encoded = 0;
        std::int64_t rebuilds = 0;
        bool operator==(const Counts&) const = default;
    };

    // The queue's label.
    static constexpr const char* closingQueueLabel = "hevc-encoder.closing";

    static std::shared_ptr<HEVCEncoder> make(MakeSession makeSession, Now now);

    void setCallback(Callback callback) override;
    int startEncode(const VideoEncoderSettings& settings, int numberOfCores) override;
    int encode(const std::shared_ptr<const VideoFrame>& frame, std::uint32_t timeStamp,
               const std::vector<VideoFrameType>& frameTypes) override;
    int setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) override;
    int release() override;
    std::string implementationName() const override { return "x265 HEVC"; }

    Counts counts() const;

    // Waits until every session handed to the closing queue so far is invalidated; for tests.
    static void drainClosingQueue();

private:
    struct PrivateTag {};

public:
    HEVCEncoder(PrivateTag, MakeSession makeSession, Now now);

private:
    struct Pending {
        std::uint64_t number = 0;
        InFlightLimit::Ticket ticket;
        std::uint32_t timeStamp = 0;
        std::int64_t captureTimeMs = 0;
    };

    bool open();
    void close();
    void finished(const Pending& pending, std::int32_t status,
                  std::optional<std::vector<Bytes>> units);
    void deliver(const Pending& pending, std::vector<Bytes> units);
    int fail(std::int32_t status, std::uint64_t number);
    void giveUp(std::int32_t status);
    std::shared_ptr<const VideoFrame> ready(const std::shared_ptr<const VideoFrame>& frame,
                                            int width, int height) const;
    std::string size() const;

    const MakeSession makeSession_;
    const Now now_;
    mutable std::recursive_mutex lock_;
    std::shared_ptr<HEVCSession> session_;
    std::uint64_t number_ = 0;
    EncoderFailures failures_;
    InFlightLimit limit_;
    Callback callback_;
    int width_ = 0;
    int height_ = 0;
    ColourMatrix matrix_ = ColourMatrix::bt709;
    std::uint32_t bitrateKbit_ = 0;
    std::uint32_t framerate_ = 60;
    std::uint32_t most_ = 60;
    VideoCodecMode mode_ = VideoCodecMode::screensharing;
    std::int64_t dropped_ = 0;
    std::int64_t encoded_ = 0;
    std::int64_t rebuilds_ = 0;
};

} // namespace orvanta
