// The session's peer: made with the connection's ICE servers, and the events the server itself
// handles: the device's screen, the "frames" channel opening and closing, the peer's candidates
// and the device's bye on the channel.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/ErrorText.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/media/DisplaySizing.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <cmath>

namespace orvanta {
namespace {

// A burst of screen changes (a device rotating, a window resizing on the device) settles within
// this; only its last size rebuilds the display.
constexpr double screenSettles = 0.3;

// A size in points as the log line writes it: cut toward zero.
std::string whole(double points) {
    // Infinity and NaN have no integer form, and casting them would be undefined. A finite 834.9
    // is written as "834".
    if (!std::isfinite(points))
        return "0";
    return std::to_string(static_cast<long long>(std::trunc(points)));
}

} // namespace

void HostSignalingServer::startPeer() {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (!factory)
        return;
    const auto from = connection;
    // Without a connection this is false, the same as for a WebSocket.
    const bool direct = from && !from->isWebSocket();
    std::shared_ptr<HostPeer> made;
    try {
        made = factory->peers->makePeer(iceServers(from), direct);
        // A null peer is turned into an error so that both kinds of failure are logged and close
        // the socket in one place.
        if (!made)
            throw OrvantaError(OrvantaError::Case::peerConnectionUnavailable);
    } catch (const std::exception& error) {
        Log::line("host: creating peer connection for client failed: " + errorText(error) +
                  " — closing signaling socket");
        if (from)
            from->cancel();
        return;
    }
    // Set before the wiring, because the handlers drop events from a peer that isn't the server's
    // current one. The offer comes last, when all the handlers are in place.
    peer = made;
    made->encoderCounts = factory->encoderCounts;
    wirePeerEvents(made);
    wirePeerInput(made);
    startMotionInput(made);
    wireWindowRequests(made);
    wireClipboard(made);
    startClipboardWatch();
    sendOffer(made, from, trust.sessionTrust());
}

// Returns a function that yields the server only while the given peer is still its current one,
// and null otherwise. Events of a replaced peer thus fall away, and the weak references keep the
// peer's own handlers from holding it or the server alive.
std::function<std::shared_ptr<HostSignalingServer>()>
HostSignalingServer::whilePeerIsCurrent(const std::shared_ptr<HostPeer>& wired) {
    return [weak = weak_from_this(), weakPeer = std::weak_ptr<HostPeer>(wired)] {
        auto server = weak.lock();
        const auto events = weakPeer.lock();
        if (!server || !events || server->peer != events)
            server.reset();
        return server;
    };
}

void HostSignalingServer::wirePeerEvents(const std::shared_ptr<HostPeer>& wired) {
    // A new peer has sent no screen and opened no channel, so a wait left from the one before must
    // not count.
    videoWait = VideoWait::nothing;
    const auto current = whilePeerIsCurrent(wired);
    wired->onClientScreen = [current](double width, double height,
                                      std::optional<std::pair<double, double>> display) {
        if (const auto server = current()) {
            std::optional<Size> asked;
            if (display)
                asked = Size{display->first, display->second};
            server->clientScreenChanged(asked, width, height);
        }
    };
    wired->onOpen = [current] {
        if (const auto server = current())
            server->channelOpened();
    };
    wired->onSignal = [current](const SignalMessage& message) {
        if (const auto server = current())
            server->sendCandidate(message);
    };
    wired->onBye = [current] {
        if (const auto server = current())
            server->clientSaidBye();
    };
    wired->onChannelClosed = [current] {
        if (const auto server = current())
            server->channelClosed();
    };
    wired->onVideoFailed = [current] {
        if (const auto server = current())
            server->disconnect("failed");
    };
}

// Display work needs both the screen and the open channel, in either order, and videoWait names
// the one still missing. Screen first: it goes from nothing to channel, and channelOpened starts
// the work. Channel first: channelOpened sets it to screen, and the next call here starts the
// work.
void HostSignalingServer::clientScreenChanged(std::optional<Size> display, double width,
                                              double height) {
    // The display's own size wins when the device sends one; otherwise the plain width and height
    // are used at scale 1.0.
    const auto sized = display ? DisplaySizing::virtualDisplaySize(display->width, display->height)
                               : DisplaySizing::size(width, height, 1.0);
    const Size points{sized.width, sized.height};
    Log::line("host: client screen " + whole(width) + "×" + whole(height) +
              " pt → virtual display " + whole(points.width) + "×" + whole(points.height) +
              " pt @2x (D7)");

    // Compared before the stored size is overwritten, or every size would look unchanged.
    const bool same = clientDisplayPoints && *clientDisplayPoints == points;
    clientDisplayPoints = points;
    // Kept by the device's key, so the size is stored apart for each device.
    if (const auto& sessionTrust = trust.sessionTrust())
        lastDisplayPoints[sessionTrust->clientKey.x963Representation()] = points;

    if (videoWait == VideoWait::screen) {
        videoWait = VideoWait::nothing;
        startDisplayWork();
        return;
    }
    if (videoWait == VideoWait::nothing && !streaming)
        videoWait = VideoWait::channel;
    if (same)
        return;
    if (!streaming && machine.state != ConnectionStateMachine::State::connected)
        return;
    // Each new size restarts the wait. Changes at 0, 0.1 and 0.2 seconds lead to a single rebuild
    // at about 0.5.
    if (screenRebuild)
        screenRebuild->cancel();
    screenRebuild = environment.scheduler->after(
        screenSettles, [weak = weak_from_this(), weakPeer = std::weak_ptr<HostPeer>(peer)] {
            const auto server = weak.lock();
            const auto changed = weakPeer.lock();
            if (server && changed && server->peer == changed)
                server->rebuildForScreen();
        });
}

void HostSignalingServer::rebuildForScreen() {
    // clientScreenChanged may have set the wait to channel while nothing was streaming; the
    // rebuild starts the work itself, so the wait is over.
    videoWait = VideoWait::nothing;
    startDisplayWork();
}

void HostSignalingServer::channelOpened() {
    const bool accepted = machine.apply(ConnectionStateMachine::Event::channelOpened());
    noteState();
    if (!accepted)
        return;
    // The screen is woken before the lock is read, and the device learns the lock state before any
    // display work starts.
    environment.lockScreen.wake();
    const bool locked = environment.lockScreen.isLocked();
    if (peer)
        peer->sendMacLocked(locked);
    environment.lockScreen.keepDisplayAwake(locked);
    if (!locked)
        noteShown();
    // Anything but channel means no screen size has come for this peer yet, so the work is left to
    // clientScreenChanged.
    if (videoWait != VideoWait::channel) {
        Log::line("host: data channel open — waiting for client screen info (D7)…");
        videoWait = VideoWait::screen;
        return;
    }
    videoWait = VideoWait::nothing;
    startDisplayWork();
}

void HostSignalingServer::sendCandidate(const SignalMessage& message) {
    // Over the data channel alone, the device has no way to take candidates.
    if (connection)
        connection->sendSignal(WireCodec::encodeSignal(message));
}

// The same ending as a bye on the signaling connection, which dispatchSignal handles. The
// connection may already be gone here, so it is cancelled only if present.
void HostSignalingServer::clientSaidBye() {
    Log::line("host: client disconnected on purpose");
    const auto kept = connection;
    endSession(SessionHistory::End::deviceDisconnected, true);
    if (kept)
        kept->cancel();
}

void HostSignalingServer::channelClosed() {
    // While the signaling connection lives, its own end decides.
    if (connection || !machine.isLive())
        return;
    Log::line("host: the data channel closed, the signaling socket gone too — the session dropped");
    endSession(SessionHistory::End::lost, false);
}

} // namespace orvanta
