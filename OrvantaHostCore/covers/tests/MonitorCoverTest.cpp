/*
 * Drives the monitor covers on hand-moved time over a simulated desktop, with recorded panels in
 * place of real ones. The fixture gives the covers closures that read its own fields, so a test
 * changes the monitors, the screens or the lock by assigning a field, then triggers a pass or
 * moves time. Each panel asked for leaves a record that outlives it, and tests read these records,
 * the log and the gamma's saved tables. Display 100 plays the device's display.
 */
#include "OrvantaHostCore/covers/MonitorCover.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvanta {
namespace {

// What happened to one panel the covers asked for.
struct PanelRecord {
    // Kept whole, so a test can read the panel's texts and press its button through the request's
    // disconnect closure.
    CoverPanelRequest request;
    std::vector<int> highlights;
    std::vector<std::tuple<int, bool, double>> countdowns;
    // A panel taken away stays in the list with this set.
    bool orderedOut = false;
};

// Writes what the covers do to a panel into a shared record, which the fixture still holds once
// the covers have dropped the panel.
class RecordedPanel final : public CoverPanelHandle {
public:
    explicit RecordedPanel(std::shared_ptr<PanelRecord> record) : record_(std::move(record)) {}
    void showHighlight(int index) override { record_->highlights.push_back(index); }
    void showCountdown(int seconds, bool animated, double progress) override {
        record_->countdowns.emplace_back(seconds, animated, progress);
    }
    void orderOut() override { record_->orderedOut = true; }

private:
    std::shared_ptr<PanelRecord> record_;
};

class MonitorCoverTest : public ::testing::Test {
protected:
    // The fields below are initialised before this body runs, so they can be handed over here. The
    // closures capture the fixture and read its fields at the moment of each call.
    MonitorCoverTest() {
        CoverSystem system;
        system.scheduler = scheduler;
        system.clock = scheduler->clock();
        system.physicalDisplays = [this] { return monitors; };
        system.screens = [this] {
            std::vector<CoverSystem::Screen> out;
            // The left edge is the id times 2000, so a test can tell from a panel's origin which
            // display it is on: 1 at 2000, 2 at 4000, 100 at 200000.
            for (const auto id : screens)
                out.push_back({id, Rect{{double(id) * 2000, 0}, {1920, 1080}}});
            return out;
        };
        system.isLocked = [this] { return locked; };
        system.settings = settings;
        system.gamma = gamma;
        system.makePanel = [this](CoverPanelRequest request) -> std::unique_ptr<CoverPanelHandle> {
            auto record = std::make_shared<PanelRecord>();
            record->request = std::move(request);
            // The index in this list is the order of asking, across all remakes.
            panels.push_back(record);
            return std::make_unique<RecordedPanel>(record);
        };
        // A count, so that a second start without a stop would show as 2.
        system.startObserving = [this](std::shared_ptr<WindowHomes>) { ++observing; };
        system.stopObserving = [this] { --observing; };
        cover = MonitorCover::make(std::move(system));
    }
    ~MonitorCoverTest() override { std::filesystem::remove_all(folder); }

    // Runs what is pending without moving time, then expects the task to be finished; a task that
    // waits for a later time fails here.
    void run(QCoro::Task<void> task) {
        scheduler->runPending();
        ASSERT_TRUE(task.isReady());
    }
    // Covers with display 100 as the device's, and counts presses of the disconnect button.
    void coverWith(const std::string& message) {
        run(cover->cover(100, message, nullptr, [this] { ++disconnects; }));
    }
    // The panels not yet ordered out, in the order they were asked for.
    std::vector<std::shared_ptr<PanelRecord>> onShow() const {
        std::vector<std::shared_ptr<PanelRecord>> out;
        for (const auto& panel : panels)
            if (!panel->orderedOut)
                out.push_back(panel);
        return out;
    }

