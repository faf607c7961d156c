/*
 * Checks how a RunningApps::Catalog lists, draws, activates and reports on the apps of a simulated
 * desktop. A test puts SimApp and SimWindow values into the SimDesktop and then asks the catalog,
 * which holds that same desktop, so a change to the scene shows in a later call. The desktop takes
 * its time from the fake scheduler, so delayed work such as an activation lands when a test
 * advances it. Refusals and late failures are read from the captured log.
 */
#include "OrvantaHostCore/environment/RunningApps.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <QImage>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Given to the catalog as its own pid; the listing test expects an app with this pid to be left
// out, even with the frontmost window.
constexpr Pid self = 100;

// The icon is two opaque red pixels side by side, four bytes each, so a drawn icon can be
// recognised by its colour.
SimApp app(Pid pid, std::optional<std::string> name, std::optional<std::string> bundle = {}) {
    SimApp made;
    made.pid = pid;
    made.name = std::move(name);
    made.bundleID = std::move(bundle);
    made.icon = Image{2, 1, {255, 0, 0, 255, 255, 0, 0, 255}};
    return made;
}

// The defaults make a window that counts: layer 0 and on screen. Tests pass layer 3 for one that
// must not count.
SimWindow window(WindowNumber number, Pid pid, std::int64_t layer = 0, bool onScreen = true) {
    return SimWindow{.number = number,
                     .pid = pid,
                     .bounds = {{0, 0}, {100, 100}},
                     .layer = layer,
                     .onScreen = onScreen};
}

class RunningAppsTest : public ::testing::Test {
protected:
    RunningAppsTest() {
        sim->bind({[this] { return fake.scheduler->now(); },
                   [this](double seconds, std::function<void()> work) {
                       fake.scheduler->after(seconds, std::move(work));
                   }});
    }

    std::vector<Pid> listed() {
        std::vector<Pid> pids;
        for (const auto& entry : apps.list())
            pids.push_back(entry.pid);
        return pids;
    }

    test::FakeEnvironment fake;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    // Built from sim, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    RunningApps::Catalog apps{sim, sim, self};
    Log::Capture log;
};

TEST_F(RunningAppsTest, ListsAppsWithAWindowInFrontFirstThenByName) {
    for (const auto& a : {app(1, "Zed"), app(2, "Mail"), app(3, "Notes"), app(4, std::nullopt),
                          app(5, "Alpha"), app(self, "Orvanta Host"), app(7, "Beta")}) {
        sim->putApp(a);
    }
    // Its window 80 goes in front of Mail's, yet the app must not be listed because it is not a
    // regular one.
    auto helper = app(8, "Helper");
    helper.regular = false;
    sim->putApp(helper);
    // Put in from back to front: each new window goes in front.
    for (const auto& w : {window(70, 7, 0, false), window(50, 5, 3), window(11, 1), window(30, 3),
                          window(12, 1), window(20, 2), window(80, 8), window(60, self)}) {
        sim->putWindow(w);
    }
    // Mail, Zed, Notes by their windows; then the rest by name, the nameless first.
    EXPECT_EQ(listed(), (std::vector<Pid>{2, 1, 3, 4, 5, 7}));
    const auto entries = apps.list();
    // The nameless app is shown as "App" but not sorted by that: "Alpha" would come before "App",
    // yet pid 4 stands ahead of pid 5.
    EXPECT_EQ(entries[3].name, "App");
    EXPECT_EQ(entries[0].name, "Mail");
}

TEST_F(RunningAppsTest, IconsAreDrawnOncePerAppAsPNGsOf128Pixels) {
    sim->putApp(app(1, "Mail", "com.example.Mail"));
    sim->putApp(app(2, "Tool"));
    auto plain = app(3, "Plain");
    plain.icon.reset();
    sim->putApp(plain);
    const auto first = apps.list();
    // One read for each of the three apps. None has a window, so the order is by name: Mail,
    // Plain, Tool, which makes first[1] the app without an icon.
    const auto reads = sim->iconReads();
    EXPECT_EQ(reads, 3u);
    ASSERT_TRUE(first[0].iconPNG);
    const auto image = QImage::fromData(first[0].iconPNG->data(),
                                        static_cast<int>(first[0].iconPNG->size()), "PNG");
    EXPECT_EQ(image.width(), 128);
    EXPECT_EQ(image.height(), 128);
    // The source is twice as wide as high. Row 64 is the middle of the square, so it is red
    // whether the picture is stretched or centred with empty bands.
    EXPECT_EQ(QColor(image.pixel(0, 64)), QColor(255, 0, 0));
    ASSERT_EQ(first[1].name, "Plain");
    EXPECT_FALSE(first[1].iconPNG);

    // A second listing draws nothing: only the app without an icon is asked again.
    const auto second = apps.list();
    EXPECT_EQ(sim->iconReads(), reads + 1);
    EXPECT_EQ(second, first);
    // The icon stays the first one, even when the app changes its own.
    auto changed = app(1, "Mail", "com.example.Mail");
    changed.icon = Image{1, 1, {0, 255, 0, 255}};
    sim->putApp(changed);
    EXPECT_EQ(apps.list()[0].iconPNG, first[0].iconPNG);
}

