#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvanta {

// The pacing rules shared by the encoders. Constants and pure functions; any thread.
namespace EncoderPace {

// How far above the target bit rate packets may be sent out: a key frame of a screen goes out
// within a few frames' time instead of trickling behind the next ones.
inline constexpr double pacingFactor = 8.0;
// The most an encoder may spend within any one second, as a multiple of the average bit rate.
inline constexpr double peakFactor = 1.5;
// Key frames only when forced or now and then, so a still screen costs nothing.
inline constexpr int keyFrameInterval = 7200;
// The code both encoders write for screen content: BT.709 primaries and transfer, whichever
// matrix converted it.
inline constexpr int bt709 = 1;

// The bit rate a peak of `peakFactor` times `kbit` allows within any second, in kbit.
inline int peakKbit(std::uint32_t kbit) {
    return static_cast<int>(static_cast<double>(kbit) * peakFactor);
}

// The frame rate an encoder is told: the larger of the two, and 1 when both are 0. A screen that
// changes seldom makes WebRTC ask for less; the encoder still has to be ready for full pace.
std::uint32_t frameRate(std::uint32_t asked, std::uint32_t most);

} // namespace EncoderPace

namespace VideoPacing {
// WebRTC's field trials for the host's video: pacing at `pacingFactor`, and no frame dropper,
// which would fight the encoder's own flow limits. Built once; any thread.
const std::map<std::string, std::string>& fieldTrials();
} // namespace VideoPacing

namespace VideoPlayout {
// The device's field trials: no playout delay. Built once; any thread.
const std::map<std::string, std::string>& fieldTrials();

// Hands out rising stamps, 1, 2, 3, …; a value, kept on one thread.
struct Stamps {
    std::int64_t last = 0;
    std::int64_t next() { return ++last; }
};
} // namespace VideoPlayout

} // namespace orvanta
