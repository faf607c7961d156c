#pragma once

#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/wire/SignalMessage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// The device's half of session trust: it makes one nonce for its life, signs the hello, the
// answer and the removal request, and checks what the Mac signs for it (offer, goodbye,
// hand-over notice, removal notice). The host never calls it; it is the counterpart the host's
// checks are built for, used by the test device. A value with no shared state; one thread at a
// time.
class ClientTrust {
public:
    // Makes the nonce; the challenge and the Mac key start empty.
    explicit ClientTrust(std::shared_ptr<const IdentityKey> identity);

    const std::shared_ptr<const IdentityKey>& identity() const { return identity_; }
    const Bytes& nonce() const { return nonce_; }
    // The challenge last answered and the X9.63 key of the Mac last spoken to.
    const std::string& challenge() const { return challenge_; }
    const Bytes& mac() const { return mac_; }

    // A signed hello answering `challenge` from the Mac with `macKey`; remembers both first.
    // Passes the identity key's signing error on.
    SignalMessage hello(std::string challenge, std::string build, std::string deviceName,
                        std::optional<bool> takeover, std::int64_t version, ByteView macKey);
    // A signed answer for the remembered challenge and Mac; with a screen, the answer carries the
    // "client-screen" channel message's bytes, which the signature covers.
    SignalMessage answer(std::string sdp, const std::optional<ClientScreen>& screen) const;
    // A signed request to remove the device with X9.63 key `target`; remembers the challenge and
    // the Mac key first.
    SignalMessage removeDevice(std::string challenge, ByteView target, ByteView macKey);

    // Whether the Mac's signature covers what it says to this device on this connection.
    bool verifyOffer(const P256::PublicKey& macKey, std::string_view sdp, std::int64_t version,
                     std::int64_t minimumVersion, const std::optional<Bytes>& signature) const;
    bool verifyBye(const P256::PublicKey& macKey, std::string_view reason,
                   const std::optional<std::string>& by,
                   const std::optional<Bytes>& signature) const;
    bool verifyAsking(const P256::PublicKey& macKey, const std::optional<std::string>& by,
                      const std::optional<Bytes>& signature) const;
    bool verifyRemoved(const P256::PublicKey& macKey, ByteView removedKey,
                       const std::optional<Bytes>& signature) const;

private:
    Bytes ownKey() const { return identity_->publicKey().x963Representation(); }

    std::shared_ptr<const IdentityKey> identity_;
    Bytes nonce_;
    std::string challenge_;
    Bytes mac_;
};

} // namespace orvanta
