/*
 * Drives X11DisplayServer directly and compares its answers with what xrandr and xdpyinfo, run as
 * separate processes, say about the same X server. A virtual display goes through three steps: it
 * is made, gets its settings, which is when it becomes a monitor, and is released. Two tests add a
 * record file, through which a later start learns what an earlier run left behind. Tests that
 * change modes or the framebuffer's size skip unless the session names a server able to do so.
 */
#include "platform/x11/X11DisplayServer.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/TestFolder.h"
#include "platform/x11/X11ChangeRecord.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace orvanta {
namespace {

// These run under tools/x11-session, which names a private X server in DISPLAY.
std::string shell(const std::string& command) {
    std::string output;
    // Errors are merged into the output, so a failing tool shows up in the text that the checks
    // print. The exit status is not passed on, and a pipe that cannot be opened gives an empty
    // string.
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// An unset variable counts as a server that cannot grow, so the tests depending on it skip.
bool canGrow() {
    const char* server = std::getenv("ORVANTA_X11_SERVER");
    return server != nullptr && std::string(server) == "xorg";
}

std::string screenSize() {
    const auto text = shell("xdpyinfo");
    const auto at = text.find("dimensions:");
    if (at == std::string::npos)
        return "";
    // 11 is the length of "dimensions:". The spaces after it are skipped and the text up to the
    // next space is taken, such as "1920x1080".
    const auto start = text.find_first_not_of(' ', at + 11);
    return text.substr(start, text.find(' ', start) - start);
}

VirtualDisplayDescriptor descriptor() {
    VirtualDisplayDescriptor d;
    d.name = "Orvanta Virtual Display";
    // The limits are in pixels, not points: a HiDPI width of 2100 needs 4200 pixels and is over
    // this one.
    d.maxPixelsWide = 4096;
    d.maxPixelsHigh = 4096;
    d.vendorID = 0x4f52;
    return d;
}

// Width and height are in points, and the display has twice as many pixels each way: 1180x820
// becomes 2360x1640.
VirtualDisplaySettings hiDPI(std::uint32_t width, std::uint32_t height) {
    return VirtualDisplaySettings{true, {{width, height, 60}}};
}

class X11DisplayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        server = X11DisplayServer::open("", [this] { ++changes; });
        ASSERT_NE(server, nullptr);
    }

    // Atomic because the callback may run on another thread than the test. It is declared before
    // the server so that it is destroyed after it and outlives the callback's owner.
    std::atomic<int> changes = 0;
    std::shared_ptr<X11DisplayServer> server;
};

