#pragma once

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/video/VideoCodecs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace orvanta {

// One peer's video send stream, doing what WebRTC's would: it takes the capture's frames, encodes
// them one at a time on its own encoder thread with an encoder the factory makes for the codec the
// answer chose, and pushes each access unit into the peer's track. The encoder starts at the
// frame's size and colour matrix and restarts when either changes; the device's key-frame requests
// become key-frame wishes; an encoder that answers `codecFallback` moves the track to H.264.
//
// Owned by its peer, which stops it before the pipeline goes. `deliver` from any thread (the
// capture queue); everything else on the encoder thread.
class VideoSendPath final : public PeerVideoSource {
public:
    // What an encoder starts at until the peer sets a target.
    static constexpr std::uint32_t startBitrateKbit = 8000;
    // The session's most frames a second.
    static constexpr std::uint32_t maxFramerate = 60;

    VideoSendPath(std::shared_ptr<VideoCodecs::EncoderFactory> encoders,
                  std::shared_ptr<PeerVideoInput> track);
    ~VideoSendPath() override;
    VideoSendPath(const VideoSendPath&) = delete;
    VideoSendPath& operator=(const VideoSendPath&) = delete;

    void deliver(std::shared_ptr<const VideoFrame> frame) override;
    bool wantsFrame() const override;
    void onFrameTaken(std::function<void()> taken) override;
    // Ends the encoder thread after the frame in hand; later frames are dropped. Any thread but
    // the encoder's.
    void stop();

    // Frames that a newer one replaced before the encoder took them.
    std::int64_t replaced() const { return replaced_; }

    // What the statistics report of the stream: WebRTC's own send stream would count these.
    struct Counts {
        std::int64_t framesEncoded = 0;
        // Frames whose access unit the track took.
        std::int64_t framesSent = 0;
        std::int64_t keyFramesEncoded = 0;
        // Seconds the encoder spent on all of them.
        double totalEncodeTime = 0;
        // Frames encoded, and frames the capture delivered, over the last second.
        double framesPerSecond = 0;
        double capturedPerSecond = 0;
        bool operator==(const Counts&) const = default;
    };
    // Any thread.
    Counts counts() const;

    // The bit rate the encoder aims at from its next frame on; the peer's controller moves it.
    // Any thread.
    void setTargetBitrate(std::int64_t bitsPerSecond);
    std::int64_t targetBitrate() const { return target_; }

private:
    void run();
    void send(const std::shared_ptr<const VideoFrame>& frame);
    bool ready(VideoCodec codec, int width, int height, ColourMatrix matrix);
    void release();

    const std::shared_ptr<VideoCodecs::EncoderFactory> encoders_;
    const std::shared_ptr<PeerVideoInput> track_;
    // Set on a WebRTC thread by the device's key-frame request, taken by the next frame.
    const std::shared_ptr<std::atomic<bool>> keyFrameWanted_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<const VideoFrame> waiting_;
    std::shared_ptr<const std::function<void()>> taken_;
    bool stopping_ = false;
    std::atomic<std::int64_t> replaced_ = 0;
    std::atomic<std::int64_t> target_ = std::int64_t{startBitrateKbit} * 1000;

    // Shared with the encoder's output callback, which may outlive a call on another thread.
    // The times are the steady clock's seconds of the last second's deliveries and encodings.
    struct Counting {
        std::mutex mutex;
        Counts counts;
        std::deque<double> delivered;
        std::deque<double> encoded;
    };
    const std::shared_ptr<Counting> counting_ = std::make_shared<Counting>();

    // The encoder thread's own.
    std::shared_ptr<VideoEncoder> encoder_;
    std::optional<VideoCodec> encoderCodec_;
    std::optional<std::tuple<int, int, ColourMatrix>> started_;
    std::uint32_t ratesKbit_ = 0;
    bool startFailed_ = false;
    bool fellBack_ = false;
    std::thread worker_;
};

} // namespace orvanta
