// The first line of a waiting connection: reading it, dispatching pairing and removal requests,
// deciding a hello, and beginning the session of an accepted one.

#include "OrvantaHostCore/runtime/ErrorText.h"
#include "OrvantaHostCore/intake/FirstLine.h"
#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

namespace orvanta {
namespace {

// A uniformly drawn id from 1 to HandoverRequest::largestId.
std::int32_t randomRequestId() {
    for (;;) {
        const Bytes bytes = Crypto::randomBytes(4);
        // Each byte is widened to unsigned before its shift, so a high first byte can't run into a
        // sign bit. The mask drops the top bit, which keeps the value positive as an int32: bytes
        // 80 00 00 05 give 5, while 80 00 00 00 give 0 and are drawn again.
        const std::uint32_t value = (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 8 | bytes[3]) &
                                    0x7fff'ffffu;
        if (value != 0)
            return static_cast<std::int32_t>(value);
    }
}

} // namespace

// Gathers bytes until a whole line is there, re-arming itself with the buffer and the challenge
// moved along. The connection is held weakly, so a waiting read doesn't keep it alive.
void HostSignalingServer::readFirstLine(const std::shared_ptr<SignalingConnection>& waiting,
                                        Bytes received, std::string challenge) {
    waiting->receiveSignal(
        [weak = weak_from_this(), which = std::weak_ptr<SignalingConnection>(waiting),
         received = std::move(received),
         challenge = std::move(challenge)](std::optional<Bytes> data, bool ended,
                                           const std::optional<std::string>& error) mutable {
            const auto server = weak.lock();
            const auto connection = which.lock();
            // A connection taken off the pending list since the read was armed has been dealt with
            // elsewhere, and its late data is dropped.
            if (!server || !connection || !server->isPending(*connection))
                return;
            try {
                if (data)
                    received.insert(received.end(), data->begin(), data->end());
                // Looked for before the end and the error are considered, so a full line that
                // arrives together with the close is still handled. Bytes after the line travel on
                // as rest.
                if (auto split = FirstLine::split(received)) {
                    server->handleHello(connection, challenge, std::move(split->line),
                                        std::move(split->rest));
                    return;
                }
                if (!error && !ended && FirstLine::mayReadMore(received)) {
                    server->readFirstLine(connection, std::move(received), std::move(challenge));
                    return;
                }
                server->removePending(*connection);
                connection->cancel();
            } catch (const std::exception& failure) {
                // Also catches what handleHello throws, since it runs inside this callback; one
                // bad connection is closed and the exception goes no further.
                Log::line("host: handling a first line failed (" + errorText(failure) +
                          ") — closing the connection");
                server->removePending(*connection);
                connection->cancel();
            }
        });
}

// Decides what a first line leads to. Pairing and removal requests branch off first. A hello then
// passes the version, pairing, update and permission checks in that order, and the first that
// fails determines what the device is told. Only after them is the session looked at: begin,
// replace, ask for a hand-over, or refuse as in use.
void HostSignalingServer::handleHello(const std::shared_ptr<SignalingConnection>& waiting,
                                      const std::string& challenge, const Bytes& line, Bytes rest) {
    // From here the connection is no longer pending, so each branch below must pass it on, refuse
    // it or cancel it.
    removePending(*waiting);
    std::optional<SignalMessage> decoded;
    try {
        decoded = WireCodec::decodeSignal(line);
    } catch (const std::exception& error) {
        logUnpaired("host: unreadable hello (" + WireLimits::logSafe(errorText(error)) +
                    ") — closing the connection");
        waiting->cancel();
        return;
    }
    const SignalMessage& message = *decoded;
    if (message.is<SignalMessage::Pair>()) {
        handlePairRequest(waiting, message, std::move(rest));
        return;
    }
    if (const auto* removal = message.as<SignalMessage::RemoveDevice>()) {
        handleRemoveDevice(waiting, challenge, removal->target, removal->credentials);
        return;
    }
    const auto* hello = message.as<SignalMessage::Hello>();
    if (hello == nullptr) {
        logUnpaired("host: the first message wasn't a hello — closing the connection");
        waiting->cancel();
        return;
    }

    // Stays empty both without credentials and when verification fails; the two cases share the
    // "untrusted" refusal below.
    std::optional<P256::PublicKey> key;
    if (hello->credentials) {
        key = trust.verifyHello(message, challenge);
        // Recorded before the first signedRefusal, which is handed the connection but neither
        // challenge nor nonce.
        if (key)
            trust.rememberAnsweredHello(waiting->id(), challenge, hello->credentials->nonce,
                                        key->x963Representation());
    }
    // The name and build come from a device that may not be paired, so both are cleaned before
    // they reach the log.
    std::string name = DeviceName::clean(hello->device);
    const std::string helloText =
        "hello from " + name + ", build " + WireLimits::logSafe(hello->build) + ", protocol " +
        std::to_string(hello->version) + " (min " + std::to_string(hello->minimumVersion) + ")";

    // The two version ranges must overlap. If this Mac spoke 3 to 5, a hello with version 6 and
    // minimum 4 would pass, version 2 would mean the device is too old, and minimum 6 would mean
    // this Mac is. The check comes before the pairing check, so an unpaired device can also be
    // told to update.
    if (hello->version < ProtocolVersion::minimum ||
        hello->minimumVersion > ProtocolVersion::current) {
        const std::string who = hello->version < ProtocolVersion::minimum ? name : "this Mac";
        logUnpaired("host: " + helloText + " — " + who + " needs a newer Orvanta, refusing");
        signedRefusal(waiting, "update", std::nullopt);
        return;
    }
    // Past this point key is set, and with it credentials, since key is assigned only where
    // credentials exist. The dereferences below rely on that.
    if (!key || !devices.contains(*key)) {
        logUnpaired("host: " + helloText + " — not paired with this Mac, refusing");
        signedRefusal(waiting, "untrusted", std::nullopt);
        return;
    }
    Log::line("host: " + helloText);
    if (updateGate.installing) {
        turnAwayForUpdate(waiting, name);
        return;
    }
    renameDevice(*key, name);
    // Read back after the rename so that the session uses the name in the device list; the hello's
    // name serves if there is none.
    name = deviceName(*key).value_or(name);

    // Checked before any session is touched, so a missing permission never costs the device in use
    // its session. If both permissions are missing, the device hears "capture" alone.
    if (!environment.screenRecordingGranted()) {
        Log::line("host: refusing " + name + " — Screen Recording is not granted to this process");
        if (onPermissionMissing)
            onPermissionMissing();
        signedRefusal(waiting, "capture", std::nullopt);
        return;
    }
    if (!environment.accessibilityGranted()) {
        Log::line("host: refusing " + name + " — Accessibility is not granted to this process");
        if (onPermissionMissing)
            onPermissionMissing();
        signedRefusal(waiting, "input", std::nullopt);
        return;
    }

    SessionTrust sessionTrust{challenge, hello->credentials->nonce, *key};
    // With no live session nobody has to be asked. Passing false for handedOver still lets
    // beginSession lock a screen that was last open to another device.
    if (!machine.isLive()) {
        beginSession(waiting, name, std::move(sessionTrust), std::move(rest), false);
        return;
    }
    const auto& current = trust.sessionTrust();
    // The same key coming back, for instance after a lost connection, takes its own session over
    // without a question.
    if (current && current->clientKey == *key) {
        replaceSession(waiting, name, std::move(sessionTrust), std::move(rest));
        return;
    }
    if (hello->takeover == true) {
        // The rest bytes move into the request, where watchAsker appends whatever arrives during
        // the wait.
        askHandover(std::make_shared<HandoverRequest>(
            HandoverRequest{waiting, name, std::move(sessionTrust), std::move(rest), std::nullopt,
                            randomRequestId()}));
        return;
    }
    // Empty when the session has no trust or its key is no longer in the list; the log line then
    // says "another device".
    const std::optional<std::string> inUse =
        current ? deviceName(current->clientKey) : std::nullopt;
    Log::line("host: " + name + " asks first — " + inUse.value_or("another device") +
              " is connected");
    signedRefusal(waiting, "in-use", inUse);
}

// Ends the running session and begins a new one for the same device. The old connection is copied
// first, so that the "replaced" refusal goes to it and not to the newcomer.
void HostSignalingServer::replaceSession(const std::shared_ptr<SignalingConnection>& waiting,
                                         const std::string& name, SessionTrust sessionTrust,
                                         Bytes rest) {
    Log::line("host: " + name + " replaces the current session");
    const auto old = connection;
    std::optional<ChannelMessage> farewell;
    // A session that runs over its data channel alone hears its goodbye there.
    if (!old)
        farewell = ChannelMessage(ChannelMessage::Bye{
            std::string("replaced"), trust.signSessionBye("replaced", name), name});
    endSession(SessionHistory::End::replaced, false, name, std::move(farewell));
    if (old)
        signedRefusal(old, "replaced", name);
    beginSession(waiting, name, std::move(sessionTrust), std::move(rest), false);
}

std::optional<std::string> HostSignalingServer::deviceName(const P256::PublicKey& key) const {
    for (const auto& device : devices.devices)
        if (device.key == key.x963Representation())
            return device.name;
    return std::nullopt;
}

// The common end of a plain hello, a replacement and a hand-over. When the server is shutting down
// or the state machine refuses the event, the newcomer is cancelled before trust, connection or
// buffer change; callers learn of it by asking machine.isLive().
void HostSignalingServer::beginSession(const std::shared_ptr<SignalingConnection>& newcomer,
                                       const std::string& name, SessionTrust sessionTrust,
                                       Bytes rest, bool handedOver) {
    if (shuttingDown) {
        newcomer->cancel();
        return;
    }
    const bool began = machine.apply(ConnectionStateMachine::Event::began());
    noteState();
    if (!began) {
        newcomer->cancel();
        return;
    }
    bool locking = false;
    const Bytes& newKey = sessionTrust.clientKey.x963Representation();
    // Say the screen is open to device A. A coming back needs no lock, B let in by A's answer
    // needs none either, but B coming in through the time-out makes the Mac lock first.
    if (shownTo() && *shownTo() != newKey && !handedOver) {
        locking = lockIfShown(name + " takes the session, not handed over by the device in use");
        // A lock that could not be asked for still keeps the newcomer from the open screen.
        locking = locking || shownTo().has_value();
    }
    trust.setSessionTrust(std::move(sessionTrust));
    advertiseInUse(true);
    // A display release still scheduled from before would otherwise fire during the new session.
    if (displayRelease) {
        displayRelease->cancel();
        displayRelease.reset();
    }
    lastActivity = environment.clock->now();
    Log::line("host: client connected");
    if (onConnectionChange)
        onConnectionChange(HostStatus::Connection::connected(name));
    connection = newcomer;
    // Replaces whatever the previous session left in the buffer. It is filled before the reader is
    // started, so bytes that came with the hello stand ahead of later ones.
    lineBuffer = std::move(rest);
    watchSessionConnection(newcomer);
    // The peer isn't started directly while a lock is under way; startAfterLock takes over from
    // here. The connection is already being read by then.
    if (locking) {
        startAfterLock(newcomer);
        return;
    }
    startPeer();
}

} // namespace orvanta
