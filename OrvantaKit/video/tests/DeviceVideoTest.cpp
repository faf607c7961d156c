/*
 * Checks which formats a device offers for its stored preference, and where its model name comes
 * from. The model test changes the environment of the whole process, so it removes the variable
 * again before it ends.
 */
#include "OrvantaKit/video/DeviceVideo.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvanta {
namespace {

using VideoCodecChoice::Format;

TEST(DeviceVideo, OnlyAStoredSharpOnAnH265DecoderOffersH265) {
    const std::vector<Format> both = {Format::h265, Format::h264};
    const std::vector<Format> h264Only = {Format::h264};
    struct Case {
        std::optional<std::string> stored;
        bool decodes;
        bool avoid;
        std::vector<Format> expected;
    };
    // "Sharp" with a capital and a missing preference both count as not sharp.
    const Case cases[] = {
        {std::nullopt, true, false, h264Only}, {"Sharp", true, false, h264Only},
        {"sharp", false, false, h264Only},     {"sharp", true, false, both},
        {"sharp", true, true, h264Only},       {"smooth", true, false, h264Only},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceVideo::formats(c.stored, c.decodes, c.avoid), c.expected)
            << c.stored.value_or("-");
}

TEST(DeviceVideo, TheSimulatorsModelComesFirst) {
    ::setenv("SIMULATOR_MODEL_IDENTIFIER", "iPad13,1", 1);
    EXPECT_EQ(DeviceVideo::modelIdentifier(), "iPad13,1");
    ::unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    // Without the variable no fixed text can be expected, so only a present and non-empty answer
    // is asked for.
    const auto machine = DeviceVideo::modelIdentifier();
    ASSERT_TRUE(machine);
    EXPECT_FALSE(machine->empty());
}

} // namespace
} // namespace orvanta
