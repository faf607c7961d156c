/*
 * Runs the virtual display routine against a simulated desktop and checks both what it returns and
 * which displays the desktop then holds. The tests cover the descriptor and settings of a new
 * display, the size limits on re-moding, and the reason given for each scripted failure.
 */
#include "virtual-display/VirtualDisplay.h"

#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvanta {
namespace {

class VirtualDisplayTest : public ::testing::Test {
protected:
    // Must stay declared before the routine: members are initialised in declaration order, and the
    // routine is built from this pointer.
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    VirtualDisplayRoutine routine{sim};
};

TEST_F(VirtualDisplayTest, DescribesTheDisplayItMakes) {
    struct Case {
        std::uint32_t width, height, maximum;
    };
    // The first case falls back on the smallest side of 1700, the second is ruled by its own
    // width, and 1701 sits just past the fallback, giving 3402. No destroy runs between cases, so
    // each later create has to replace the display before it.
    for (const auto& c : {Case{1180, 820, 3400}, Case{2048, 1536, 4096}, Case{1701, 10, 3402}}) {
        routine.setVirtualDisplaySerial(77);
        const auto result = routine.createVirtualDisplay(c.width, c.height, 60);
        ASSERT_TRUE(result.created);
        EXPECT_FALSE(result.failureReason);
        const auto made = sim->virtualDisplays();
        ASSERT_EQ(made.size(), 1u) << "the previous display is let go";
        EXPECT_EQ(made[0].id, result.displayID);
        const auto& descriptor = *made[0].descriptor;
        EXPECT_EQ(descriptor.name, "Orvanta Virtual Display");
        EXPECT_EQ(descriptor.maxPixelsWide, c.maximum);
        EXPECT_EQ(descriptor.maxPixelsHigh, c.maximum);
        EXPECT_EQ(descriptor.serialNum, 77u);
        EXPECT_EQ(descriptor.productID, 0x4F560002u);
        EXPECT_EQ(descriptor.vendorID, 0x4F525641u);
        EXPECT_EQ(made[0].settings,
                  (VirtualDisplaySettings{true, {VirtualDisplayMode{c.width, c.height, 60}}}));
    }
    // The display left over from the loop is the last case, 1701 points wide.
    const auto mm = sim->virtualDisplays()[0].descriptor->sizeInMillimeters;
    EXPECT_NEAR(mm.width, 1701 * 2 * 25.4 / 220, 1e-9);
    routine.destroyVirtualDisplay();
    routine.setVirtualDisplaySerial(0);
    routine.createVirtualDisplay(1180, 820, 60);
    const auto size = sim->virtualDisplays()[0].descriptor->sizeInMillimeters;
    EXPECT_NEAR(size.width, 272.47, 0.005);
    EXPECT_NEAR(size.height, 189.35, 0.005);
}

TEST_F(VirtualDisplayTest, ReModesOnlyWithinTheSizeItWasMadeFor) {
    // Nothing has been created yet, so no id is held and the resize stops before reaching the
    // server.
    EXPECT_FALSE(routine.resizeVirtualDisplay(800, 600, 60));
    ASSERT_TRUE(routine.createVirtualDisplay(1180, 820, 60).created);
    // The turned shape fits because the limit is 3400 both ways: the height of 1180 needs 2360
    // pixels.
    EXPECT_TRUE(routine.resizeVirtualDisplay(820, 1180, 60));
    // A width of 1800 needs 3600 pixels, over the limit, even though the height would fit.
    EXPECT_FALSE(routine.resizeVirtualDisplay(1800, 1000, 60));
    routine.destroyVirtualDisplay();
    EXPECT_TRUE(sim->virtualDisplays().empty());
    // The same size was accepted above; it fails now because the destroy dropped the id and zeroed
    // the limits.
    EXPECT_FALSE(routine.resizeVirtualDisplay(820, 1180, 60));
}

TEST_F(VirtualDisplayTest, SaysWhyADisplayWasNotMade) {
    // Ordered roughly as the create meets them: support, making, then settings, with a raised
    // exception last.
    const std::pair<SimVirtualScript, const char*> cases[] = {
        {SimVirtualScript{.present = false}, "private CGVirtualDisplay API not present on this OS"},
        {SimVirtualScript{.lacksMake = true},
         "CGVirtualDisplay does not respond to initWithDescriptor:"},
        {SimVirtualScript{.refuseMake = true}, "CGVirtualDisplay init returned nil"},
        {SimVirtualScript{.lacksSettings = true},
         "CGVirtualDisplay does not respond to applySettings:"},
        {SimVirtualScript{.refuseSettings = true}, "applySettings: returned NO"},
        {SimVirtualScript{.raises = std::pair<std::string, std::string>{
                              "NSInvalidArgumentException", "no such mode"}},
         "exception: NSInvalidArgumentException — no such mode"},
    };
    for (const auto& [script, reason] : cases) {
        sim->scriptVirtualDisplays(script);
        const auto result = routine.createVirtualDisplay(1180, 820, 60);
        EXPECT_FALSE(result.created);
        // An unset reason compares unequal to the text, so this also fails if no reason was given.
        EXPECT_EQ(result.failureReason, reason);
        // For the two settings cases this shows that the display just made was released again.
        EXPECT_TRUE(sim->virtualDisplays().empty()) << reason;
    }
}

} // namespace
} // namespace orvanta
