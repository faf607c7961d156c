/*
 * Checks what the simulated desktop keeps in its state file and what a later desktop takes back
 * from it. In each test keepStateIn reads the file into the desktop, and changes made after that
 * call are written to it. Desktops made one after another on the same file thus stand for
 * restarts.
 */
#include "platform/sim/SimDesktop.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvanta {
namespace {

class SimStateTest : public ::testing::Test {
protected:
    // Removing a folder that was never made is no error.
    ~SimStateTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvanta-simstate-" + std::to_string(::getpid()));
    std::filesystem::path file = folder / "sim-state.json";
};

TEST_F(SimStateTest, TheLockAndTheColourTablesOutliveTheDesktop) {
    ColorTable odd = ColorTable::ramp(256);
    // The table must come back equal, so the file has to keep the float's full precision.
    odd.blue[7] = 0.123456789f;
    {
        auto sim = SimDesktop::make();
        sim->keepStateIn(file);
        ASSERT_TRUE(sim->write(1, odd));
        sim->setLocked(true);
    }
    auto next = SimDesktop::make();
    // State arrives with keepStateIn, not when the desktop is made.
    EXPECT_FALSE(next->isLocked());
    next->keepStateIn(file);
    EXPECT_TRUE(next->isLocked());
    EXPECT_EQ(next->read(1), odd);
    next->restoreProfiles();
    EXPECT_EQ(SimDesktop::make()->read(1), ColorTable::ramp(256));
    // The previous desktop still exists here, so its restored profiles must already be in the file
    // and cannot wait for its destructor.
    auto third = SimDesktop::make();
    third->keepStateIn(file);
    EXPECT_EQ(third->read(1), ColorTable::ramp(256));
}

TEST_F(SimStateTest, AppsAndWindowsOutliveTheDesktopWindowsOfGoneDisplaysOnTheMainOne) {
    auto twoMonitors = SimScene::standard();
    SimDisplay second = twoMonitors.displays.front();
    second.id = 2;
    second.main = false;
    second.bounds = Rect{{1920, 0}, {1280, 800}};
    twoMonitors.displays.push_back(second);
    const SimWindow kept{.number = 40, .pid = 501, .title = "Shopping",
                         .bounds = {{100, 100}, {800, 600}}, .spaces = {1}};
    {
        auto sim = SimDesktop::make(twoMonitors);
        sim->keepStateIn(file);
        sim->putApp(SimApp{.pid = 501, .name = "Notes"});
        sim->setFront(501);
        sim->putWindow(kept);
        sim->putWindow(SimWindow{.number = 41, .pid = 501, .bounds = {{1000, 100}, {800, 600}}});
        // The second monitor starts at x 1920, so this takes the window off the main one.
        sim->moveWindow(41, Rect{{2000, 100}, {1500, 600}});
    }
    // The same monitors: everything as it was.
    auto same = SimDesktop::make(twoMonitors);
    same->keepStateIn(file);
    EXPECT_EQ(same->window(40), kept);
    EXPECT_EQ(same->window(41)->bounds, (Rect{{2000, 100}, {1500, 600}}));
    EXPECT_EQ(same->frontmostApp(), 501);
    ASSERT_EQ(same->runningApps().size(), 1u);
    EXPECT_EQ(same->runningApps()[0].name, "Notes");

    // Monitor 2 gone: its window on the main display.
    auto one = SimDesktop::make();
    one->keepStateIn(file);
    EXPECT_EQ(one->window(40), kept);
    // The window keeps its size and goes to the main display's corner.
    EXPECT_EQ(one->window(41)->bounds, (Rect{{0, 0}, {1500, 600}}));

    // A file from before windows were kept leaves the scene's.
    std::ofstream(file, std::ios::trunc) << R"({"locked": false, "colorTables": {}})";
    auto scene = SimScene::standard();
    scene.apps.push_back(SimApp{.pid = 7, .name = "Mail"});
    auto older = SimDesktop::make(scene);
    older->keepStateIn(file);
    ASSERT_EQ(older->runningApps().size(), 1u);
    EXPECT_EQ(older->runningApps()[0].pid, 7);
}

TEST_F(SimStateTest, ABrokenStateFileStartsAfresh) {
    std::filesystem::create_directories(folder);
    // Valid JSON, but "locked" has to be true or false.
    std::ofstream(file) << "{\"locked\": \"yes\"}";
    // Must exist before keepStateIn, which writes the line counted below.
    Log::Capture log;
    auto sim = SimDesktop::make();
    sim->keepStateIn(file);
    EXPECT_FALSE(sim->isLocked());
    EXPECT_EQ(log.count("sim: the desktop's state file can't be read"), 1u);
}

} // namespace
} // namespace orvanta
