/*
 * Checks a device's requests for the window list and for one window to be shown. The fixture
 * replaces the environment's calls with scripted ones that take virtual time and note each read
 * and show, then makes the server anew with them. Tests send requests through the fake peer,
 * change the lock or session while a call is running, and compare what was sent, logged and
 * counted. A refused show leaves a log line but sends the device nothing.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaHostCore/testing/SessionFixture.h"
#include "OrvantaHostCore/windows/WindowHomes.h"

namespace orvanta {
namespace {

WindowList::Entry entry(WindowNumber id) {
    return WindowList::Entry{id, 501, "Notes", "Shopping", WindowList::Place::monitor, false};
}

// A session whose window list takes `readTakes` seconds to read and whose shows take a second.
class WindowRequests : public test::SessionFixture {
protected:
    WindowRequests() {
        auto& e = fake.environment;
        e.loginSession = "0a1b-boot 100003";
        // Asks the fixture each time, so a test can lock the Mac in the middle of a read.
        e.lockScreen.isLocked = [this] { return locked; };
        e.screens.windowList = [this]() -> QCoro::Task<std::vector<WindowList::Entry>> {
            // Counted before the wait, so a read whose result is later thrown away counts as well.
            ++reads;
            co_await fake.scheduler->sleep(readTakes);
            co_return std::vector<WindowList::Entry>{entry(40), entry(41)};
        };
        // Window 40 is the one number with an app; others, such as 12345, pass for windows that
        // don't exist.
        e.screens.windowApp = [](WindowNumber n) -> std::optional<std::string> {
            if (n == 40)
                return "Notes";
            return std::nullopt;
        };
        e.screens.show = [this](WindowNumber n) -> QCoro::Task<bool> {
            // Noted when asked for, whether or not the show then works.
            shows.push_back(n);
            co_await fake.scheduler->sleep(1);
            co_return showWorks;
        };
        // The environment is the server's from its making: make it again with these.
        server = HostSignalingServer::make(e, webrtc);
        server->start();
        // The replacement server has a device list of its own, so the fixture's devices are added
        // to it.
        for (auto* device : {&a, &b, &c})
            server->devices.add(device->publicKey(), device->name, DeviceKind::iPad,
                                e.clock->now());
    }
    // Compares whole strings, so "windows none" is not counted as "windows".
    std::size_t sent(const test::FakeHostPeer& peer, const std::string& call) const {
        return static_cast<std::size_t>(std::count(peer.calls.begin(), peer.calls.end(), call));
    }

    bool locked = false;
    bool showWorks = true;
    double readTakes = 0.5;
    int reads = 0;
    std::vector<WindowNumber> shows;
    Log::Capture log;
};

TEST_F(WindowRequests, RequestsDuringAReadShareOneMoreRead) {
    auto peer = connect(a);
    for (int i = 0; i < 3; ++i)
        peer->onWindowsRequest();
    // The first request starts a read that ends at 0.5 s. The other two arrive during it and share
    // one follow-up, done at 1.0 s: two reads and two lists for three requests.
    advance(2);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(sent(*peer, "windows"), 2u);
    EXPECT_EQ(log.count("host: the device's list — 2 window(s)"), 2u);
    EXPECT_FALSE(server->windowListRead);
}

TEST_F(WindowRequests, ALockedMacListsNothing) {
    auto peer = connect(a);
    locked = true;
    peer->onWindowsRequest();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(sent(*peer, "windows none"), 1u);

    // Locked by the time the read ends: the list read is not sent.
    locked = false;
    peer->onWindowsRequest();
    // The read is under way by now, so this reaches the second check of the lock, made before
    // sending.
    locked = true;
    advance(1);
    EXPECT_EQ(sent(*peer, "windows none"), 2u);
    EXPECT_EQ(sent(*peer, "windows"), 0u);
}

TEST_F(WindowRequests, AReadThatOutlivesItsSessionSendsNothingAndStalePeersAreNotHeard) {
    auto first = connect(a);
    first->onWindowsRequest();
    server->disconnect("host");
    pump();
    advance(1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(sent(*first, "windows"), 0u);

    // The test still holds the old peer, but its session is over, so neither request may start
    // anything.
    first->onWindowsRequest();
    first->onShowWindow(40);
    advance(2);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(shows.empty());
}

TEST_F(WindowRequests, AWindowThatCannotBeShownNowIsRefusedSilently) {
    auto peer = connect(a);
    const std::string refusal =
        "host: a window asked for now can't be shown — locked, the picture held, or no such window";
    const auto before = peer->calls.size();
    // No device display yet.
    peer->onShowWindow(40);
    // Each step from here clears the previous obstacle and sets another, so the four refusals have
    // four causes: no display, a held picture, the lock and an unknown window.
    server->virtualDisplayID = 9;
    server->pictureHold = PictureHold::connecting;
    peer->onShowWindow(40);
    server->pictureHold = PictureHold::none;
    locked = true;
    peer->onShowWindow(40);
    locked = false;
    peer->onShowWindow(12345);
    advance(2);
    EXPECT_EQ(log.count(refusal), 4u);
    EXPECT_TRUE(shows.empty());
    EXPECT_EQ(peer->calls.size(), before);
}

TEST_F(WindowRequests, AShownWindowBecomesTheWindowInUse) {
    auto peer = connect(a);
    // A nonzero display lets the request through; the refusal test shows that without one it is
    // turned down.
    server->virtualDisplayID = 9;
    peer->onShowWindow(40);
    advance(2);
    EXPECT_EQ(shows, (std::vector<WindowNumber>{40}));
    EXPECT_TRUE(log.contains("host: the window the device asked for shown"));
    EXPECT_EQ(server->homes()->inUse, 40u);

    // The window in use again: nothing to write.
    std::filesystem::remove(server->environment.windowsOwedFile);
    peer->onShowWindow(40);
    advance(2);
    EXPECT_FALSE(std::filesystem::exists(server->environment.windowsOwedFile));

    showWorks = false;
    // Still 40 from the earlier show, so it is cleared to prove that a failed show doesn't set it.
    server->homes()->inUse.reset();
    peer->onShowWindow(40);
    advance(2);
    EXPECT_TRUE(log.contains("host: the window the device asked for didn't come"));
    EXPECT_EQ(server->homes()->inUse, std::nullopt);
}

} // namespace
} // namespace orvanta
