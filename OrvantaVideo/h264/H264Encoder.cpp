/*
 * Turns captured frames into `EncodedImage`s through one `X264Session`. `startEncode` opens the
 * session, `encode` fits a frame to its size, compresses it and calls back before returning, and
 * `release` drops it. Session faults end here as result codes and log lines rather than
 * exceptions.
 */
#include "OrvantaVideo/h264/H264Encoder.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/PixelConversion.h"

#include <algorithm>

namespace orvanta {

int H264Encoder::startEncode(const VideoEncoderSettings& settings, int) {
    // Dropped before the new one is tried, so a failed start leaves no session and `encode`
    // answers `codecError`.
    session_.reset();
    mode_ = settings.mode;
    failing_ = false;
    try {
        // An unknown frame rate, given as 0, is taken as 60.
        session_ = std::make_unique<X264Session>(
            settings.width, settings.height, settings.startBitrate,
            settings.maxFramerate != 0 ? settings.maxFramerate : 60, settings.matrix);
    } catch (const X264Session::Fault& fault) {
        Log::line("video: the H.264 encoder couldn't open at " + std::to_string(settings.width) +
                  "×" + std::to_string(settings.height) + ": " + fault.what());
        return codecError;
    }
    return codecOK;
}

int H264Encoder::encode(const std::shared_ptr<const VideoFrame>& frame, std::uint32_t timeStamp,
                        const std::vector<VideoFrameType>& frameTypes) {
    if (session_ == nullptr || frame == nullptr)
        return codecError;
    const bool keyWanted =
        std::find(frameTypes.begin(), frameTypes.end(), VideoFrameType::key) != frameTypes.end();
    try {
        std::shared_ptr<const VideoFrame> picture = frame;
        if (frame->width() != session_->width() || frame->height() != session_->height()) {
            // The copy keeps the frame's time and matrix; only its size changes. The session
            // refuses any other size, so this must come before `encode`.
            auto scaled = VideoFrame::allocate(session_->width(), session_->height(),
                                               frame->timestampNs(), frame->matrix());
            // Thrown to reach the handler below, which logs it like an encoder failure.
            if (!PixelConversion::scale(*frame, *scaled))
                throw X264Session::Fault("the frame could not be scaled");
            picture = std::move(scaled);
        }
        const auto output = session_->encode(*picture, keyWanted);
        // A success ends the run of failures, so the next one is logged again.
        failing_ = false;
        // A frame held back by libx264 is no failure, so the caller still gets `codecOK`.
        if (!output || !callback_)
            return codecOK;
        EncodedImage image;
        image.buffer = output->accessUnit;
        image.encodedWidth = session_->width();
        image.encodedHeight = session_->height();
        image.timeStamp = timeStamp;
        // The capture time comes from the frame as given, rounded down: 1,999,999 ns becomes 1 ms.
        image.captureTimeMs = frame->timestampNs() / 1'000'000;
        image.frameType = output->keyFrame ? VideoFrameType::key : VideoFrameType::delta;
        image.contentType = mode_ == VideoCodecMode::screensharing ? 1 : 0;
        callback_(image);
        return codecOK;
    } catch (const std::exception& error) {
        // The callback runs inside the `try` too, so a standard exception it throws also lands
        // here.
        if (!failing_)
            Log::line(std::string("video: the H.264 encoder failed: ") + error.what());
        failing_ = true;
        return codecError;
    }
}

int H264Encoder::setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) {
    // Without a session the rates are dropped, not kept for the next start, which uses its
    // settings' own bit rate.
    if (session_ != nullptr)
        session_->setRates(bitrateKbit, framerate);
    return codecOK;
}

int H264Encoder::release() {
    session_.reset();
    return codecOK;
}

} // namespace orvanta
