// The end of a session: the reader of the session's connection, the decision to go on over the
// data channel, the end for good or into the grace period, the Mac's own end, and the check for a
// device that fell silent.

#include "OrvantaHostCore/capture/ScreenCapture.h"
#include "OrvantaHostCore/clipboard/HostClipboard.h"
#include "OrvantaHostCore/input/FocusReading.h"
#include "OrvantaHostCore/input/MotionInput.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <chrono>

namespace orvanta {
namespace {

// A device heard this recently is still there when only its signaling socket went (a network
// change on the device side drops TCP first); the session then goes on over the data channel.
constexpr double recentlyHeard = 10;

double secondsBetween(Date from, Date to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

void HostSignalingServer::readSession(const std::shared_ptr<SignalingConnection>& from) {
    // The pending read holds the connection only weakly: the server's own reference is what keeps
    // a session's connection, so a server that goes away without ending it does not leave it
    // holding itself open.
    from->receiveSignal([weak = weak_from_this(),
                         which = std::weak_ptr(from)](std::optional<Bytes> data, bool ended,
                                                      const std::optional<std::string>& error) {
        const auto server = weak.lock();
        const auto from = which.lock();
        if (!server || !from || server->connection != from)
            return;
        if (server->receiveSignaling(std::move(data), ended, error, from))
            server->readSession(from);
    });
}

bool HostSignalingServer::receiveSignaling(std::optional<Bytes> data, bool isComplete,
                                           const std::optional<std::string>& error,
                                           const std::shared_ptr<SignalingConnection>& from) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (data && !data->empty()) {
        lastActivity = environment.clock->now();
        lineBuffer.insert(lineBuffer.end(), data->begin(), data->end());
        dispatchSignal();
        if (lineBuffer.size() > WireLimits::signalLine) {
            Log::line("host: signaling line over 1048576 bytes — closing the connection");
            endSession(SessionHistory::End::lost, false);
            from->cancel();
            return false;
        }
    }
    if (!error) {
        if (!isComplete)
            return true;
        Log::line("host: client disconnected");
        signalingLost();
        return false;
    }
    Log::line("host: client disconnected (" + *error + ")");
    signalingLost();
    return false;
}

void HostSignalingServer::signalingLost() {
    const bool channelUsable = machine.state == ConnectionStateMachine::State::connected && peer &&
                               peer->dataChannelOpen();
    const double silent = secondsBetween(lastActivity, environment.clock->now());
    auto lost = connection;
    if (channelUsable && silent <= recentlyHeard) {
        Log::line("host: the signaling socket is gone — the session goes on over its data channel");
        connection.reset();
        lineBuffer.clear();
        if (lost)
            lost->cancel();
        return;
    }
    endSession(SessionHistory::End::lost, false);
    // A socket that merely went quiet must not stay half open.
    if (lost)
        lost->cancel();
}

void HostSignalingServer::endSession(SessionHistory::End end, bool teardown,
                                     std::optional<std::string> by,
                                     std::optional<ChannelMessage> farewell) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const bool accepted = machine.apply(ConnectionStateMachine::Event::ended(teardown));
    noteState();
    if (!accepted)
        return;

    // The text the device sent and the desktop hasn't had yet is the ended session's: none of it
    // reaches what shows next (the lock screen among all), and none of it after the line below.
    environment.input.dropQueued();
    environment.input.releaseAll();
    trust.setSessionTrust(std::nullopt);
    setDisplayFrame(0, 0, 0, 0);
    pictureHold = PictureHold::none;
    Log::line("host: session ended");

    const Date now = environment.clock->now();
    if (historyID) {
        const std::string id = *historyID;
        historyID.reset();
        history.finish(id, end, by, now);
        history.save(environment.historyFile);
    }

