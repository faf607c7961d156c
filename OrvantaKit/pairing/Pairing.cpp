/*
 * Conversions between pairing messages and plain values, and the cryptography both sides share.
 * The from() functions check only the form of what arrived; proofs are checked later with
 * checkPairingMAC() and the signatures. pairingTranscript() hashes what the two sides claim,
 * derive() makes keys bound to that hash, and pairingMAC() uses one of those keys to prove a role.
 */
#include "OrvantaKit/pairing/Pairing.h"

#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/trust/KeyAgreement.h"
#include "OrvantaKit/wire/SignalMessage.h"
#include "OrvantaKit/wire/SignedInput.h"

namespace orvanta {
namespace {

// HKDF output: the device's key, then the Mac's.
constexpr std::size_t derivedSize = 64;
// Splits the 64 derived bytes: 0 to 31 are the client key, 32 to 63 the host key.
constexpr std::size_t keySize = 32;

} // namespace

SignalMessage PairingRequest::message() const {
    return SignalMessage::Pair{
        clientKey.x963Representation(), clientName, clientKind, ephemeralKey, mac, signature};
}

std::optional<PairingRequest> PairingRequest::from(const SignalMessage& message) {
    const auto* pair = message.as<SignalMessage::Pair>();
    if (!pair)
        return std::nullopt;
    // The limits count characters, not bytes, so a name in a non-Latin script may take more than
    // 128 bytes.
    if (DeviceName::characterCount(pair->name) > longestPairingName ||
        DeviceName::characterCount(pair->kind) > longestPairingKind)
        return std::nullopt;
    auto key = P256::PublicKey::fromX963(pair->key);
    if (!key || pair->ephemeralKey.size() != KeyAgreementKey::publicKeySize ||
        !P256::isStrictDerSignature(pair->signature))
        return std::nullopt;
    return PairingRequest{*key,      pair->name,     pair->kind, pair->ephemeralKey,
                          pair->mac, pair->signature};
}

SignalMessage PairingConfirmation::message() const {
    return SignalMessage::PairConfirm{mac, signature};
}

std::optional<PairingConfirmation> PairingConfirmation::from(const SignalMessage& message) {
    const auto* confirm = message.as<SignalMessage::PairConfirm>();
    if (!confirm || !P256::isStrictDerSignature(confirm->signature))
        return std::nullopt;
    return PairingConfirmation{confirm->mac, confirm->signature};
}

SignalMessage PairingCompletion::message() const {
    return SignalMessage::PairDone{mac};
}

std::optional<PairingCompletion> PairingCompletion::from(const SignalMessage& message) {
    const auto* done = message.as<SignalMessage::PairDone>();
    if (!done)
        return std::nullopt;
    return PairingCompletion{done->mac};
}

PairingKeys PairingKeys::derive(ByteView sharedSecret, ByteView codeSecret, ByteView transcript) {
    // With the transcript in the info, a change to any hashed field gives both sides different
    // keys, and their MACs no longer match.
    Bytes info = bytesOf(pairingLabel);
    info.insert(info.end(), transcript.begin(), transcript.end());
    const Bytes derived = Crypto::hkdfSha256(sharedSecret, codeSecret, info, derivedSize);
    return PairingKeys{Bytes(transcript.begin(), transcript.end()),
                       Bytes(derived.begin(), derived.begin() + keySize),
                       Bytes(derived.begin() + keySize, derived.end())};
}

Bytes pairingTranscript(const PairingOffer& offer, const P256::PublicKey& clientKey,
                        ByteView clientEphemeralKey, std::string_view clientName,
                        std::string_view clientKind) {
    // The order is part of the protocol and must be the same on both sides. The length prefixes
    // keep neighbours apart: name "ab" with kind "c" hashes differently from "a" with "bc". The
    // offer's secret is left out here and enters as the salt in derive().
    return sha256(SignedInput::lengthPrefixed({
        bytesOf(pairingLabel),
        offer.hostKey.x963Representation(),
        offer.ephemeralKey,
        bytesOf(offer.hostName),
        clientKey.x963Representation(),
        Bytes(clientEphemeralKey.begin(), clientEphemeralKey.end()),
        bytesOf(clientName),
        bytesOf(clientKind),
    }));
}

Bytes pairingMAC(std::string_view role, ByteView key, ByteView transcript) {
    // The client key makes both the request MAC and the completion MAC; the role word in front
    // keeps one from passing for the other.
    Bytes data = bytesOf(role);
    data.insert(data.end(), transcript.begin(), transcript.end());
    return Crypto::hmacSha256(key, data);
}

bool checkPairingMAC(ByteView mac, std::string_view role, ByteView key, ByteView transcript) {
    return Crypto::constantTimeEqual(mac, pairingMAC(role, key, transcript));
}

} // namespace orvanta
