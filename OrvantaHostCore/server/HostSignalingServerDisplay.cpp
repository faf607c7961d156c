// The device's display as the session drives it: display tasks that run one after another, each
// preparing a virtual display in the device's shape (or falling back to the main display) and
// beginning the picture, or giving the display up; the picture's start, its holds, its
// statistics, and what happens when its capture is lost.
//
// Every await may let other main-thread code change the server: each step re-reads the fields it
// needs, and long waits are followed by a generation check. A call that takes a lambda or another
// temporary is made in a statement of its own and its task awaited after: GCC 12 destroys such
// temporaries twice when they sit in the awaiting expression.

#include "OrvantaHostCore/capture/ScreenCapture.h"
#include "OrvantaHostCore/covers/CoverPanels.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/windows/WindowHomes.h"
#include "OrvantaKit/support/Log.h"

#include <cmath>
#include <cstdio>

namespace orvanta {
namespace {

// A destroyed display leaves the display list within a few frames; past this the host goes on.
constexpr double offlineWait = 3.0;
// How long a refused display's predecessor gets to go before one more try.
constexpr double refusedWait = 1.0;
// Displays change within a few frames: checking at this pace costs nothing.
constexpr double displayPoll = 0.05;
// A series of display changes closer than this brings back the app that was in front before the
// first of them.
constexpr double appNoteLifetime = 10.0;
// Two fresh identities are what a saved mirroring setting can take; a third means every new
// display is mirrored.
constexpr std::int64_t mostFreshIdentities = 2;
// How often the peer's statistics are read while a picture runs.
constexpr double statisticsEvery = 3.0;

QCoro::Task<void> runAfter(std::optional<QCoro::Task<void>> previous,
                           std::function<QCoro::Task<void>()> body) {
    if (previous) {
        co_await std::move(*previous);
        // Dropped at once, so finished tasks never pile up behind the newest one.
        previous.reset();
    }
    co_await body();
}

std::string decimals(double value, int places) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

double secondsSince(Date from, Date to) {
    return std::chrono::duration<double>(to - from).count();
}

// Every 3 s while `capture` is the server's picture: the peer's video and route reports.
QCoro::Task<void> runStatisticsLoop(std::weak_ptr<HostSignalingServer> weak,
                                    std::weak_ptr<ScreenCapture> capture,
                                    std::shared_ptr<Scheduler> scheduler) {
    for (;;) {
        co_await scheduler->sleep(statisticsEvery);
        const auto server = weak.lock();
        const auto running = capture.lock();
        if (!server || !running || server->streamer != running)
            co_return;
        const auto peer = server->peer;
        if (!peer)
            continue;
        const auto counts =
            peer->encoderCounts ? peer->encoderCounts() : std::optional<VideoStatsLine::Encoder>();
        const auto totals = peer->statsTotals;
        peer->requestStatistics([counts, totals](HostPeer& reporting, const StatsTable& report) {
            reporting.videoReport(report, counts, totals,
                                  [](const std::string& line) { Log::line(line); });
        });
        peer->requestStatistics(
            [](HostPeer& reporting, const StatsTable& report) { reporting.routeReport(report); });
    }
}

// Starts the capture; a capture that did not start has already planned its own next try, and
// its owner hears of the failure through `onLost`.
QCoro::Task<void> startCapture(std::shared_ptr<ScreenCapture> capture) {
    const bool started = co_await capture->start();
    if (!started && capture->onLost)
        capture->onLost();
}

} // namespace

void HostSignalingServer::queueDisplayTask(std::function<QCoro::Task<void>()> body) {
    auto previous = std::move(displayWork);
    displayWork.reset();
    displayWork.emplace(runAfter(std::move(previous), std::move(body)));
}

void HostSignalingServer::startDisplayWork() {
    if (!peer)
        return;
    const std::int64_t generation = ++videoGeneration;
    if (streamer) {
        streamer->stop();
        streamer.reset();
    }
    setDisplayFrame(0, 0, 0, 0);
    queueDisplayTask([weak = weak_from_this(), generation]() -> QCoro::Task<void> {
        auto server = weak.lock();
        if (!server)
            co_return;
        co_await server->prepareDeviceDisplay(generation);
        if (server->videoGeneration == generation && server->peer)
            server->beginPicture(server->peer);
    });
}

void HostSignalingServer::prepareDisplayEarly() {
    if (machine.state != ConnectionStateMachine::State::connecting)
        return;
    if (!clientDisplayPoints) {
        const auto& sessionTrust = trust.sessionTrust();
        if (!connection || !connection->isWebSocket() || !sessionTrust)
            return;
        const auto last = lastDisplayPoints.find(sessionTrust->clientKey.x963Representation());
        if (last == lastDisplayPoints.end())
            return;
        clientDisplayPoints = last->second;
    }
    const std::int64_t generation = ++videoGeneration;
    queueDisplayTask([weak = weak_from_this(), generation]() -> QCoro::Task<void> {
        if (const auto server = weak.lock())
            co_await server->prepareDeviceDisplay(generation);
    });
}

void HostSignalingServer::releaseDeviceDisplay(bool lockStarted) {
    queueDisplayTask([weak = weak_from_this(), lockStarted]() -> QCoro::Task<void> {
        if (const auto server = weak.lock())
            co_await server->giveUpDeviceDisplay(lockStarted);
    });
}

void HostSignalingServer::setDisplayFrame(double x, double y, double width, double height) {
    displayOrigin = Point{x, y};
    pixelWidth = static_cast<std::int64_t>(width);
    pixelHeight = static_cast<std::int64_t>(height);
}

QCoro::Task<bool> HostSignalingServer::displayWorkIsCurrent(std::int64_t generation) {
    const bool current = generation == videoGeneration;
    if (!current && !machine.isLive())
        co_await giveUpDeviceDisplay(false);
    co_return current;
}

QCoro::Task<bool> HostSignalingServer::waitForDisplays(std::function<bool()> done, double limit) {
    const auto scheduler = environment.scheduler;
    const auto clock = environment.clock;
    const double deadline = clock->uptime() + limit;
    for (;;) {
        if (done())
            co_return true;
        if (clock->uptime() >= deadline)
            co_return false;
        co_await scheduler->sleep(displayPoll);
    }
}

QCoro::Task<void> HostSignalingServer::prepareDeviceDisplay(std::int64_t generation) {
    const auto points = clientDisplayPoints;
    if (!points) {
        // The picture that follows streams the main display.
        co_await giveUpDeviceDisplay(false);
        co_return;
    }
    if (virtualDisplayID == 0 || virtualDisplaySize != points) {
        appOwed = noteAppToBringBack();
        noteCameOver();
        bool reshaped = false;
        if (virtualDisplayID != 0) {
            reshaped = co_await environment.screens.resizeVirtual(virtualDisplayID, *points);
            if (reshaped)
                virtualDisplaySize = points;
        }
        if (!reshaped) {
            co_await giveUpDeviceDisplay(false);
            if (!co_await displayWorkIsCurrent(generation))
                co_return;
            // Without a display of its own the session streams the main display; the covers
            // come down once the lock screen shows.
            if (!co_await makeDeviceDisplay(points->width, points->height)) {
                auto uncovering = uncoverOnceLocked(environment.lockScreen.isLocked());
                co_await std::move(uncovering);
                co_return;
            }
        }
    }

    if (!co_await displayWorkIsCurrent(generation) || virtualDisplayID == 0)
        co_return;
    bool coversWereUp = false;
    if (!gathering) {
        coversWereUp = coversUp;
        // Owed windows that still exist are carried again; a window that can't be told stays owed.
        homes()->gatherOwed(environment.screens.windowExists);
        inUseNotedAtCover = true;
    }
    gathering = true;
    coversUp = true;
    coversHeldForLock = false;
    auto covering = environment.screens.cover(virtualDisplayID, coverMessage(), homes(),
                                              [weak = weak_from_this()] {
                                                  if (const auto server = weak.lock())
                                                      server->disconnect("host");
                                              });
    co_await std::move(covering);
    if (coversWereUp && !environment.lockScreen.isLocked()) {
        environment.screens.regather(cameOver, [weak = weak_from_this()](bool arranging) {
            if (const auto server = weak.lock())
                server->setArrangingHold(arranging);
        });
    }
    cameOver.clear();
    if (co_await displayWorkIsCurrent(generation) && appOwed) {
        const Pid pid = *appOwed;
        appOwed.reset();
        environment.activateApp(pid);
    }
}

QCoro::Task<bool> HostSignalingServer::makeDeviceDisplay(double width, double height) {
    const Size size{width, height};
    auto made = co_await environment.screens.createVirtual(size);
    if (!made) {
        // The host's previous display still in the way is one more reason to be refused.
        if (!environment.screens.ownDisplayOnline())
            co_return false;
        made = co_await retryRefusedDisplay(width, height);
        if (!made)
            co_return false;
    }
    for (;;) {
        const DisplayID id = *made;
        if (!environment.screens.isMirrored(id)) {
            virtualDisplayID = id;
            virtualDisplaySize = size;
            displayID = id;
            co_return true;
        }
        // A saved Displays setting mirrors it: a new serial number makes it a display the system
        // has not seen.
        environment.screens.destroyVirtual();
        auto offline =
            waitForDisplays([this, id] { return !environment.screens.isOnline(id); }, offlineWait);
        co_await std::move(offline);
        if (freshIdentities >= mostFreshIdentities) {
            Log::line("host: macOS mirrors every new display — streaming the whole screen");
            co_return false;
        }
        ++freshIdentities;
        Log::line("host: macOS mirrored the device's display (a saved Displays setting) — a "
                  "fresh identity");
        environment.screens.freshIdentity();
        made = co_await environment.screens.createVirtual(size);
        if (!made)
            co_return false;
    }
}

QCoro::Task<std::optional<DisplayID>> HostSignalingServer::retryRefusedDisplay(double width,
                                                                               double height) {
    auto gone =
        waitForDisplays([this] { return !environment.screens.ownDisplayOnline(); }, refusedWait);
    const bool went = co_await std::move(gone);
    Log::line(std::string("host: macOS refused the device's display — the last one ") +
              (went ? "just went" : "is still online") + "; a fresh identity");
    environment.screens.freshIdentity();
    co_return co_await environment.screens.createVirtual(Size{width, height});
}

QCoro::Task<void> HostSignalingServer::giveUpDeviceDisplay(bool lockStarted) {
    using State = ConnectionStateMachine::State;
    const bool live = machine.isLive();
    const bool settingUp =
        machine.state == State::negotiating || machine.state == State::connecting;
    const bool locked = lockStarted || !lockSeen || environment.lockScreen.isLocked();
    std::optional<Pid> pid;
    // While a session is being set up or live the next display follows at once: the covers
    // stay and no app is brought back.
    bool uncover = !live;
    if (settingUp && lockStarted) {
        if (virtualDisplayID == 0) {
            finishGivingUp();
            co_return;
        }
        uncover = false;
    } else if (virtualDisplayID == 0) {
        if (!live) {
            auto uncovering = uncoverOnceLocked(locked);
            co_await std::move(uncovering);
        }
        finishGivingUp();
        co_return;
    } else if (!live) {
        pid = noteAppToBringBack();
    }

    co_await environment.screens.stopGathering();
    gathering = false;
    {
        auto putBack = homes()->oweGathered(locked);
        auto goingHome = putWindowsBack(std::move(putBack), false);
        co_await std::move(goingHome);
    }
    if (uncover) {
        auto uncovering = uncoverOnceLocked(locked);
        co_await std::move(uncovering);
    }

    const DisplayID id = virtualDisplayID;
    environment.screens.destroyVirtual();
    virtualDisplayID = 0;
    virtualDisplaySize.reset();
    displayID = 0;
    const double start = environment.clock->uptime();
    auto offline =
        waitForDisplays([this, id] { return !environment.screens.isOnline(id); }, offlineWait);
    const bool went = co_await std::move(offline);
    Log::line(std::string("host: the device's display ") + (went ? "went" : "was still online") +
              " after " + decimals(environment.clock->uptime() - start, 2) + " s");
    if (pid && !machine.isLive())
        environment.activateApp(*pid);
    finishGivingUp();
}

void HostSignalingServer::finishGivingUp() {
    if (!machine.isLive() && !environment.lockScreen.isLocked())
        schedulePutBack();
}

std::optional<Pid> HostSignalingServer::noteAppToBringBack() {
    const Date now = environment.clock->now();
    const auto front = environment.frontApp();
    if (appToBringBack && secondsSince(appToBringBack->noted, now) < appNoteLifetime &&
        environment.appHasWindows(appToBringBack->pid)) {
        if (front != appToBringBack->pid)
            Log::line("host: bringing back the app noted " +
                      decimals(secondsSince(appToBringBack->noted, now), 1) + " s ago, not " +
                      (front ? "pid " + std::to_string(*front) : std::string("the desktop")));
        return appToBringBack->pid;
    }
    if (front)
        appToBringBack = AppToBringBack{*front, now};
    else
        appToBringBack.reset();
    return front;
}

void HostSignalingServer::noteCameOver() {
    cameOver.clear();
    if (!windowHomes)
        return;
    bool inUseGathered = false;
    for (const auto& home : windowHomes->gathered) {
        if (windowHomes->inUse == home.window)
            inUseGathered = true;
        else
            cameOver.push_back(home.window);
    }
    // The window in use comes over last, so it ends up in front.
    if (inUseGathered)
        cameOver.push_back(*windowHomes->inUse);
}

std::string HostSignalingServer::coverMessage() const {
    return CoverPanelRequest::inUseBy(sessionDeviceName());
}

void HostSignalingServer::beginPicture(const std::shared_ptr<HostPeer>& session) {
    const DisplayID display = displayID != 0 ? displayID : environment.screens.mainDisplay();
    const Rect frame = environment.screens.bounds(display);
    const auto capture = environment.screens.capture(*session, display);
    if (!capture)
        return;
    capture->onLost = [weak = weak_from_this(), weakCapture = std::weak_ptr<ScreenCapture>(capture),
                       scheduler = environment.scheduler, display] {
        // From any thread: the server's state is read on the main thread only.
        scheduler->post([weak, weakCapture, display] {
            const auto server = weak.lock();
            const auto lost = weakCapture.lock();
            if (server && lost && server->streamer == lost)
                server->captureLost(display);
        });
    };
    streamer = capture;
    streaming = true;
    if (pictureHold != PictureHold::none) {
        capture->setHeld(true);
        if (pictureHold == PictureHold::arranging)
            session->sendArranging(true, std::nullopt);
    } else if (virtualDisplayID != 0 && virtualDisplayID == displayID &&
               !environment.lockScreen.isLocked()) {
        startConnectingHold();
    }
    setDisplayFrame(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
    movePointerOntoDeviceDisplay("the session began");

    environment.scheduler->post([weak = weak_from_this()] {
        if (const auto server = weak.lock())
            server->arrangeAfterPictureStart();
    });
    // Both run on by themselves: the start answers once, the loop ends with its picture.
    startCapture(capture);
    runStatisticsLoop(weak_from_this(), capture, environment.scheduler);
}

void HostSignalingServer::arrangeAfterPictureStart() {
    const bool noted = std::exchange(inUseNotedAtCover, false);
    if (virtualDisplayID == 0 || virtualDisplayID != displayID ||
        environment.lockScreen.isLocked()) {
        setArrangingHold(false);
        return;
    }
    environment.screens.bringInUse(!noted, [weak = weak_from_this()](bool arranging) {
        if (const auto server = weak.lock())
            server->setArrangingHold(arranging);
    });
}

void HostSignalingServer::captureLost(DisplayID id) {
    const bool granted = environment.screenRecordingGranted();
    std::string reason;
    if (!granted) {
        reason = "Screen Recording is off";
    } else if (id != 0 && id == virtualDisplayID && environment.screens.isMirrored(id)) {
        if (freshIdentities < mostFreshIdentities) {
            ++freshIdentities;
            Log::line("host: macOS mirrored the device's display (a saved Displays setting) — a "
                      "fresh identity");
            environment.screens.freshIdentity();
            releaseDeviceDisplay(false);
            if (peer) {
                videoWait = VideoWait::nothing;
                startDisplayWork();
            }
            return;
        }
        reason = "macOS keeps mirroring display " + std::to_string(id);
    } else {
        // A display still there comes back by the capture's own tries.
        if (environment.screens.isOnline(id))
            return;
        reason = "display " + std::to_string(id) + " is offline";
    }
    Log::line("host: the capture can't start again — " + reason);
    if (!granted && onPermissionMissing)
        onPermissionMissing();
    disconnect("capture");
}

void HostSignalingServer::displayServerLost() {
    // The capture may have noticed first and ended the session itself.
    if (!machine.isLive() && machine.state != ConnectionStateMachine::State::grace)
        return;
    Log::line("host: the capture can't start again — the X server went away");
    disconnect("capture");
}

void HostSignalingServer::startConnectingHold() {
    if (pictureHold != PictureHold::none)
        return;
    pictureHold = PictureHold::connecting;
    if (streamer)
        streamer->setHeld(true);
    if (peer)
        peer->sendArranging(true, std::nullopt);
    armHoldLimit(PictureHold::connecting);
}

void HostSignalingServer::holdPictureForUnlock() {
    if (pictureHold != PictureHold::none)
        return;
    pictureHold = PictureHold::unlocking;
    if (streamer)
        streamer->setHeld(true);
    armHoldLimit(PictureHold::unlocking);
}

void HostSignalingServer::setArrangingHold(bool active, const std::optional<std::string>& name) {
    if (active) {
        if (pictureHold == PictureHold::arranging)
            return;
        pictureHold = PictureHold::arranging;
    } else {
        if (pictureHold != PictureHold::arranging) {
            endPictureHold(PictureHold::connecting);
            return;
        }
        pictureHold = PictureHold::none;
    }
    if (streamer)
        streamer->setHeld(active);
    if (peer)
        peer->sendArranging(active, name);
    Log::line(std::string("host: ") + (active ? "bringing windows over — the picture holds"
                                              : "windows in place — the picture goes on"));
    if (!active)
        return;
    environment.input.releaseAll();
    spaceKeys = SpaceShortcut{};
    armHoldLimit(PictureHold::arranging);
}

void HostSignalingServer::endPictureHold(PictureHold kind) {
    if (pictureHold != kind)
        return;
    pictureHold = PictureHold::none;
    if (streamer)
        streamer->setHeld(false);
    if (kind == PictureHold::connecting && peer)
        peer->sendArranging(false, std::nullopt);
}

void HostSignalingServer::armHoldLimit(PictureHold kind) {
    const std::int64_t number = ++holdNumber;
    environment.scheduler->after(holdLimit, [weak = weak_from_this(), number, kind] {
        const auto server = weak.lock();
        if (!server || server->holdNumber != number)
            return;
        if (kind == PictureHold::arranging)
            server->setArrangingHold(false);
        else
            server->endPictureHold(kind);
    });
}

} // namespace orvanta