    // Named after the process and the test, so tests running side by side don't share a record. It
    // must stay declared before gamma, whose initialiser uses it.
    std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("orvanta-cover-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        return path;
    }();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // The standard scene plus display 2, which gives gamma a colour table to take from it.
    std::shared_ptr<SimDesktop> sim = [] {
        SimScene scene = SimScene::standard();
        scene.displays.push_back({.id = 2, .bounds = {{1920, 0}, {1920, 1080}}});
        return SimDesktop::make(scene);
    }();
    std::shared_ptr<MonitorGamma> gamma =
        std::make_shared<MonitorGamma>(sim, folder / MonitorGamma::fileName);
    std::shared_ptr<CoverSettings> settings =
        std::make_shared<CoverSettings>(std::make_shared<CoverSettings::MemoryStore>());
    std::vector<DisplayID> monitors{1, 2};
    // Display 100 is a screen but not among the monitors, so it gets no cover.
    std::vector<DisplayID> screens{1, 2, 100};
    bool locked = false;
    int observing = 0;
    int disconnects = 0;
    std::vector<std::shared_ptr<PanelRecord>> panels;
    std::shared_ptr<MonitorCover> cover;
    Log::Capture log;
};

TEST_F(MonitorCoverTest, CoversEveryMonitorOnceAndRemakesThemOnlyForNewTexts) {
    coverWith("This computer is in use from iPad.");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "host: covered monitor(s) [1, 2] — their windows stay, on demand"});
    ASSERT_EQ(panels.size(), 2u);
    // Display 2 starts at 2 × 2000 = 4000.
    EXPECT_EQ(panels[1]->request.screen, (Rect{{4000, 0}, {1920, 1080}}));
    EXPECT_EQ(panels[0]->request.inUseLine, "This computer is in use from iPad.");
    EXPECT_EQ(panels[0]->request.buttonTitle, "Disconnect");
    EXPECT_EQ(observing, 1);

    coverWith("This computer is in use from iPad.");
    EXPECT_EQ(panels.size(), 2u);
    EXPECT_EQ(observing, 1) << "observers are installed at the first cover only";

    coverWith("This computer is in use from Pixel.");
    EXPECT_EQ(panels.size(), 4u);
    EXPECT_EQ(onShow().size(), 2u);
    EXPECT_EQ(onShow()[0]->request.inUseLine, "This computer is in use from Pixel.");

    // Held for the lock, the same message still remakes them: the button changed.
    cover->holdForLock([] {});
    ASSERT_EQ(onShow().size(), 2u);
    EXPECT_EQ(onShow()[0]->request.inUseLine, "Locking…");
    EXPECT_EQ(onShow()[0]->request.buttonTitle, "Lock This Computer");
    coverWith("This computer is in use from Pixel.");
    EXPECT_EQ(onShow()[0]->request.buttonTitle, "Disconnect");
    // Four makings of two panels: the first cover, the new text, the hold for the lock, and the
    // cover after it.
    EXPECT_EQ(panels.size(), 8u);
}

