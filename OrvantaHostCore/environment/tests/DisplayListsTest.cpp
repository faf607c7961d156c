/*
 * Runs the display lists and the virtual display's stored serial number against simulated desktops
 * and two kinds of settings store. A scene is filled with displays, turned into a desktop, and the
 * ids read back are compared in order. The serial tests write text or a whole number under one
 * settings key and check how it is read as 32 bits, what stands in when it can't be read, and what
 * a bump leaves behind.
 */
#include "OrvantaHostCore/environment/DisplayLists.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "platform/sim/SimDesktop.h"
#include "virtual-display/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvanta {
namespace {

// Origins lie 1000 apart and displays are 800 wide, so no two ids overlap.
SimDisplay display(DisplayID id, bool main = false, std::uint32_t vendor = 1) {
    SimDisplay d;
    d.id = id;
    d.main = main;
    d.bounds = Rect{{id * 1000.0, 0}, {800, 600}};
    d.vendor = vendor;
    return d;
}

TEST(DisplayLists, PhysicalDisplaysLeaveTheHostsOwnOutAndPutTheMainOneFirst) {
    const DisplayID own = 9;
    struct Case {
        const char* name;
        std::vector<SimDisplay> displays;
        std::vector<DisplayID> physical;
    };
    // The rest keep the order of the scene, not of their ids: 3 stays ahead of 2 once display 1
    // has moved to the front.
    const Case cases[] = {
        {"main in the middle",
         {display(3), display(own, false, hostVendorNumber), display(1, true), display(2)},
         {1, 3, 2}},
        {"only the virtual display", {display(own, true, hostVendorNumber)}, {}},
        {"the virtual display is main",
         {display(own, true, hostVendorNumber), display(2), display(1)},
         {2, 1}},
    };
    for (const auto& c : cases) {
        SimScene scene;
        scene.displays = c.displays;
        const auto sim = SimDesktop::make(scene);
        EXPECT_EQ(DisplayLists::physicalDisplays(*sim), c.physical) << c.name;
    }
}

TEST(DisplayLists, AtMostSixteenDisplaysAreOnline) {
    SimScene scene;
    for (DisplayID id = 1; id <= 20; ++id)
        scene.displays.push_back(display(id, id == 1));
    const auto sim = SimDesktop::make(scene);
    EXPECT_EQ(DisplayLists::onlineDisplays(*sim).size(), 16u);
    EXPECT_EQ(DisplayLists::onlineDisplays(*sim).back(), 16u);
}

TEST(DisplayLists, TheSerialNumberIsTheSettingsLowThirtyTwoBits) {
    MemorySettings settings;
    // The value is read as a whole number and cut to 32 bits: 4294967296 is 2^32 and leaves 0,
    // while -1 leaves 4294967295. Text that isn't a whole number gives the same default as no
    // value.
    const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
        {std::nullopt, 0x4F560002}, {"7", 7},           {"4294967295", 4294967295},
        {"4294967296", 0},          {"-1", 4294967295}, {"text", 0x4F560002},
        {"7.5", 0x4F560002},
    };
    for (const auto& [stored, serial] : cases) {
        settings.remove(DisplayLists::serialKey);
        if (stored)
            settings.setText(DisplayLists::serialKey, *stored);
        EXPECT_EQ(DisplayLists::currentVirtualDisplaySerial(settings), serial)
            << stored.value_or("none");
    }
    settings.setText(DisplayLists::serialKey, "text");
    DisplayLists::bumpVirtualDisplaySerial(settings);
    // The bump starts from the default, 0x4F560002 or 1331036162, and replaces the unreadable
    // text.
    EXPECT_EQ(settings.text(DisplayLists::serialKey), "1331036163");
}

TEST(DisplayLists, BumpingTheLastSerialStoresTheNextWholeNumberWhichReadsAsZero) {
    test::FakeEnvironment scratch; // only for a folder of its own
    const auto file = scratch.folder / "settings.ini";
    {
        // The inner block ends this object before the file is read, so the checks see what reached
        // the disk.
        IniSettings settings(file);
        settings.setInteger(DisplayLists::serialKey, 4294967295);
        DisplayLists::bumpVirtualDisplaySerial(settings);
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("virtualDisplaySerial=4294967296\n"), std::string::npos)
        << text.str();
    EXPECT_EQ(DisplayLists::currentVirtualDisplaySerial(IniSettings(file)), 0u);
}

} // namespace
} // namespace orvanta
