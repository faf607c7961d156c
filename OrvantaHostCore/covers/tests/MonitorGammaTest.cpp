/*
 * Checks on a simulated desktop that darkening a monitor can be undone, in the same run or by a
 * later one. Display 2 gets a table of its own before the gamma is made, and the tests compare
 * what the desktop then holds, the record on disk and the number of profile resets. Scripted
 * failures of reading and writing a table cover the ways out when a monitor can't go dark or can't
 * come back.
 */
#include "OrvantaHostCore/covers/MonitorGamma.h"

#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace orvanta {
namespace {

class MonitorGammaTest : public ::testing::Test {
protected:
    MonitorGammaTest() {
        std::filesystem::remove_all(folder);
        SimScene scene = SimScene::standard();
        scene.displays.push_back({.id = 2, .bounds = {{1920, 0}, {1920, 1080}}});
        sim = SimDesktop::make(scene);
        // A table of the display's own, not the ramp, so a restore is seen bit for bit.
        own = ColorTable::ramp(256);
        // A level of 0 becomes 0.0123 and a level of 1 becomes 0.9123, so neither the zeros nor a
        // ramp could pass for this table.
        for (auto& level : own.red)
            level = level * 0.9f + 0.0123f;
        EXPECT_TRUE(sim->write(2, own));
        // The folder was removed above, so the first blank has to create it before it can write
        // the record.
        gamma = std::make_unique<MonitorGamma>(sim, file());
    }
    ~MonitorGammaTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path file() const { return folder / MonitorGamma::fileName; }

    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("orvanta-gamma-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<SimDesktop> sim;
    ColorTable own;
    std::unique_ptr<MonitorGamma> gamma;
    Log::Capture log;
};

TEST_F(MonitorGammaTest, BlanksOnceAndRestoresTheTableFromBeforeBitForBit) {
    ASSERT_TRUE(gamma->blank(2));
    EXPECT_EQ(sim->read(2), ColorTable::zeros(256));
    // The record is on disk, private, while the monitor is dark.
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Reading the table again here would save the zeros, and the restore below would leave the
    // monitor dark.
    ASSERT_TRUE(gamma->blank(2));
    gamma->restore(2);
    EXPECT_EQ(sim->read(2), own);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // A table that goes back needs no profile reset, which would touch the other displays too.
    EXPECT_EQ(sim->profileRestores(), 0u);
}

TEST_F(MonitorGammaTest, RestoringAllResetsProfilesOnlyWhenATableWasSaved) {
    gamma->restoreAll();
    EXPECT_EQ(sim->profileRestores(), 0u);
    ASSERT_TRUE(gamma->blank(2));
    ASSERT_TRUE(gamma->blank(1));
    gamma->restoreAll();
    // One reset serves both monitors.
    EXPECT_EQ(sim->profileRestores(), 1u);
    EXPECT_TRUE(gamma->savedTables().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(MonitorGammaTest, AMonitorWhoseTableFailsStaysLit) {
    // The two flags say whether reading and whether writing the table works.
    sim->scriptColorTable(2, false, true);
    EXPECT_FALSE(gamma->blank(2));
    EXPECT_TRUE(log.contains("host: monitor 2's colour table can't be read — it stays lit for "
                             "this move"));
    EXPECT_EQ(gamma->describe(2), "unreadable");
    sim->scriptColorTable(2, true, false);
    EXPECT_FALSE(gamma->blank(2));
    EXPECT_TRUE(log.contains("host: monitor 2's colour table can't be set — it stays lit for "
                             "this move"));
    EXPECT_TRUE(gamma->savedTables().empty());
    // The record is written before a monitor goes dark, so a failed darkening has to take it away
    // again.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(gamma->describe(1), "256 entries, red 0…1");
}

TEST_F(MonitorGammaTest, ATableThatWontGoBackResetsEveryProfile) {
    ASSERT_TRUE(gamma->blank(2));
    // Writes start to fail once the monitor is dark, so its saved table can't be put back.
    sim->scriptColorTable(2, true, false);
    gamma->restore(2);
    EXPECT_TRUE(log.contains("host: monitor 2's colour table didn't go back — every display back "
                             "to its ColorSync profile"));
    EXPECT_EQ(sim->profileRestores(), 1u);
}

TEST_F(MonitorGammaTest, ANextRunPutsBackWhatADeadOneLeftDark) {
    ASSERT_TRUE(gamma->blank(2));
    gamma.reset(); // the process dies: nothing is restored
    EXPECT_EQ(sim->read(2), ColorTable::zeros(256));

    // This one has saved nothing itself; what it puts back comes from the record alone.
    MonitorGamma next(sim, file());
    next.restoreLeftovers();
    EXPECT_EQ(sim->read(2), own);
    EXPECT_TRUE(log.contains("host: 1 monitor(s) back from dark (an earlier run left them so)"));
    EXPECT_FALSE(std::filesystem::exists(file()));
    log.clear();
    // With the file gone, a second call finds nothing to do and logs nothing.
    next.restoreLeftovers();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MonitorGammaTest, AnUnreadableRecordIsKeptAndEveryProfileReset) {
    std::filesystem::create_directories(folder);
    // Valid JSON, but no whole table: a single red level and no other colour.
    std::ofstream(file()) << "{\"2\": {\"red\": [0.5]}}";
    gamma->restoreLeftovers();
    EXPECT_EQ(sim->profileRestores(), 1u);
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(log.count("host: couldn't read the dimmed monitors in dimmed-monitors.json"), 1u);
}

} // namespace
} // namespace orvanta