    spaceKeys = SpaceShortcut{};
    if (motion) {
        motion->stop();
        motion.reset();
    }
    ++videoGeneration;
    if (clipboardWatch)
        clipboardWatch->cancel();
    clipboardWatch.reset();
    if (clipboard)
        clipboard->watchEnded();
    ++textFocusClick;
    textAreaFocused = false;
    if (screenRebuild)
        screenRebuild->cancel();
    screenRebuild.reset();
    clientDisplayPoints.reset();
    freshIdentities = 0;
    lineBuffer.clear();
    // It writes to apps, which may keep it waiting; and the apps it switched are noted on the
    // focus queue alone.
    focusQueue().async(environment.restoreFocus);
    environment.lockScreen.keepDisplayAwake(false);
    if (onConnectionChange)
        onConnectionChange(HostStatus::Connection::waiting());

    if (streamer) {
        streamer->stop();
        streamer.reset();
    }
    if (peer) {
        const auto closing = std::move(peer);
        peer.reset();
        closing->closeAfterFarewell(farewell ? &*farewell : nullptr);
    }
    streaming = false;
    // The caller closes the connection, or sends its last message on it first.
    connection.reset();
    advertiseInUse(false);

    if (pendingHandover) {
        environment.scheduler->post([weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->handOver("the device in use left", false);
        });
        if (teardown) {
            // Whether to lock waits for the hand-over: the waiting device may be given the
            // session.
            lockOwed = true;
            releaseDeviceDisplay(false);
            return;
        }
    } else if (teardown) {
        const bool locked = lockIfShown("the session ended");
        releaseDeviceDisplay(locked);
        return;
    }

    // A grace timer still pending would end this new grace period early.
    if (displayRelease)
        displayRelease->cancel();
    displayRelease =
        environment.scheduler->after(environment.displayGrace, [weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->expireGrace("no client came back");
        });
}

void HostSignalingServer::expireGrace(const std::string& reason) {
    const bool accepted = machine.apply(ConnectionStateMachine::Event::graceExpired());
    noteState();
    if (!accepted)
        return;
    if (displayRelease)
        displayRelease->cancel();
    displayRelease.reset();
    Log::line("host: " + reason + " — releasing the virtual display");
    const bool locked = lockIfShown("the session ended");
    releaseDeviceDisplay(locked);
}

void HostSignalingServer::disconnect(const std::string& reason, std::optional<Bytes> signature) {
    ORVANTA_ASSERT_MAIN_THREAD();
    Log::line("host: ending the session (" + reason + ")");
    if (machine.state == ConnectionStateMachine::State::grace) {
        expireGrace("Disconnect during the grace (" + reason + ")");
        return;
    }
    const auto end = reason == "host" || reason == "removed" ? SessionHistory::End::macDisconnected
                                                             : SessionHistory::End::failed;
    const auto kept = connection;
    std::optional<ChannelMessage> farewell;
    if (!kept) {
        // Signed while the session's trust still exists.
        auto farewellSignature = signature ? signature : trust.signSessionBye(reason, std::nullopt);
        farewell = ChannelMessage::Bye{reason, std::move(farewellSignature), std::nullopt};
    }
    endSession(end, true, std::nullopt, std::move(farewell));
    if (!kept)
        return;
    auto byeSignature = signature ? signature : trust.signConnectionBye(kept->id(), reason, {});
    trust.forgetAnsweredHello(kept->id());
    closeAfterSend(kept, SignalMessage::Bye{reason, std::move(byeSignature), std::nullopt});
}

void HostSignalingServer::checkStale(double staleAfter) {
    if (!machine.isLive())
        return;
    if (secondsBetween(lastActivity, environment.clock->now()) <= staleAfter)
        return;
    Log::line("host: client timed out — resetting session");
    const auto silent = connection;
    endSession(SessionHistory::End::lost, false);
    // A silent device's socket is often half open; closing it lets the device notice.
    if (silent)
        silent->cancel();
}

void HostSignalingServer::recordSessionStart(const SignalingConnection& from) {
    if (historyID)
        return;
    // A dial-back through the rendezvous service has no address of the device.
    std::optional<std::string> address;
    if (!from.isWebSocket()) {
        if (const auto endpoint = from.remoteEndpoint())
            address = endpoint->host;
    }
    historyID =
        history.begin(sessionDeviceName().value_or("a device"), address, environment.clock->now());
    history.save(environment.historyFile);
}

} // namespace orvanta