TEST_F(X11DisplayServerTest, TheMonitorsAreTheDisplaysAndTheirChangesAreSeen) {
    const auto online = server->onlineDisplays();
    ASSERT_TRUE(online);
    ASSERT_EQ(online->size(), 1u);
    const auto facts = server->display(online->front());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pixelWidth, 1920u);
    EXPECT_EQ(facts->pixelHeight, 1080u);
    EXPECT_EQ(facts->bounds, (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_TRUE(facts->hasMode);
    EXPECT_FALSE(facts->asleep);
    EXPECT_EQ(server->mainDisplay(), facts->id);
    EXPECT_FALSE(server->display(12345));

    // Another client's monitor raises no event: it is seen within a few seconds all the same.
    const auto count = [this] { return server->onlineDisplays().value_or(std::vector<DisplayID>{}).size(); };
    // Polls until the expected count is reached or the time is up, then returns a fresh count. On
    // a timeout the failed check thus shows the number really seen.
    const auto within = [&](std::size_t expected) {
        const auto until = std::chrono::steady_clock::now() + testing::scaledMs(5);
        while (count() != expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return count();
    };
    // Taken before the monitor is added, so a higher value later proves that the callback ran, not
    // merely that a query found the change.
    const int before = changes;
    shell("xrandr --setmonitor Side 800/211x600/158+0+0 none");
    EXPECT_EQ(within(2), 2u);
    EXPECT_GT(changes, before);
    shell("xrandr --delmonitor Side");
    EXPECT_EQ(within(1), 1u);

    // The same while the connection's thread is asked for work many times a second, as it is
    // during a session.
    std::atomic<bool> busy = true;
    // Until this thread is joined, the checks must be EXPECT and not ASSERT: an early return would
    // destroy a joinable thread and end the process. The flag has to be cleared before the join,
    // or the join would not return.
    std::thread asker([&] {
        while (busy) {
            server->sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    shell("xrandr --setmonitor Side 800/211x600/158+0+0 none");
    EXPECT_EQ(within(2), 2u);
    shell("xrandr --delmonitor Side");
    EXPECT_EQ(within(1), 1u);
    busy = false;
    asker.join();
}

TEST_F(X11DisplayServerTest, ANewModeIsSeenFromRandRsEvent) {
    if (!canGrow())
        GTEST_SKIP() << "this X server has one mode";
    const auto id = server->mainDisplay();
    shell("xrandr --output DUMMY0 --mode 1280x1024");
    // There is no polling here: one sync has to be enough for the mode change to be visible. The
    // id was taken before the change and must still name the same monitor.
    server->sync();
    const auto facts = server->display(id);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pixelWidth, 1280u);
    EXPECT_EQ(facts->bounds, (Rect{{0, 0}, {1280, 1024}}));
}

TEST_F(X11DisplayServerTest, AVirtualDisplayGrowsTheFramebufferAndGivesItBack) {
    if (!canGrow())
        GTEST_SKIP() << "this X server cannot grow its framebuffer";
    ASSERT_TRUE(server->virtualDisplaysPresent());
    const auto id = server->makeVirtualDisplay(descriptor());
    ASSERT_TRUE(id);
    // Made but without settings it is not a monitor yet.
    EXPECT_EQ(server->onlineDisplays()->size(), 1u);
    EXPECT_FALSE(server->display(*id));

    ASSERT_TRUE(server->applyVirtualSettings(*id, hiDPI(1180, 820)));
    // At a tablet's 220 dots per inch, not the desktop's 96 or twice it.
    EXPECT_NE(shell("xrandr --listmonitors").find("Orvanta Virtual Display 2360/272x1640/189"),
              std::string::npos)
        << shell("xrandr --listmonitors");
    // The new display stands to the right of the first one: 1920 + 2360 = 4280 wide, and as high
    // as the taller of the two, 1640.
    EXPECT_EQ(screenSize(), "4280x1640");
    // On a free output of the dummy driver, which shows a mode of the display's size there.
    EXPECT_NE(shell("xrandr").find("DUMMY1 connected 2360x1640+1920+0"), std::string::npos)
        << shell("xrandr");
    auto facts = server->display(*id);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pixelWidth, 2360u);
    EXPECT_EQ(facts->pixelHeight, 1640u);
    // The origin is 1920, the width of the unscaled monitor beside it, while the size is in
    // points, half the pixels.
    EXPECT_EQ(facts->bounds, (Rect{{1920, 0}, {1180, 820}}));
    EXPECT_EQ(facts->vendor, 0x4f52u);
    EXPECT_TRUE(facts->hasMode);
    EXPECT_FALSE(facts->main);
    EXPECT_EQ(server->onlineDisplays()->size(), 2u);

    // A new shape re-modes the same display in place.
    ASSERT_TRUE(server->applyVirtualSettings(*id, hiDPI(1024, 768)));
    // 1920 + 2 * 1024 = 3968 wide and 2 * 768 = 1536 high, so the framebuffer shrinks along with
    // the display.
    EXPECT_EQ(screenSize(), "3968x1536");
    facts = server->display(*id);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pixelWidth, 2048u);
    EXPECT_EQ(facts->bounds, (Rect{{1920, 0}, {1024, 768}}));

    server->releaseVirtualDisplay(*id);
    EXPECT_EQ(shell("xrandr --listmonitors").find("Orvanta Virtual Display"), std::string::npos);
    EXPECT_EQ(screenSize(), "1920x1080");
    // The output is off (the same one took the new shape) and its modes are gone again.
    const auto outputs = shell("xrandr --verbose");
    // A line with no geometry between "connected" and the bracket means that the output shows
    // nothing.
    EXPECT_NE(outputs.find("DUMMY1 connected (normal)"), std::string::npos) << outputs;
    EXPECT_NE(outputs.find("DUMMY2 disconnected (normal)"), std::string::npos) << outputs;
    EXPECT_EQ(outputs.find("Orvanta"), std::string::npos) << outputs;
    EXPECT_FALSE(server->display(*id));
    EXPECT_EQ(server->onlineDisplays()->size(), 1u);
}

TEST_F(X11DisplayServerTest, WhatAKilledRunLeftIsUndoneAtTheNextStartAndNothingElse) {
    if (!canGrow())
        GTEST_SKIP() << "this X server cannot grow its framebuffer";
    const testing::TestFolder folder;
    // The test does not create the inner folder, so writing the record has to cope with its
    // absence.
    const auto record = folder.path() / "Orvanta Host" / "x11-changes.json";
    {
        const auto killed = X11DisplayServer::open("", {}, record);
        ASSERT_NE(killed, nullptr);
        const auto id = killed->makeVirtualDisplay(descriptor());
        ASSERT_TRUE(id);
        ASSERT_TRUE(killed->applyVirtualSettings(*id, hiDPI(800, 600)));
        // 1920 + 2 * 800 = 3520 wide, and 2 * 600 = 1200 high. These are asserted so that the
        // later checks are known to start from a changed screen.
        ASSERT_EQ(screenSize(), "3520x1200");
        ASSERT_NE(shell("xrandr").find("DUMMY1 connected 1600x1200+1920+0"), std::string::npos);
        // It ends without giving anything back, as a run that is killed does.
    }
    // The record may be read and written by its owner and by nobody else.
    EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    // Another program's monitor and mode, made meanwhile.
    shell("xrandr --setmonitor Side 800/211x600/158+0+0 none");
    shell("xrandr --newmode 'Theirs 1000x800' 60 1000 1048 1080 1160 800 803 806 810");

    // The capture has to exist before the server is opened, since the clean-up and its log line
    // happen during opening.
    Log::Capture log;
    const auto next = X11DisplayServer::open("", {}, record);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(log.count("x11: a virtual display left by an earlier run removed"), 1u);
    // The other program's monitor lies within the first 800x600 pixels, so it does not stop the
    // framebuffer from going back to its old size.
    EXPECT_EQ(screenSize(), "1920x1080");
    const auto monitors = shell("xrandr --listmonitors");
    EXPECT_EQ(monitors.find("Orvanta"), std::string::npos) << monitors;
    EXPECT_NE(monitors.find("Side"), std::string::npos) << monitors;
    const auto outputs = shell("xrandr --verbose");
    EXPECT_EQ(outputs.find("Orvanta"), std::string::npos) << outputs;
    EXPECT_NE(outputs.find("Theirs 1000x800"), std::string::npos) << outputs;
    // The two are the original monitor and Side.
    EXPECT_EQ(next->onlineDisplays()->size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(record));

    // The output it had is free for the next display.
    const auto id = next->makeVirtualDisplay(descriptor());
    ASSERT_TRUE(id);
    ASSERT_TRUE(next->applyVirtualSettings(*id, hiDPI(800, 600)));
    EXPECT_NE(shell("xrandr").find("DUMMY1 connected 1600x1200+1920+0"), std::string::npos)
        << shell("xrandr");
    next->releaseVirtualDisplay(*id);
    EXPECT_EQ(screenSize(), "1920x1080");
    // Once nothing is left to undo, the record disappears after an ordinary release as well.
    EXPECT_FALSE(std::filesystem::exists(record));
    shell("xrandr --delmonitor Side");
    shell("xrandr --rmmode 'Theirs 1000x800'");
}

TEST_F(X11DisplayServerTest, AMonitorOfOurNameThatAnotherProgramMadeIsLeftAlone) {
    if (!canGrow())
        GTEST_SKIP() << "this X server cannot grow its framebuffer";
    const testing::TestFolder folder;
    const auto record = folder.path() / "x11-changes.json";
    // Makes room for a 2360 pixel wide monitor at 1920. Its 312 mm differ from the 272 mm that our
    // own display of that size would get, so the listing tells the two apart.
    shell("xrandr --fb 4280x1640");
    shell("xrandr --setmonitor 'Orvanta Virtual Display' 2360/312x1640/217+1920+0 none");
    // A record of a monitor by that name elsewhere, which this one is not.
    std::map<std::string, X11Changes> earlier;
    // The record is keyed by the display's name, which SetUp has found to be set. Name and
    // position match the monitor just made, but 1600x1200 is not 2360x1640, so a match by name and
    // place must not be enough for removal.
    earlier[std::getenv("DISPLAY")].monitors = {{"Orvanta Virtual Display", 1920, 0, 1600, 1200}};
    std::filesystem::create_directories(record.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server reads it.
    std::ofstream(record) << X11ChangeRecord::encode(earlier);

    Log::Capture log;
    const auto started = X11DisplayServer::open("", {}, record);
    ASSERT_NE(started, nullptr);
    EXPECT_FALSE(log.contains("x11: a virtual display left by an earlier run removed"));
    EXPECT_EQ(started->onlineDisplays()->size(), 2u);

    // Making the display succeeds in spite of the taken name. The clash is met when the settings
    // would turn it into a monitor.
    const auto id = started->makeVirtualDisplay(descriptor());
    ASSERT_TRUE(id);
    EXPECT_FALSE(started->applyVirtualSettings(*id, hiDPI(800, 600)));
    EXPECT_TRUE(log.contains("x11: a monitor named \"Orvanta Virtual Display\" that another "
                             "program made is in the way — no virtual display"));
    EXPECT_NE(
        shell("xrandr --listmonitors").find("Orvanta Virtual Display 2360/312x1640/217+1920+0"),
        std::string::npos)
        << shell("xrandr --listmonitors");
    // The refusal must leave the framebuffer as the other program set it.
    EXPECT_EQ(screenSize(), "4280x1640");
    shell("xrandr --delmonitor 'Orvanta Virtual Display'");
    shell("xrandr --fb 1920x1080");
}

TEST_F(X11DisplayServerTest, ASizeTheServerCannotHoldIsRefusedAndChangesNothing) {
    if (!canGrow())
        GTEST_SKIP() << "this X server cannot grow its framebuffer";
    auto wide = descriptor();
    // Raised so that the display's own limit of 4096 does not refuse the 32000 pixels first. What
    // is tested is the server's limit, against 1920 + 32000 = 33920.
    wide.maxPixelsWide = 65535;
    const auto id = server->makeVirtualDisplay(wide);
    ASSERT_TRUE(id);
    // 1920 + 2 x 16000 pixels is past the framebuffer's largest width.
    EXPECT_FALSE(server->applyVirtualSettings(*id, hiDPI(16000, 800)));
    // Larger than the display was made for.
    const auto small = server->makeVirtualDisplay(descriptor());
    ASSERT_TRUE(small);
    // 2 * 2100 = 4200 pixels is more than the 4096 the display was made for, though the
    // framebuffer could hold it.
    EXPECT_FALSE(server->applyVirtualSettings(*small, hiDPI(2100, 800)));
    EXPECT_FALSE(server->applyVirtualSettings(12345, hiDPI(800, 600)));
    EXPECT_EQ(screenSize(), "1920x1080");
    EXPECT_EQ(server->onlineDisplays()->size(), 1u);
    // Refused as a re-mode, the display stays as it was.
    ASSERT_TRUE(server->applyVirtualSettings(*id, hiDPI(800, 600)));
    EXPECT_FALSE(server->applyVirtualSettings(*id, hiDPI(16000, 800)));
    EXPECT_EQ(screenSize(), "3520x1200");
    // Asserted first because the next line dereferences the answer.
    ASSERT_TRUE(server->display(*id));
    EXPECT_EQ(server->display(*id)->pixelWidth, 1600u);
    EXPECT_NE(shell("xrandr").find("DUMMY1 connected 1600x1200+1920+0"), std::string::npos);
    server->releaseVirtualDisplay(*id);
    // This display was never given accepted settings, and releasing it must leave the screen at
    // its original size too.
    server->releaseVirtualDisplay(*small);
    EXPECT_EQ(screenSize(), "1920x1080");
}

// Uses no fixture, so it also runs where DISPLAY is unset. It needs a suite name of its own
// because GoogleTest does not allow TEST and TEST_F in the same suite.
TEST(X11DisplayServer, NoServerAnswersOnADisplayNobodyServes) {
    EXPECT_EQ(X11DisplayServer::open(":4999"), nullptr);
}

} // namespace
} // namespace orvanta