TEST_F(RunningAppsTest, AnIconThatCannotBeDrawnIsNone) {
    // Four pixels need 16 bytes and three are given. The 1 by 1 image below has exactly the four
    // bytes it needs.
    EXPECT_FALSE(RunningApps::Catalog::iconPNG(Image{2, 2, {1, 2, 3}}));
    EXPECT_FALSE(RunningApps::Catalog::iconPNG(Image{0, 0, {}}));
    EXPECT_TRUE(RunningApps::Catalog::iconPNG(Image{1, 1, {1, 2, 3, 4}}));
}

TEST_F(RunningAppsTest, ActivatesOnlyARunningRegularApp) {
    sim->putApp(app(1, "Mail"));
    auto helper = app(2, "Helper");
    helper.regular = false;
    sim->putApp(helper);
    auto stray = app(3, "Stray");
    stray.launchable = false;
    sim->putApp(stray);
    auto busy = app(4, "Busy");
    busy.openError = "it is busy";
    busy.hidden = true;
    sim->putApp(busy);

    // An unknown pid, an app that is not regular and one that is not launchable are refused with
    // the same log line.
    for (const Pid pid : {4242, 2, 3}) {
        EXPECT_FALSE(apps.activate(pid));
        EXPECT_TRUE(log.contains("host: app switch refused — pid " + std::to_string(pid) +
                                 " is not a running app"));
    }
    // The system takes a moment to activate an app.
    EXPECT_TRUE(apps.activate(1));
    fake.scheduler->advance(sim->scene().activationDelay);
    EXPECT_EQ(sim->frontmostApp(), 1);

    // True means only that the request was made. The app is unhidden at once, but the failure
    // arrives after the delay, as a log line, and Mail stays in front.
    EXPECT_TRUE(apps.activate(4));
    EXPECT_FALSE(sim->scene().apps[3].hidden);
    fake.scheduler->advance(sim->scene().activationDelay);
    EXPECT_TRUE(log.contains("host: activating Busy failed: it is busy"));
    EXPECT_EQ(sim->frontmostApp(), 1);
}

TEST_F(RunningAppsTest, TheFrontAppIsARegularOneWithWindowsOtherThanTheDesktop) {
    auto files = app(1, "Files");
    files.desktop = true;
    sim->putApp(files);
    sim->putApp(app(2, "Mail"));
    sim->putApp(app(3, "Empty"));
    auto helper = app(4, "Helper");
    helper.regular = false;
    sim->putApp(helper);
    for (const Pid pid : {1, 2, 4})
        sim->putWindow(window(static_cast<WindowNumber>(pid * 10), pid));
    // Pairs of the desktop's front app and the expected answer. App 1 has only the desktop's
    // window, 3 has none, 4 is not regular and 9 was never put in; only Mail qualifies.
    const std::pair<std::optional<Pid>, std::optional<Pid>> cases[] = {
        {1, std::nullopt},
        {2, 2},
        {3, std::nullopt},
        {4, std::nullopt},
        {std::nullopt, std::nullopt},
        {9, std::nullopt},
    };
    for (const auto& [front, answer] : cases) {
        sim->setFront(front);
        EXPECT_EQ(apps.frontApp(), answer) << front.value_or(0);
    }
}

TEST_F(RunningAppsTest, AnAppHasWindowsOnScreenOrNotButOnlyAtTheNormalLevel) {
    sim->putApp(app(1, "Mail"));
    sim->putApp(app(2, "Panel"));
    sim->putApp(app(3, "Elsewhere"));
    sim->putWindow(window(10, 1));
    sim->putWindow(window(20, 2, 3));
    sim->putWindow(window(30, 3, 0, false));
    EXPECT_TRUE(apps.hasWindows(1));
    EXPECT_FALSE(apps.hasWindows(2));
    EXPECT_TRUE(apps.hasWindows(3));
    EXPECT_FALSE(apps.hasWindows(4));
    // Mail's window is still there, but an unreadable list counts as no windows. The order then
    // falls back to names, which moves Elsewhere ahead of Mail.
    sim->setWindowListReadable(false);
    EXPECT_FALSE(apps.hasWindows(1));
    // An unreadable window list puts no app first.
    EXPECT_EQ(listed(), (std::vector<Pid>{3, 1, 2}));
}

} // namespace
} // namespace orvanta
