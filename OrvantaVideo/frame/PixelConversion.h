#pragma once

#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <memory>

namespace orvanta::PixelConversion {

// libyuv's SIMD conversions between the layouts the codecs meet. Any thread.

// `from` scaled into `to` (any sizes); whether libyuv managed.
bool scale(const VideoFrame& from, VideoFrame& to);

// The interleaved chroma plane split into separate Cb and Cr planes (I420), each
// `chromaWidth()` × `chromaHeight()`.
void splitChroma(const VideoFrame& frame, std::uint8_t* cb, int cbStride, std::uint8_t* cr,
                 int crStride);

// An I420 picture (three planes) as a new NV12 frame marked with `matrix`; none when libyuv
// refused.
std::shared_ptr<VideoFrame> fromI420(int width, int height, const std::uint8_t* y, int yStride,
                                     const std::uint8_t* cb, int cbStride, const std::uint8_t* cr,
                                     int crStride, std::int64_t timestampNs,
                                     ColourMatrix matrix = ColourMatrix::bt709);

} // namespace orvanta::PixelConversion