TEST_F(MonitorCoverTest, TheButtonRunsWhateverActionHoldsAtThePress) {
    coverWith("in use");
    // Pressing the button means calling the closure the panel was given.
    panels[0]->request.disconnect();
    EXPECT_EQ(disconnects, 1);
    int locks = 0;
    cover->holdForLock([&] { ++locks; });
    onShow()[1]->request.disconnect();
    EXPECT_EQ(locks, 1);
    // A panel made before the hold runs the new action too.
    panels[0]->request.disconnect();
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(MonitorCoverTest, AMonitorWithoutAScreenIsRetriedFourTimesPerTrigger) {
    screens = {1};
    coverWith("in use");
    // Long enough for the retries to run out: the first pass covers monitor 1, and four more find
    // nothing new to cover and log an empty list.
    scheduler->advance(10);
    EXPECT_EQ(log.count("host: covered monitor(s) [1] — their windows stay, on demand"), 1u);
    EXPECT_EQ(log.count("host: covered monitor(s) [] — their windows stay, on demand"), 4u);

    // Plugged in and announced: covered; unplugged: its cover goes at the next pass.
    screens = {1, 2};
    // The change is handled when the scheduler runs, hence the runPending after it.
    cover->screensChanged();
    scheduler->runPending();
    EXPECT_EQ(log.count("host: covered monitor(s) [2] — their windows stay, on demand"), 1u);
    monitors = {1};
    cover->screensChanged();
    scheduler->runPending();
    ASSERT_EQ(onShow().size(), 1u);
    // Monitor 1 is left, at 1 × 2000.
    EXPECT_EQ(onShow()[0]->request.screen.origin.x, 2000);
}

TEST_F(MonitorCoverTest, HighlightsRotateOnlyWhileSwitchedOnAndStopWithTheCovers) {
    coverWith("in use");
    // The first highlight shows with the cover itself, before any time passes.
    EXPECT_EQ(panels[0]->highlights, std::vector<int>{0});
    scheduler->advance(6);
    EXPECT_EQ(panels[0]->highlights, (std::vector<int>{0, 1}));
    settings->setHighlights(false); // remakes the covers, at the same index
    ASSERT_EQ(onShow().size(), 2u);
    EXPECT_EQ(onShow()[0]->highlights, std::vector<int>{1});
    // Twice the time that brought the last change, and nothing moves.
    scheduler->advance(12);
    EXPECT_EQ(onShow()[0]->highlights, std::vector<int>{1});
    settings->setHighlights(true);
    scheduler->advance(6);
    // Index 2 follows 1: the time spent switched off skips no highlight.
    EXPECT_EQ(onShow()[0]->highlights, (std::vector<int>{1, 2}));

    run(cover->uncover(false));
    EXPECT_TRUE(onShow().empty());
    // Taken after the covers are off, so any later growth would mean a rotation still running.
    const auto shown = panels.back()->highlights.size();
    scheduler->advance(30);
    EXPECT_EQ(panels.back()->highlights.size(), shown);
}

TEST_F(MonitorCoverTest, CoversComeOffAfterALockEvenWhenTheMacUnlockedMeanwhile) {
    coverWith("in use");
    locked = true;
    // True says the covers come off after a lock; with the computer still locked, the line about
    // unlocking must stay out of the log.
    run(cover->uncover(true));
    EXPECT_FALSE(log.contains("unlocked meanwhile"));
    coverWith("in use"); // virtual still set: the pass covers again
    locked = false;
    run(cover->uncover(true));
    EXPECT_TRUE(log.contains("host: the covers off — the Mac unlocked meanwhile"));
    EXPECT_TRUE(onShow().empty());
}

TEST_F(MonitorCoverTest, StoppingGatheringWaitsForTheQueuedMovesAndLightsTheMonitors) {
    run(cover->stopGathering()); // nothing covered: nothing happens
    EXPECT_EQ(observing, 0);

    coverWith("in use");
    bool moved = false;
    // A queued move of 1 s, which the stop has to wait for.
    auto move = cover->inLane([&]() -> QCoro::Task<bool> {
        co_await scheduler->sleep(1.0);
        moved = true;
        co_return true;
    });
    // A dark step of 5 s outside the lane; the stop lights its monitor without waiting for the
    // step to end.
    auto dark = cover->dimmed(2, [&]() -> QCoro::Task<bool> {
        co_await scheduler->sleep(5.0);
        co_return true;
    });
    EXPECT_TRUE(gamma->savedTables().contains(2));
    auto stop = cover->stopGathering();
    scheduler->advance(0.5);
    EXPECT_FALSE(stop.isReady());
    // Now at 1.1 s: the move ended at 1.0 and the stop with it, while the dark step has 3.9 s to
    // go.
    scheduler->advance(0.6);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(stop.isReady());
    EXPECT_EQ(observing, 0);
    EXPECT_EQ(cover->virtualDisplay, 0u);
    EXPECT_TRUE(gamma->savedTables().empty());
    EXPECT_TRUE(log.contains("host: 1 monitor(s) back from dark (the way out)"));
    EXPECT_EQ(sim->read(2), ColorTable::ramp(256));
    // Covers stay until uncovered.
    EXPECT_EQ(onShow().size(), 2u);
    // Lets the dark step run out, showing that it still completes after its monitor was lit early.
    scheduler->advance(5);
    EXPECT_TRUE(dark.isReady());
}

TEST_F(MonitorCoverTest, PutBackPanelsCountDownAndLingerAfterClosing) {
    cover->showPutBack(3);
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_TRUE(panels[0]->request.countdown);
    EXPECT_EQ(panels[0]->request.inUseLine, "Putting your windows back…");
    // Three windows start the count at 6, with no progress yet.
    EXPECT_EQ(panels[0]->countdowns.back(), std::make_tuple(6, true, 0.0));
    EXPECT_TRUE(cover->isCovered(2));

    cover->shields->countdown.moveStarted(scheduler->clock()->uptime());
    scheduler->advance(1.0);
    // One window landed after 1 s and two skipped make up all three, so the count reaches 0 and
    // the progress 1.
    cover->shields->countdown.windowLanded(scheduler->clock()->uptime());
    cover->putBackSkipped();
    cover->putBackSkipped();
    EXPECT_EQ(panels[0]->countdowns.back(), std::make_tuple(0, true, 1.0));

    cover->liftPutBack();
    // The shields are gone at once, so the monitors no longer count as shielded, but their panels
    // stay up a moment longer and are ordered out within 0.5 s.
    EXPECT_FALSE(cover->shields);
    EXPECT_FALSE(panels[0]->orderedOut);
    scheduler->advance(0.5);
    EXPECT_TRUE(panels[0]->orderedOut);
    EXPECT_TRUE(panels[1]->orderedOut);
}

} // namespace
} // namespace orvanta

namespace orvanta {
namespace {

TEST_F(MonitorCoverTest, TheHostsOwnWindowBecomingKeyOnACoveredMonitorComesToTheDevice) {
    const auto visible = [](DisplayID display) -> std::optional<Rect> {
        if (display != 100)
            return std::nullopt;
        return Rect{{200000, 25}, {1000, 700}};
    };
    const Rect small{{10, 10}, {400, 300}};
    EXPECT_FALSE(cover->ownWindowBecameKey(small, 1, visible)) << "not covering";
    coverWith("in use");
    // Centred in the visible frame: x is 200000 + 1000 / 2 - 400 / 2 = 200300 and y is 25 + 700 /
    // 2 - 300 / 2 = 225. In the next check the width of 1600 is cut to 1000 first.
    EXPECT_EQ(cover->ownWindowBecameKey(small, 1, visible), (Rect{{200300, 225}, {400, 300}}));
    // No larger than the device's visible frame.
    EXPECT_EQ(cover->ownWindowBecameKey(Rect{{10, 10}, {1600, 500}}, 2, visible),
              (Rect{{200000, 125}, {1000, 500}}));
    // On no screen, on the device's display, or the device's display not a screen: left alone.
    EXPECT_FALSE(cover->ownWindowBecameKey(small, std::nullopt, visible));
    EXPECT_FALSE(cover->ownWindowBecameKey(small, 100, visible));
    EXPECT_FALSE(cover->ownWindowBecameKey(
        small, 1, [](DisplayID) -> std::optional<Rect> { return std::nullopt; }));
}

} // namespace
} // namespace orvanta
