/*
 * Drives CoverWindows against a simulated desktop: windows are taken from the monitors onto the
 * device's display, shown on request, and put home again. The fixture answers the link's questions
 * from its own fields and records what the link is told, so a test changes a field, runs a task or
 * some simulated time, and then looks at window bounds, stored homes and log lines. The homes tie
 * the two directions together: a take writes one, and putHome works from it. The last test builds
 * its own small set-up to check the keys pressed for a change of Space.
 */
#include "OrvantaHostCore/testing/SimWindowsFixture.h"
#include "OrvantaKit/support/Log.h"

namespace orvanta {
namespace {

// The covers are up for the device's display 9 over monitors 1 and 2; Notes runs in front.
class CoverWindowsTest : public test::SimWindowsFixture {
protected:
    CoverWindowsTest() {
        sim->putApp(SimApp{501, "Notes"});
        sim->setFront(501);
        homes = std::make_shared<WindowHomes>("", std::nullopt, [] {});
        CoverLink link;
        link.virtualDisplay = [this] { return covering; };
        link.homes = [this] { return homes; };
        link.bringing = [this] { return bringing; };
        link.keptMinimized = [this](WindowNumber n) { return kept.count(n) > 0; };
        link.keepMinimized = [this](WindowNumber n) { kept.insert(n); };
        // Notes which display was darkened, then runs the work inside, so `dark` shows both that a
        // move was hidden and on which monitor.
        link.dimmed = [this](DisplayID d,
                             std::function<QCoro::Task<bool>()> work) -> QCoro::Task<bool> {
            dark.push_back(d);
            co_return co_await work();
        };
        link.physicalDisplays = [] { return std::vector<DisplayID>{1, 2}; };
        // As the desktop activates an app: a moment after it is asked.
        link.activateApp = [this](Pid pid) { sim->open(pid, nullptr); };
        link.frontApp = [this] { return sim->frontmostApp(); };
        link.moveEnded = [this](bool landed) { ended.push_back(landed); };
        link.bringRunning = [this] { return bringRun != nullptr; };
        link.startBring = [this](std::shared_ptr<QCoro::Task<bool>> task,
                                 std::function<void()> stop) {
            // The fixture owns the running bring: while this pointer is set, bringRunning answers
            // true and further requests are refused.
            bringRun = std::move(task);
            cancelBring = std::move(stop);
        };
        link.endBring = [this](const QCoro::Task<bool>* task) {
            // Compared by address, so a bring that ends late can't clear one that started after
            // it.
            if (bringRun.get() == task)
                bringRun.reset();
        };
        link.setBringing = [this](bool on) { bringing = on; };
        windows = CoverWindows::make(moves, link, self);
    }

    // Records what `busy` hears.
    std::function<void(bool)> busyInto(std::vector<bool>& heard) {
        return [&heard](bool on) { heard.push_back(on); };
    }

    SimWindow notes(WindowNumber number, Rect bounds, std::string title = "Shopping") {
        // On screen and in Space 1 unless a test changes the fields afterwards.
        return SimWindow{number, 501, std::move(title), bounds, 0, true, {1}};
    }
    bool take(WindowNumber number, bool wait = true, Pid pid = 501) {
        return result(windows->take(element(pid, number), "asked for by the device", wait));
    }
    bool putHome(const WindowHome& home) { return result(windows->putHome(home)); }

