/*
 * Checks the codec offers of host and device, the reading of stored preferences and the H.265
 * level limits. The offers are compared as ordered lists, so H.265 has to come first wherever it
 * is offered.
 */
#include "OrvantaKit/video/VideoCodecChoice.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta {
namespace {

using namespace VideoCodecChoice;

const std::vector<Format> both = {Format::h265, Format::h264};
const std::vector<Format> h264Only = {Format::h264};

TEST(VideoCodecChoice, TheHostOffersH265OnlyWhenItsCheckSaidYesOnAnAppleProcessor) {
    EXPECT_EQ(formats(true, true), both);
    // A check that has given no answer yet counts as no.
    EXPECT_EQ(formats(std::nullopt, true), h264Only);
    EXPECT_EQ(formats(false, true), h264Only);
    EXPECT_EQ(formats(true, false), h264Only);
}

TEST(VideoCodecChoice, ADeviceOffersH265OnlyWhenEveryConditionHolds) {
    const std::set<std::string> models = {"iPad7,5"};
    struct Case {
        bool decodes;
        std::optional<std::string> model;
        Preference preference;
        bool avoid;
        std::vector<Format> expected;
    };
    // The first two rows offer both formats, with a known model and with none. Each later row
    // breaks exactly one condition of the first, so a failure points at that condition.
    const Case cases[] = {
        {true, "iPad13,1", Preference::sharp, false, both},
        {true, std::nullopt, Preference::sharp, false, both},
        {true, "iPad13,1", Preference::smooth, false, h264Only},
        {false, "iPad13,1", Preference::sharp, false, h264Only},
        {true, "iPad13,1", Preference::sharp, true, h264Only},
        {true, "iPad7,5", Preference::sharp, false, h264Only},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceFormats(c.decodes, c.model, c.preference, c.avoid, models), c.expected)
            << c.model.value_or("-");
    // The list above was passed in as an argument, so the process-wide set is still empty.
    EXPECT_TRUE(modelsWithoutHEVC().empty());
}

TEST(VideoCodecChoice, PreferencesReadOnlyTheirExactText) {
    EXPECT_EQ(preference("sharp"), Preference::sharp);
    EXPECT_EQ(preference("smooth"), Preference::smooth);
    EXPECT_EQ(preference("Sharp"), std::nullopt);
    EXPECT_TRUE(isSharp(std::string("sharp")));
    // Nothing is trimmed: a trailing space is enough to make the text unknown.
    EXPECT_FALSE(isSharp(std::string("sharp ")));
    EXPECT_FALSE(isSharp(std::nullopt));
    EXPECT_EQ(title(Preference::smooth), "Smooth (H.264)");
    EXPECT_EQ(title(Preference::sharp), "Sharp (HEVC)");
    EXPECT_EQ(defaultPreference, Preference::smooth);
}

TEST(VideoCodecChoice, LevelFiveTwoBoundsTheSidesThePictureAndTheRate) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t width, height, fps;
        bool fits;
    };
    // 4096×2304 is 9,437,184 samples, over the picture limit even at one frame a second. A rate of
    // 0 or less skips the rate test. With `huge` as the rate the allowed samples round down to 0,
    // and with `huge` sides the side limit refuses before anything is multiplied, so neither case
    // overflows.
    const Case cases[] = {
        {3840, 2160, 60, true},  {8444, 100, 1, true},      {8445, 100, 1, false},
        {3840, 2160, 128, true}, {3840, 2160, 130, false},  {4096, 2304, 1, false},
        {0, 100, 30, false},     {100, -1, 30, false},      {1920, 1080, 0, true},
        {1920, 1080, -5, true},  {2360, 1640, huge, false}, {huge, huge, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitsHEVCLevel(c.width, c.height, c.fps), c.fits)
            << c.width << "×" << c.height << " @" << c.fps;
}

} // namespace
} // namespace orvanta
