// The end of a session: for good, into the grace period, and for a device that fell silent; the
// Mac ending it; the loss of its signaling connection.

#include "OrvantaHostCore/HostPeer.h"
#include "OrvantaHostCore/HostSignalingServer.h"
#include "OrvantaKit/Log.h"

#include <chrono>

namespace orvanta {
namespace {

// A session whose signaling connection is lost goes on over its data channel only when the
// device was heard this recently: otherwise the channel is probably gone too.
constexpr double channelGoesOnWithin = 10;

} // namespace

void HostSignalingServer::checkStale(double staleAfter) {
    if (!machine.isLive())
        return;
    const double silent =
        std::chrono::duration<double>(environment.clock->now() - lastActivity).count();
    if (silent <= staleAfter)
        return;
    Log::line("host: client timed out — resetting session");
    endSession(SessionHistory::End::lost, false);
}

// What a session's end does to the parts of the server that exist so far: the state machine, the
// trust, the peer, the connection and the advert, and the grace timer. The display, input,
// clipboard and history steps come with those parts.
void HostSignalingServer::endSession(SessionHistory::End, bool teardown, std::optional<std::string>,
                                     std::optional<ChannelMessage> farewell) {
    const bool ended = machine.apply(ConnectionStateMachine::Event::ended(teardown));
    noteState();
    if (!ended)
        return;
    trust.setSessionTrust(std::nullopt);
    Log::line("host: session ended");
    environment.input.releaseAll();
    lineBuffer.clear();
    environment.lockScreen.keepDisplayAwake(false);
    if (onConnectionChange)
        onConnectionChange(HostStatus::Connection::waiting());
    if (peer) {
        peer->closeAfterFarewell(farewell ? &*farewell : nullptr);
        peer.reset();
    }
    streaming = false;
    // The caller closes the connection, or sends its last message on it.
    connection.reset();
    advertiseInUse(false);
    if (teardown)
        return;
    displayRelease =
        environment.scheduler->after(environment.displayGrace, [weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->expireGrace("no client came back");
        });
}

void HostSignalingServer::expireGrace(const std::string& reason) {
    const bool expired = machine.apply(ConnectionStateMachine::Event::graceExpired());
    noteState();
    if (!expired)
        return;
    if (displayRelease) {
        displayRelease->cancel();
        displayRelease.reset();
    }
    Log::line("host: " + reason + " — releasing the virtual display");
}

void HostSignalingServer::disconnect(const std::string& reason, std::optional<Bytes> signature) {
    Log::line("host: ending the session (" + reason + ")");
    if (machine.state == ConnectionStateMachine::State::grace) {
        expireGrace("Disconnect during the grace (" + reason + ")");
        return;
    }
    const auto end = reason == "host" || reason == "removed" ? SessionHistory::End::macDisconnected
                                                             : SessionHistory::End::failed;
    const auto kept = connection;
    if (!kept) {
        if (!signature)
            signature = trust.signSessionBye(reason, std::nullopt);
        endSession(end, true, std::nullopt,
                   ChannelMessage(ChannelMessage::Bye{reason, std::move(signature), std::nullopt}));
        return;
    }
    endSession(end, true, std::nullopt, std::nullopt);
    if (!signature)
        signature = trust.signConnectionBye(kept->id(), reason, std::nullopt);
    trust.forgetAnsweredHello(kept->id());
    closeAfterSend(kept, SignalMessage::Bye{reason, std::move(signature), std::nullopt});
}

void HostSignalingServer::signalingLost() {
    const bool channelUsable = machine.state == ConnectionStateMachine::State::connected && peer &&
                               peer->dataChannelOpen();
    const double silent =
        std::chrono::duration<double>(environment.clock->now() - lastActivity).count();
    if (channelUsable && silent <= channelGoesOnWithin) {
        Log::line("host: the signaling socket is gone — the session goes on over its data channel");
        const auto old = connection;
        connection.reset();
        lineBuffer.clear();
        if (old)
            old->cancel();
        return;
    }
    endSession(SessionHistory::End::lost, false, std::nullopt, std::nullopt);
}

} // namespace orvanta
