#pragma once

#include "OrvantaHostCore/video/VideoCodec.h"
#include "OrvantaKit/support/Bytes.h"

#include <vector>

namespace orvanta::testdevice {

// A moving test picture encoded the way the host's encoders write it: H.265 Main (8-bit 4:2:0)
// with libx265, or H.264 with libx264; one access unit per element in start-code form, parameter
// sets with every key frame. Any thread.
std::vector<Bytes> encodedFrames(VideoCodec codec, int count, int width = 320, int height = 240);

} // namespace orvanta::testdevice
