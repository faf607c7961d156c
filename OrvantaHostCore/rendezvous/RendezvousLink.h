#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaKit/rendezvous/RendezvousMessage.h"
#include "OrvantaKit/transport/SignalingConnection.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class HostSignalingServer;

// Keeps the host signed in to its room at the internet rendezvous service, so devices away from
// this machine's network can reach it: one WebSocket control link that answers the service's
// challenge with the identity key, tells the room the signed device list, whether Add a Device
// is open and whether the host is in use, pings while the room asks for it, and signs in again
// after a randomised back-off when the link fails. On "incoming" it dials back and hands a
// connection that passed the service's handshake to the server.
//
// Main thread: its connections, handlers and timers all run there. The server makes it at start
// and owns it; it holds the server weakly, and every handler holds it and its connection weakly
// and acts only while that connection is still the current one.
class RendezvousLink : public std::enable_shared_from_this<RendezvousLink> {
public:
    enum class State { stopped, connecting, online, waiting };
    enum class Event { start, signedIn, failure, retry, stop };

    // Sign-in, welcome included, must finish this long after the connection starts; a service
    // that takes longer is as good as unreachable.
    static constexpr double signInLimit = 15;
    // The back-off between sign-ins grows to this many seconds and stays there.
    static constexpr std::int64_t longestRetry = 60;
    // A session id is 32 hexadecimal digits; anything else is not the service's.
    static constexpr std::size_t sessionLength = 32;
    // Dial-backs in flight, and started within `dialWindow` seconds: a flood of "incoming"
    // messages must not open connections without bound.
    static constexpr std::int64_t dialsInFlight = 4;
    static constexpr std::size_t dialsPerWindow = 20;
    static constexpr double dialWindow = 60;
    // The dial-back handshake's own limit; `dialBackTimeout` normally ends a slow one first.
    static constexpr double handshakeLimit = 20;
    // Characters of an unexpected message shown in its log line.
    static constexpr std::size_t unexpectedShown = 40;

    RendezvousLink(std::weak_ptr<HostSignalingServer> server, std::string base,
                   const HostEnvironment& environment);
    ~RendezvousLink();
    RendezvousLink(const RendezvousLink&) = delete;
    RendezvousLink& operator=(const RendezvousLink&) = delete;

    // Applies an event; whether it applied in the current state.
    bool handle(Event event);

    // Each only while online with a control connection.
    void sendDeviceList();
    void sendPairingState();
    void sendInUse();

    // The room of the server's identity key; none without the server or its key.
    std::optional<std::string> roomName() const;
    // The signed "auth" for a challenge's nonce; none without the server, its key or a room, or
    // when signing failed.
    std::optional<RendezvousMessage> answerChallenge(const std::string& nonce) const;
    // Dials back to the service for a device waiting in `session`, within the limits.
    void dialBack(const std::string& session);

    // The back-off's random factor, uniform in [0.5, 1]; tests pin it.
    std::function<double()> draw;

    State state = State::stopped;
    std::weak_ptr<HostSignalingServer> server;
    std::string base;
    HostEnvironment::KeepAlive keepAlive;
    std::shared_ptr<SignalingConnection> control;
    // Monotonic seconds of the last message read on the control connection.
    double lastHeard = -std::numeric_limits<double>::infinity();
    bool roomPings = false;
    std::int64_t failures = 0;
    std::int64_t dialing = 0;
    // Monotonic seconds at which recent dial-backs started.
    std::vector<double> dialed;
    double dialBackTimeout;

private:
    struct DialBack;

    void connect();
    void controlStateChanged(const std::shared_ptr<SignalingConnection>& from,
                             SignalingConnection::State state,
                             const std::optional<std::string>& error);
    void receive(const std::shared_ptr<SignalingConnection>& from);
    void handleMessage(const Bytes& data);
    void pingCycle(const std::shared_ptr<SignalingConnection>& on);
    void scheduleRetry();
    // Cancels the control connection and forgets it, so its late events change nothing.
    void dropControl();
    void fail();
    void pathChanged(bool viable);
    void send(const RendezvousMessage& message);
    void dialBackState(const std::shared_ptr<DialBack>& dial, SignalingConnection::State state);
    void finishDialBack(const std::shared_ptr<DialBack>& dial);

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<std::shared_ptr<SignalingConnection>(const std::string&, const std::string&,
                                                       const std::string&)>
        connect_;
    std::function<std::function<void()>(std::function<void(bool)>)> observePath_;
    std::function<void()> stopPathWatch_;
};

} // namespace orvanta
