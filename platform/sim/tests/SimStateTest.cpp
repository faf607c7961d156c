#include "platform/sim/SimDesktop.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvanta {
namespace {

class SimStateTest : public ::testing::Test {
protected:
    ~SimStateTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvanta-simstate-" + std::to_string(::getpid()));
    std::filesystem::path file = folder / "sim-state.json";
};

TEST_F(SimStateTest, TheLockAndTheColourTablesOutliveTheDesktop) {
    ColorTable odd = ColorTable::ramp(256);
    odd.blue[7] = 0.123456789f;
    {
        auto sim = SimDesktop::make();
        sim->keepStateIn(file);
        ASSERT_TRUE(sim->write(1, odd));
        sim->setLocked(true);
    }
    auto next = SimDesktop::make();
    EXPECT_FALSE(next->isLocked());
    next->keepStateIn(file);
    EXPECT_TRUE(next->isLocked());
    EXPECT_EQ(next->read(1), odd);
    next->restoreProfiles();
    EXPECT_EQ(SimDesktop::make()->read(1), ColorTable::ramp(256));
    auto third = SimDesktop::make();
    third->keepStateIn(file);
    EXPECT_EQ(third->read(1), ColorTable::ramp(256));
}

TEST_F(SimStateTest, ABrokenStateFileStartsAfresh) {
    std::filesystem::create_directories(folder);
    std::ofstream(file) << "{\"locked\": \"yes\"}";
    Log::Capture log;
    auto sim = SimDesktop::make();
    sim->keepStateIn(file);
    EXPECT_FALSE(sim->isLocked());
    EXPECT_EQ(log.count("sim: the desktop's state file can't be read"), 1u);
}

} // namespace
} // namespace orvanta
