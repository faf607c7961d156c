#pragma once

#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/SessionTrust.h"
#include "OrvantaKit/wire/SignalMessage.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The server's half of session trust: it checks each connection's hello and the session's answer,
// keeps the proof of every connection that said a valid hello so even its refusal can be signed,
// holds the session's trust, and signs what the host says on a connection or in the session
// (offer, goodbyes, hand-over question, removal notice). Nothing here throws: a check that fails
// gives none or false, and a signature that cannot be made gives none, so the caller sends its
// message unsigned. Owned by HostSignalingServer; main thread only.
class ServerTrust {
public:
    using ConnectionId = AnsweredHello::ConnectionId;

    // Where the trust reads the server's state, each at the moment of a call.
    struct Sources {
        // This Mac's identity key; none before it is loaded or when it could not be.
        std::function<std::shared_ptr<const IdentityKey>()> identity;
        // The paired devices.
        std::function<const DeviceList&()> devices;
        // The connections still alive: those waiting for their first line, the session's, and
        // the one of a waiting hand-over request.
        std::function<std::vector<ConnectionId>()> liveConnections;
    };

    // A remove-device request that proved a paired device.
    struct RemovalRequest {
        P256::PublicKey requester;
        P256::PublicKey target;
    };

    explicit ServerTrust(Sources sources);

    // The device's key when `message` is a hello whose credentials carry a 32-byte nonce and a
    // valid signature over the hello input for this Mac and `challenge`. Whether the key is paired
    // is the caller's question.
    std::optional<P256::PublicKey> verifyHello(const SignalMessage& message,
                                               std::string_view challenge) const;
    // Keeps the proof of a connection whose hello verified, after dropping the entries of
    // connections no longer alive; replaces the connection's earlier entry.
    void rememberAnsweredHello(ConnectionId connection, std::string challenge, Bytes nonce,
                               Bytes key);
    // Drops the connection's entry, once its last signed message is made.
    void forgetAnsweredHello(ConnectionId connection);
    const AnsweredHello* answeredHello(ConnectionId connection) const;

    // The session's trust: set when a session begins, cleared when it ends.
    const std::optional<SessionTrust>& sessionTrust() const { return sessionTrust_; }
    void setSessionTrust(std::optional<SessionTrust> trust) { sessionTrust_ = std::move(trust); }

    // The DER signature of a bye on a connection that said a valid hello; none for any other.
    std::optional<Bytes> signConnectionBye(ConnectionId connection, std::string_view reason,
                                           const std::optional<std::string>& by) const;
    // The DER signature of a bye to the device of the current session.
    std::optional<Bytes> signSessionBye(std::string_view reason,
                                        const std::optional<std::string>& by) const;
    // The DER signature of an "asking" notice to a device waiting to take over, over that
    // request's own trust.
    std::optional<Bytes> signAsking(const SessionTrust& requestTrust,
                                    const std::optional<std::string>& by) const;
    // The DER signature of the offer, with the versions this host speaks and accepts.
    std::optional<Bytes> signOffer(std::string_view sdp, const SessionTrust& trust) const;
    // True only when the current session's device signed the answer over this Mac's key and the
    // session's challenge and nonce, and the SDP names exactly one distinct fingerprint line.
    bool verifyAnswer(std::string_view sdp, const std::optional<Bytes>& signature,
                      const std::optional<Bytes>& screen) const;

    // The requester and target of a remove-device request sent as the first line of a connection
    // that was sent `challenge`, once the request proves a paired device; none otherwise.
    std::optional<RemovalRequest> verifyRemoveDevice(std::string_view challenge, ByteView target,
                                                     const Credentials& credentials) const;
    // The DER signature of a removal notice: on the requesting connection (its challenge and the
    // request's nonce) or to the session's device (the session's challenge and nonce).
    std::optional<Bytes> signRemoved(std::string_view challenge, ByteView nonce,
                                     ByteView removedKey) const;
    std::optional<Bytes> signSessionRemoved(ByteView removedKey) const;

    // How many distinct "a=fingerprint:" lines the SDP holds, lines split at every kind of line
    // break.
    static std::size_t distinctFingerprintLines(std::string_view sdp);

private:
    std::optional<Bytes> sign(const Bytes& input) const;
    std::optional<Bytes> macKey() const;

    Sources sources_;
    std::map<ConnectionId, AnsweredHello> answeredChallenges_;
    std::optional<SessionTrust> sessionTrust_;
};

} // namespace orvanta
