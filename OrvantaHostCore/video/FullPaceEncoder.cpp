#include "OrvantaHostCore/video/FullPaceEncoder.h"

#include "OrvantaKit/media/PictureFormat.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/video/EncoderPace.h"

namespace orvanta {

int FullPaceEncoder::startEncode(const VideoEncoderSettings& settings, int numberOfCores) {
    most_ = settings.maxFramerate;
    const int result = inner_->startEncode(settings, numberOfCores);
    // libx264 is this machine's only H.264 encoder, and software: there is no hardware session to
    // look for, so the line is written here rather than after a check off this thread.
    if (result == codecOK)
        Log::line(PictureFormat::startLine(VideoCodecChoice::Format::h264, settings.width,
                                           settings.height, most_, false));
    return result;
}

int FullPaceEncoder::setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) {
    return inner_->setRates(bitrateKbit, EncoderPace::frameRate(framerate, most_));
}

} // namespace orvanta
