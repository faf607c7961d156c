#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/DeviceKind.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/pairing/PairingOffer.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

struct SignalMessage;

// Names this pairing protocol and its version in the transcript and the key derivation.
inline constexpr std::string_view pairingLabel = "Orvanta pairing v1";
// The role words mixed into the MACs; the first two also name the pairing signing inputs.
inline constexpr std::string_view pairingRequesterRole = "device";
inline constexpr std::string_view pairingHostRole = "host";
inline constexpr std::string_view pairingCompletionRole = "done";
// HMAC-SHA256 output.
inline constexpr std::size_t pairingMACSize = 32;

// What a pairing request may carry, in characters: a name as long as a code's host name, and a
// kind a little longer than any kind word.
inline constexpr std::size_t longestPairingName = 128;
inline constexpr std::size_t longestPairingKind = 16;

// The device's claim of a pairing code ("pair"). A value; any thread.
struct PairingRequest {
    P256::PublicKey clientKey;
    std::string clientName; // as sent, not cleaned
    std::string clientKind; // as sent; read as a DeviceKind only for the paired device
    Bytes ephemeralKey;     // 32 raw bytes of an X25519 public key
    Bytes mac;
    Bytes signature; // DER, by clientKey

    SignalMessage message() const;
    // Nothing unless `message` is a "pair" whose name and kind are within their lengths, whose
    // keys are a P-256 and an X25519 key and whose signature is DER. The MAC is taken as it is.
    static std::optional<PairingRequest> from(const SignalMessage& message);

    bool operator==(const PairingRequest&) const = default;
};

// The Mac's answer to a good claim ("pair-confirm").
struct PairingConfirmation {
    Bytes mac;
    Bytes signature; // DER, by the Mac's identity key

    SignalMessage message() const;
    // Nothing unless `message` is a "pair-confirm" whose signature is DER.
    static std::optional<PairingConfirmation> from(const SignalMessage& message);

    bool operator==(const PairingConfirmation&) const = default;
};

// The device's last word ("pair-done").
struct PairingCompletion {
    Bytes mac;

    SignalMessage message() const;
    // Nothing unless `message` is a "pair-done".
    static std::optional<PairingCompletion> from(const SignalMessage& message);

    bool operator==(const PairingCompletion&) const = default;
};

// The device a pairing admits.
struct PairedDevice {
    P256::PublicKey key;
    std::string name; // as the device sent it, not cleaned
    std::optional<DeviceKind> kind;

    bool operator==(const PairedDevice&) const = default;
};

// The keys one pairing derives from its key agreement, bound to its transcript.
struct PairingKeys {
    Bytes transcript; // 32 bytes
    Bytes client;     // 32 bytes: keys the device's MACs
    Bytes host;       // 32 bytes: keys the Mac's MAC

    // HKDF-SHA256 over the X25519 secret, salted with the code's secret, with the label and the
    // transcript as info.
    static PairingKeys derive(ByteView sharedSecret, ByteView codeSecret, ByteView transcript);

    bool operator==(const PairingKeys&) const = default;
};

// SHA-256 over both sides' keys and names, length-prefixed: what every proof of a pairing binds.
Bytes pairingTranscript(const PairingOffer& offer, const P256::PublicKey& clientKey,
                        ByteView clientEphemeralKey, std::string_view clientName,
                        std::string_view clientKind);

// HMAC-SHA256 under `key` over the role word followed by the transcript.
Bytes pairingMAC(std::string_view role, ByteView key, ByteView transcript);
// Whether `mac` is that MAC, compared in constant time.
bool checkPairingMAC(ByteView mac, std::string_view role, ByteView key, ByteView transcript);

} // namespace orvanta
