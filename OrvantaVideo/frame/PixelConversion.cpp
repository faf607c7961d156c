/*
 * Passes frame planes to libyuv with their own strides, so padded rows work on either side. libyuv
 * does the pixel work and answers zero for success, which becomes a bool or a null pointer here.
 */
#include "OrvantaVideo/frame/PixelConversion.h"

#include <libyuv.h>

namespace orvanta::PixelConversion {

// The box filter averages the source pixels each target pixel covers when shrinking. Only samples
// are written: `to` keeps the time and matrix it was made with.
bool scale(const VideoFrame& from, VideoFrame& to) {
    return libyuv::NV12Scale(from.lumaData(), from.lumaStride(), from.chromaData(),
                             from.chromaStride(), from.width(), from.height(), to.lumaData(),
                             to.lumaStride(), to.chromaData(), to.chromaStride(), to.width(),
                             to.height(), libyuv::kFilterBox) == 0;
}

void splitChroma(const VideoFrame& frame, std::uint8_t* cb, int cbStride, std::uint8_t* cr,
                 int crStride) {
    libyuv::SplitUVPlane(frame.chromaData(), frame.chromaStride(), cb, cbStride, cr, crStride,
                         frame.chromaWidth(), frame.chromaHeight());
}

std::shared_ptr<VideoFrame> fromI420(int width, int height, const std::uint8_t* y, int yStride,
                                     const std::uint8_t* cb, int cbStride, const std::uint8_t* cr,
                                     int crStride, std::int64_t timestampNs, ColourMatrix matrix) {
    // Sides of zero or less throw here, before libyuv runs, so they never show as a null result.
    auto frame = VideoFrame::allocate(width, height, timestampNs, matrix);
    if (libyuv::I420ToNV12(y, yStride, cb, cbStride, cr, crStride, frame->lumaData(),
                           frame->lumaStride(), frame->chromaData(), frame->chromaStride(), width,
                           height) != 0)
        return nullptr;
    return frame;
}

} // namespace orvanta::PixelConversion
