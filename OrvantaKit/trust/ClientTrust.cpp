/*
 * Builds the bytes to sign or check through SignedInput, then signs them with the identity key or
 * tests a signature against the Mac's key. The challenge and the Mac key are shared state: hello
 * and removeDevice set them, and answer and the checks build on them, so one of those two has to
 * come first. The nonce is fixed at construction and enters every input, which ties a reply to
 * this object.
 */
#include "OrvantaKit/trust/ClientTrust.h"

#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/trust/SessionTrust.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"

namespace orvanta {

// Throws CryptoError when no random bytes can be had, so no object exists without its nonce.
ClientTrust::ClientTrust(std::shared_ptr<const IdentityKey> identity)
    : identity_(std::move(identity)), nonce_(Crypto::randomBytes(helloNonceSize)) {}

SignalMessage ClientTrust::hello(std::string challenge, std::string build, std::string deviceName,
                                 std::optional<bool> takeover, std::int64_t version,
                                 ByteView macKey) {
    challenge_ = std::move(challenge);
    mac_.assign(macKey.begin(), macKey.end());
    const Bytes key = ownKey();
    // Built while the build and device name still hold their text, since the message below moves
    // them away. The challenge and the Mac key are signed but not put into the message, so whoever
    // checks it must know them already.
    const Bytes input =
        SignedInput::hello(challenge_, nonce_, key, version, ProtocolVersion::minimum, build,
                           deviceName, takeover, mac_);
    Bytes signature = identity_->signature(input);
    return SignalMessage::Hello{version,
                                ProtocolVersion::minimum,
                                std::move(build),
                                std::move(deviceName),
                                Credentials{key, nonce_, std::move(signature)},
                                takeover};
}

SignalMessage ClientTrust::answer(std::string sdp,
                                  const std::optional<ClientScreen>& screen) const {
    // Stays empty without a screen. The same encoded bytes are signed and sent, so the receiver
    // can check them as they came, without encoding the screen again.
    std::optional<Bytes> screenBytes;
    if (screen)
        screenBytes = WireCodec::encodeChannel(ChannelMessage(*screen));
    Bytes signature =
        identity_->signature(SignedInput::answer(challenge_, nonce_, sdp, mac_, screenBytes));
    return SignalMessage::Answer{std::move(sdp), std::move(signature), std::move(screenBytes)};
}

SignalMessage ClientTrust::removeDevice(std::string challenge, ByteView target, ByteView macKey) {
    challenge_ = std::move(challenge);
    mac_.assign(macKey.begin(), macKey.end());
    const Bytes key = ownKey();
    Bytes signature =
        identity_->signature(SignedInput::removeDevice(challenge_, nonce_, key, target, mac_));
    return SignalMessage::RemoveDevice{Bytes(target.begin(), target.end()),
                                       Credentials{key, nonce_, std::move(signature)}};
}

// This device's own key is part of the input, so a signature the Mac made for another device does
// not match.
bool ClientTrust::verifyOffer(const P256::PublicKey& macKey, std::string_view sdp,
                              std::int64_t version, std::int64_t minimumVersion,
                              const std::optional<Bytes>& signature) const {
    return isValidDERSignature(
        SignedInput::offer(challenge_, nonce_, ownKey(), sdp, version, minimumVersion), macKey,
        signature);
}

bool ClientTrust::verifyBye(const P256::PublicKey& macKey, std::string_view reason,
                            const std::optional<std::string>& by,
                            const std::optional<Bytes>& signature) const {
    return isValidDERSignature(SignedInput::bye(challenge_, nonce_, ownKey(), reason, by), macKey,
                               signature);
}

bool ClientTrust::verifyAsking(const P256::PublicKey& macKey, const std::optional<std::string>& by,
                               const std::optional<Bytes>& signature) const {
    return isValidDERSignature(SignedInput::asking(challenge_, nonce_, ownKey(), by), macKey,
                               signature);
}

// Unlike the other checks, the input names the removed key and not this device's own; the
// challenge and the nonce tie the notice to the request.
bool ClientTrust::verifyRemoved(const P256::PublicKey& macKey, ByteView removedKey,
                                const std::optional<Bytes>& signature) const {
    return isValidDERSignature(SignedInput::removed(challenge_, nonce_, removedKey), macKey,
                               signature);
}

} // namespace orvanta
