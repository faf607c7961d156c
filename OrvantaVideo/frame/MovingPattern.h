#pragma once

#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <memory>

namespace orvanta::MovingPattern {

// A synthetic picture that changes every frame the way a scrolling screen does: a diagonal luma
// ramp sliding by three steps a frame over colour bands that drift the other way. What the H.265
// check, the benchmarks and the tests encode. Any thread.
std::shared_ptr<VideoFrame> frame(int width, int height, int index, std::int64_t timestampNs = 0);

// Paints a rectangle (clipped to the frame) in one colour, given as BT.709 limited-range samples.
void fill(VideoFrame& frame, int x, int y, int width, int height, std::uint8_t luma,
          std::uint8_t cb, std::uint8_t cr);

// Pure blue in BT.709 limited range.
inline constexpr std::uint8_t blueLuma = 32;
inline constexpr std::uint8_t blueCb = 240;
inline constexpr std::uint8_t blueCr = 118;

} // namespace orvanta::MovingPattern