    // The display the covers are up for; 0 stands for none, and then nothing is taken or shown.
    DisplayID covering = device;
    bool bringing = false;
    std::shared_ptr<WindowHomes> homes;
    std::set<WindowNumber> kept;
    std::vector<DisplayID> dark;
    std::vector<bool> ended;
    std::shared_ptr<QCoro::Task<bool>> bringRun;
    std::function<void()> cancelBring;
    std::shared_ptr<CoverWindows> windows;
    Log::Capture log;
};

TEST_F(CoverWindowsTest, WindowsCascadeOntoTheDevicesDisplay) {
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    sim->putWindow(notes(41, {{2000, 100}, {1200, 900}}, "List"));
    EXPECT_TRUE(take(40));
    EXPECT_TRUE(take(41));
    // Display 9 spans 1180×820 from 3200,0, so the first place is 20 points in and 40 down.
    EXPECT_EQ(sim->window(40)->bounds, (Rect{{3220, 40}, {800, 600}}));
    // The second one step down and right, cut to what is left of the display.
    EXPECT_EQ(sim->window(41)->bounds, (Rect{{3244, 64}, {1116, 736}}));
    ASSERT_EQ(homes->gathered.size(), 2u);
    // The home keeps the full 1200×900 from before the cut, and monitor 2, so going home restores
    // the old size.
    EXPECT_EQ(homes->gathered[1], (WindowHome{41, {{2000, 100}, {1200, 900}}, 2, false, 1, 0}));
    EXPECT_EQ(log.count("host: Notes's window to the device's display (asked for by the device)"),
              2u);
    // Already on the device's display: left alone.
    EXPECT_FALSE(take(40));
    // A refused take does not count as a move.
    EXPECT_EQ(homes->gathered[0].moves, 1);
}

TEST_F(CoverWindowsTest, TheSixthTakeLeavesTheWindowOnItsMonitor) {
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    for (int take = 1; take <= 7; ++take) {
        // Puts the window back on its monitor before each round, as an app that insists on its
        // place would; without this the second take would be refused for being on the device's
        // display already.
        sim->moveWindow(40, Rect{{100, 100}, {800, 600}});
        // Rounds 1 to 5 succeed, 6 and 7 are refused. `this->` is needed because the loop variable
        // hides the method.
        EXPECT_EQ(this->take(40), take <= 5) << take;
    }
    // Two refusals, but a single line: giving up is logged once for the window.
    EXPECT_EQ(log.count("host: Notes keeps its window on a monitor"), 1u);
    EXPECT_EQ(sim->window(40)->bounds.origin, (Point{100, 100}));
}

TEST_F(CoverWindowsTest, AWindowToldOfTwiceAtOnceIsTakenOnce) {
    // A new app's window: opened, and its app come forward.
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    // Both calls are made before either result is waited for, so the second meets the first still
    // under way and answers false instead of moving the window a second time.
    auto opened = windows->take(element(501, 40), "opened by a new app", false);
    auto forward = windows->take(element(501, 40), "its app came forward", false);
    EXPECT_TRUE(result(std::move(opened)));
    EXPECT_FALSE(result(std::move(forward)));
    EXPECT_EQ(log.count("host: Notes's window to the device's display ("), 1u);
    EXPECT_EQ(homes->gathered.at(0).moves, 1);
    // Once that take ended, the window is taken again when it is back on a monitor.
    sim->moveWindow(40, Rect{{100, 100}, {800, 600}});
    EXPECT_TRUE(take(40));
}

TEST_F(CoverWindowsTest, NothingIsTakenOutsideACoveringOrFromTheDock) {
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    // A window marked as kept minimised is refused even while the covers are up.
    kept = {40};
    EXPECT_FALSE(take(40));
    kept.clear();
    covering = 0;
    EXPECT_FALSE(take(40));
    auto panel = notes(41, {{100, 100}, {800, 600}});
    panel.subrole = "AXFloatingWindow";
    sim->putWindow(panel);
    // The covering is back on, so only the panel's subrole can be the reason for this refusal.
    covering = device;
    EXPECT_FALSE(take(41));
    EXPECT_TRUE(homes->gathered.empty());
}

TEST_F(CoverWindowsTest, WindowsWithoutNumbersGetNumbersOfTheirOwn) {
    sim->setWindowNumbersKnown(false);
    // Same frame, same title: no number can be told.
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    sim->putWindow(notes(41, {{100, 100}, {800, 600}}));
    EXPECT_TRUE(take(40));
    sim->moveWindow(40, Rect{{100, 100}, {800, 600}});
    // The second take finds the made-up number again rather than making a new one, which is why
    // this home reaches two moves below.
    EXPECT_TRUE(take(40));
    // With 40 on the device's display, 41 would be the only window left with this frame and title
    // and could be told by them. The third window keeps the match ambiguous.
    sim->putWindow(notes(42, {{100, 100}, {800, 600}}));
    EXPECT_TRUE(take(41));
    ASSERT_EQ(homes->gathered.size(), 2u);
    // Made-up numbers count down from the top of the 32-bit range: 4294967295 first, then
    // 4294967294.
    EXPECT_EQ(homes->gathered[0].window, 4294967295u);
    EXPECT_EQ(homes->gathered[0].moves, 2);
    EXPECT_EQ(homes->gathered[1].window, 4294967294u);
    // Three takes but two lines: one for each window, not for each take.
    EXPECT_EQ(log.count("host: Notes's window has no WindowServer number — a restart can't put "
                        "it back"),
              2u);
}

TEST_F(CoverWindowsTest, AFullScreenWindowLeavesMovesAndReentersFullScreen) {
    auto full = notes(40, {{0, 0}, {1920, 1080}});
    full.fullScreen = true;
    // The frame the window falls back to when it leaves full screen, before it is moved across.
    full.windowedBounds = Rect{{100, 100}, {800, 600}};
    sim->putWindow(full);
    EXPECT_TRUE(take(40));
    EXPECT_TRUE(sim->window(40)->fullScreen);
    // Full screen again, so it fills all of display 9 instead of standing on a cascade place.
    EXPECT_EQ(sim->window(40)->bounds, (Rect{{3200, 0}, {1180, 820}}));
    // Only the monitor the window leaves is darkened, and once for the whole move.
    EXPECT_EQ(dark, (std::vector<DisplayID>{1}));
    EXPECT_TRUE(log.contains(
        "host: Notes's full-screen window to the device's display (asked for by the device) — "
        "left full screen true, on display 9 true, full screen again true, landed there true "
        "(round 1); ms: leaving 800 + pause 300, moving 0, entering 800 + pause 300"));
    // The mark for a window in the middle of its switch has to be gone afterwards.
    EXPECT_TRUE(windows->switching.empty());
    EXPECT_TRUE(homes->gathered.at(0).fullScreen);
}

TEST_F(CoverWindowsTest, AFullScreenWindowThatLandsElsewhereGetsASecondRound) {
    auto full = notes(40, {{0, 0}, {1920, 1080}});
    full.fullScreen = true;
    full.windowedBounds = Rect{{100, 100}, {800, 600}};
    full.fullScreenElsewhere = 2;
    sim->putWindow(full);
    // Its next full screen lands on monitor 2 instead of the device's display.
    EXPECT_TRUE(take(40));
    EXPECT_TRUE(log.contains("landed there false (round 1)"));
    // One take may need two rounds, and its answer is that of the last one.
    EXPECT_TRUE(log.contains("landed there true (round 2)"));
    EXPECT_EQ(sim->window(40)->bounds, (Rect{{3200, 0}, {1180, 820}}));
}

TEST_F(CoverWindowsTest, WindowsGoHomeOrStayOwed) {
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    ASSERT_TRUE(take(40));
    // A copy, so the test can use the same home again whatever happens to the stored list.
    const WindowHome home = homes->gathered.at(0);
    EXPECT_TRUE(putHome(home));
    EXPECT_EQ(sim->window(40)->bounds, home.frame);
    // moveEnded hears true when a window really landed.
    EXPECT_EQ(ended, (std::vector<bool>{true}));

    // An app that refuses the frame: still owed.
    ASSERT_TRUE(take(40));
    // `value()` gives a copy, so the change only takes effect once putWindow writes it back.
    auto refusing = sim->window(40).value();
    refusing.refusesFrames = true;
    sim->putWindow(refusing);
    EXPECT_FALSE(putHome(home));
    EXPECT_TRUE(log.contains("host: Notes's window didn't land on monitor 1: at 3220,40 800×600 on "
                             "display 9"));

    // A list that cannot be read is no proof the window is gone.
    sim->setWindowListReadable(false);
    // Forgets the element known from the take, so putHome has to look the window up and meets the
    // unreadable list.
    windows->elements.clear();
    EXPECT_FALSE(putHome(home));
    sim->setWindowListReadable(true);

    // Closed meanwhile: nothing to move, not owed.
    sim->removeWindow(40);
    // True means nothing is owed any more, while moveEnded hears false because no window landed:
    // the two answers differ on purpose here.
    EXPECT_TRUE(putHome(home));
    EXPECT_EQ(ended.back(), false);
}

TEST_F(CoverWindowsTest, AWindowOwedFromBeforeComesByItsWindowMenu) {
    // After a restart: no element known, the window where the system put it when the device's
    // display went, and the app leaves it out of its list.
    auto hidden = notes(40, {{2000, 100}, {800, 600}});
    hidden.accessible = false;
    sim->putWindow(hidden);
    sim->putWindow(notes(41, {{100, 100}, {400, 300}}, "Other"));
    // Puts another app in front, so Notes has no head start from being frontmost.
    sim->setFront(502);
    // No take came before this: the home is written by hand with 0 moves, as if read back after a
    // restart.
    const WindowHome home{40, {{100, 100}, {800, 600}}, 1, false, 0, 0};
    EXPECT_TRUE(putHome(home));
    EXPECT_EQ(sim->window(40)->bounds, home.frame);
    // The monitor the window stands on is darkened (x 2000 is on monitor 2), not monitor 1, where
    // it is going.
    EXPECT_EQ(dark, (std::vector<DisplayID>{2}));
}

TEST_F(CoverWindowsTest, AMinimisedTwinThatComesForwardGoesBackToTheDock) {
    auto hidden = notes(40, {{2000, 100}, {800, 600}});
    hidden.accessible = false;
    sim->putWindow(hidden);
    auto twin = notes(41, {{100, 100}, {800, 600}});
    twin.minimized = true;
    twin.onScreen = false;
    // The menu does not mark the twin as minimised, so its item can't be told from the wanted
    // window's by title or mark; only trying it shows which window comes.
    twin.unmarkedWhenMinimized = true;
    sim->putWindow(twin);
    const WindowHome home{40, {{100, 100}, {800, 600}}, 1, false, 0, 0};
    EXPECT_TRUE(putHome(home));
    EXPECT_TRUE(log.contains("host: a minimized window came forward — back in the Dock"));
    // The wrongly raised window is recorded as kept minimised, which also bars it from being taken
    // later. The search then goes on to the right one.
    EXPECT_EQ(kept, (std::set<WindowNumber>{41}));
    EXPECT_TRUE(sim->window(41)->minimized);
    EXPECT_EQ(sim->window(40)->bounds, home.frame);
}

TEST_F(CoverWindowsTest, AnOwedWindowWithoutAMenuItemStaysOwed) {
    auto hidden = notes(40, {{2000, 100}, {800, 600}}, "");
    hidden.accessible = false;
    sim->putWindow(hidden);
    // Neither the app's own window list nor its Window menu leads to this window, so putHome
    // answers false and the home stays owed.
    EXPECT_FALSE(putHome(WindowHome{40, {{100, 100}, {800, 600}}, 1, false, 0, 0}));
    EXPECT_TRUE(
        log.contains("host: Notes's window owed from before can't be reached — still owed"));
}

TEST_F(CoverWindowsTest, WindowsOpenedWhileCoveredAreTaken) {
    windows->startObserving();
    settle();
    sim->putApp(SimApp{502, "Preview"});
    sim->putWindow(SimWindow{50, 502, "Scan", {{2000, 100}, {800, 600}}, 0, true, {1}});
    run(0.1);
    // The new app and its new window are noticed separately, and either notice may win; the test
    // accepts both reasons but needs one of them.
    EXPECT_TRUE(
        log.contains("host: Preview's window to the device's display (opened by a new app)") ||
        log.contains("host: Preview's window to the device's display (moved or opened by "
                     "its app)"));
    EXPECT_EQ(sim->window(50)->bounds.origin, (Point{3220, 40}));

    // Dragged back onto a monitor: taken again, at the next look.
    const auto moves = homes->gathered.at(0).moves;
    sim->moveWindow(50, Rect{{300, 300}, {800, 600}});
    run(0.3);
    EXPECT_EQ(sim->window(50)->bounds.origin, (Point{3220, 40}));
    EXPECT_EQ(homes->gathered.at(0).moves, moves + 1);

    windows->stopObserving();
    // The same drag as before, now left alone: the retaking above hung on the observing.
    sim->moveWindow(50, Rect{{300, 300}, {800, 600}});
    run(0.3);
    EXPECT_EQ(sim->window(50)->bounds.origin, (Point{300, 300}));
}

TEST_F(CoverWindowsTest, AChosenWindowIsTakenOverAndRaisedOneBringAtATime) {
    sim->putWindow(notes(40, {{2000, 100}, {800, 600}}));
    sim->putApp(SimApp{502, "Preview"});
    sim->setFront(502);
    auto first = windows->show(40);
    // The task has already registered itself through startBring, before the test lets any time
    // pass.
    EXPECT_TRUE(bringRun);
    // A second request while the first runs is refused at once, as is the window in use.
    std::vector<bool> busy;
    windows->startBringInUse(true, busyInto(busy));
    // A refused request hears a lone false; one that runs hears true and then false.
    EXPECT_EQ(busy, (std::vector<bool>{false}));
    EXPECT_FALSE(result(windows->show(40)));

    runUntilReady(first);
    EXPECT_TRUE(log.contains("host: Notes's window shown — taken over, raised"));
    EXPECT_EQ(sim->window(40)->bounds.origin, (Point{3220, 40}));
    EXPECT_EQ(sim->frontmostApp(), 501);
    // endBring and setBringing have both been called by the time the task is ready, so the next
    // bring is free to start.
    EXPECT_FALSE(bringRun);
    EXPECT_FALSE(bringing);

    // Not a user's window, no device display, or the Mac locked: refused without a line.
    auto small = notes(41, {{100, 100}, {199, 150}});
    sim->putWindow(small);
    EXPECT_FALSE(result(windows->show(41)));
    covering = 0;
    EXPECT_FALSE(result(windows->show(40)));
    // The refusals add nothing: the two lines are those of the first, successful show.
    EXPECT_EQ(log.count("host: Notes's window"), 2u) << "the take and the show";
}

TEST_F(CoverWindowsTest, TheWindowInUseAndTheWindowsThatHadComeOverComeAgain) {
    sim->putWindow(notes(40, {{100, 100}, {800, 600}}));
    // Put last, so it stands in front of 40 and is the one that counts as in use.
    sim->putWindow(notes(41, {{2000, 100}, {800, 600}}, "List"));
    std::vector<bool> busy;
    windows->startBringInUse(true, busyInto(busy));
    run(3);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(homes->inUse, 41u) << "the front app's front window";
    EXPECT_EQ(sim->window(41)->bounds.origin, (Point{3220, 40}));
    EXPECT_TRUE(log.contains("host: the window in use over in "));
    EXPECT_FALSE(bringRun);

    // Regathered in order; none at all is only the end.
    busy.clear();
    windows->startRegather({40, 41}, busyInto(busy));
    run(6);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // 41 holds the first place at 3220,40, so 40 goes one step of 24 points further.
    EXPECT_EQ(sim->window(40)->bounds.origin, (Point{3244, 64}));
    busy.clear();
    windows->startRegather({}, busyInto(busy));
    run(0.1);
    EXPECT_EQ(busy, (std::vector<bool>{false}));

    // No window in use that still exists: nothing brought, no line.
    homes->inUse = 77;
    homes->kept.reset();
    // The line from the first bring would otherwise still match the check at the end.
    log.clear();
    busy.clear();
    windows->startBringInUse(false, busyInto(busy));
    run(0.1);
    EXPECT_EQ(busy, (std::vector<bool>{false}));
    EXPECT_FALSE(log.contains("host: the window in use"));
}

TEST_F(CoverWindowsTest, StoppingTheBringEndsItWithTheStepsTaken) {
    auto hidden = notes(40, {{2000, 100}, {800, 600}});
    // Off screen and in another Space, so showing it takes time and can be stopped halfway.
    hidden.onScreen = false;
    hidden.spaces = {7};
    sim->putWindow(hidden);
    auto showing = windows->show(40);
    run(0.2);
    ASSERT_TRUE(cancelBring);
    // The stop function that show handed to startBring. It only asks: the task still has to run on
    // to its end, where it logs the steps taken so far.
    cancelBring();
    runUntilReady(showing);
    EXPECT_TRUE(log.contains("host: Notes's window didn't show — "));
    EXPECT_FALSE(bringing);
}

TEST_F(CoverWindowsTest, AWindowMenuThatBringsTheWrongWindowsSaysWhatItTried) {
    // Out of reach: its app leaves it out, and its Window menu has no item of its title.
    auto hidden = notes(40, {{2000, 100}, {800, 600}}, "");
    hidden.accessible = false;
    sim->putWindow(hidden);
    const auto facts = ax->serverWindow(40).value();
    RunningApp app;
    app.pid = 501;
    app.name = "Notes";
    // Called directly, with a token nobody cancels, so the false can only come from the menu
    // search itself.
    EXPECT_FALSE(result(windows->bringByMenu(40, true, facts, app, device, CancelToken{})));
    EXPECT_TRUE(
        log.contains("host: Notes's window didn't come forward — 0 Window menu item(s), 0 tried"));
}

// The Space keys go the device's own way: the pointer onto the display, then Control and an
// arrow through the keyboard state.
TEST(CoverWindowsSpaceKeys, PressOnlyWhileTheShortcutIsOn) {
    auto sim = SimDesktop::make();
    auto scheduler = std::make_shared<ManualScheduler>();
    const auto ax = std::make_shared<WindowAX>(sim->services(), 400);
    const auto queue = std::make_shared<WindowsQueue>(scheduler, scheduler->clock());
    CoverLink link;
    link.virtualDisplay = [] { return DisplayID{1}; };
    const auto windows =
        CoverWindows::make(std::make_shared<WindowMoves>(ax, queue), std::move(link), 400);
    HostEnvironment e;
    std::vector<std::string> posted;
    e.input.pointer = [&](const std::string& kind, double x, double, Rect rect, int) {
        // The pointer's x is a fraction of the rect: half of the 1920-wide display gives 960,
        // which to_string prints with six decimals.
        posted.push_back(kind + " " + std::to_string(rect.minX() + rect.size.width * x));
    };
    e.input.physicalKey = [&](std::int64_t usage, bool down) {
        posted.push_back(std::to_string(usage) + (down ? " down" : " up"));
    };
    windows->bind(e);

    struct Case {
        std::optional<bool> left;
        std::int64_t step;
        // The hot key set here governs only steps to the left. Unset counts as on, so the first
        // case presses; switched off stops the step of -1 but not the step of 3 to the right.
        bool pressed;
    } cases[] = {{std::nullopt, -1, true}, {true, -2, true}, {false, -1, false}, {false, 3, true}};
    for (const auto& c : cases) {
        sim->setHotKey("79", c.left);
        posted.clear();
        EXPECT_EQ(windows->pressSpace(1, c.step), c.pressed);
        if (!c.pressed) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        // As a key usage 79 is the arrow for steps to the right; as the hot key's name above, it
        // belongs to steps to the left.
        const std::string arrow = c.step < 0 ? "80" : "79";
        // One press for each call, whatever the size of the step: -2 gives the same keys as -1.
        // Control goes down before the arrow and up after it.
        EXPECT_EQ(posted, (std::vector<std::string>{"move 960.000000", "224 down", arrow + " down",
                                                    arrow + " up", "224 up"}));
    }
}

} // namespace
} // namespace orvanta
