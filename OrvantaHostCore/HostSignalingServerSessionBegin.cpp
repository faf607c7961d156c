// The session's begin on a connection whose hello passed, and what it needs of the listener and
// the admission: the advert's in-use flag, the connection's ICE servers and its state handler,
// and the signed device list.

#include "OrvantaHostCore/HostSignalingServer.h"
#include "OrvantaKit/Log.h"
#include "OrvantaKit/SignedDeviceList.h"
#include "OrvantaKit/WireCodec.h"

namespace orvanta {

void HostSignalingServer::beginSession(std::shared_ptr<SignalingConnection> from, std::string name,
                                       SessionTrust sessionTrust, Bytes rest, bool handedOver) {
    if (shuttingDown) {
        from->cancel();
        return;
    }
    // The state machine decides whether a session may begin now; its state is noted either way,
    // and a refused connection is closed before anything of the server's session is touched.
    const bool accepted = machine.apply(ConnectionStateMachine::Event::began());
    noteState();
    if (!accepted) {
        from->cancel();
        return;
    }
    bool lockStarted = false;
    // Locks only when the screen was shown to a different key and that device didn't hand over.
    // The same device coming back, or a first one, goes straight on. The key is compared here
    // because sessionTrust is moved away just below.
    if (shownTo() && *shownTo() != sessionTrust.clientKey.x963Representation() && !handedOver)
        lockStarted =
            lockIfShown(name + " takes the session, not handed over by the device in use");
    trust.setSessionTrust(std::move(sessionTrust));
    advertiseInUse(true);
    if (displayRelease)
        displayRelease->cancel();
    displayRelease.reset();
    // checkStale() counts the silence from this moment; a time left from an earlier session could
    // make the new one look timed out at once.
    lastActivity = environment.clock->now();
    Log::line("host: client connected");
    if (onConnectionChange)
        onConnectionChange(HostStatus::Connection::connected(name));
    connection = from;
    lineBuffer = std::move(rest);
    // Comes after `connection` is set, since the handler ignores events of any other connection.
    watchSessionConnection(from);
    if (lockStarted)
        return startAfterLock(from);
    startPeer();
}

void HostSignalingServer::startAfterLock(const std::shared_ptr<SignalingConnection>& from) {
    // The callback shares ownership of its own timer: that keeps the timer alive after this method
    // returns and lets the callback cancel it.
    auto watch = std::make_shared<Timer>();
    const double giveUp = environment.clock->uptime() + environment.lockShowsWithin;
    *watch = environment.scheduler->every(0.05, [weak = weak_from_this(), watch, giveUp, from] {
        const auto server = weak.lock();
        // The session ended or passed to another connection while waiting, so no peer is started
        // for it.
        if (!server || server->connection != from) {
            watch->cancel();
            return;
        }
        // Looks every 0.05 seconds, 20 times a second, and goes on once the lock shows or
        // lockShowsWithin has passed.
        if (!server->environment.lockScreen.isLocked() &&
            server->environment.clock->uptime() < giveUp)
            return;
        watch->cancel();
        server->startPeer();
    });
}

void HostSignalingServer::advertiseInUse(bool inUse) {
    advertisedInUse = inUse;
}

std::vector<Rendezvous::IceServer>
HostSignalingServer::iceServers(const SignalingConnection* from) const {
    // A direct connection gets no ICE servers; one over a WebSocket gets those kept under its id,
    // or the default ones.
    if (!from || !from->isWebSocket())
        return {};
    const auto kept = relayServers.find(from->id());
    if (kept != relayServers.end())
        return kept->second;
    return Rendezvous::defaultIceServers();
}

void HostSignalingServer::watchSessionConnection(const std::shared_ptr<SignalingConnection>& from) {
    // The connection stores this handler, so it is captured weakly: a shared pointer would make
    // the connection keep itself alive.
    from->setStateHandler([weak = weak_from_this(), watched = std::weak_ptr(from)](
                              SignalingConnection::State state, const std::optional<std::string>&) {
        const auto server = weak.lock();
        const auto current = watched.lock();
        if (!server || !current || server->connection != current)
            return;
        if (state == SignalingConnection::State::failed ||
            state == SignalingConnection::State::cancelled)
            server->signalingLost();
    });
}

void HostSignalingServer::sendDeviceList(SignalingConnection& to) {
    if (!identity)
        return;
    try {
        const auto signedList = SignedDeviceList::sign(devices, *identity->key());
        to.sendSignal(WireCodec::encodeSignal(SignalMessage::DeviceList{signedList}));
    } catch (const std::exception& error) {
        // The exception ends here, so sendOffer(), which has already sent the offer, still goes on
        // to read the session.
        Log::line(std::string("host: signing the device list failed (") + error.what() +
                  ") — not sent");
    }
}

} // namespace orvanta
