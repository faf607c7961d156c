#pragma once

#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/pairing/Pairing.h"
#include "OrvantaKit/pairing/PairingOffer.h"
#include "OrvantaKit/pairing/SafetyWords.h"

#include <string>

namespace orvanta {

// The device's side of one pairing: the claim it made of a scanned code and the keys that claim
// derived. The ephemeral private key is gone once the claim is made. A value; any thread.
struct ClientPairing {
    PairingOffer offer;
    PairingRequest request;
    PairingKeys keys;

    // Claims `offer` as `identity` with a fresh X25519 key. Throws `pairingExpired` after the
    // offer's expiry, and passes key-agreement and signing failures on.
    static ClientPairing start(const PairingOffer& offer, const IdentityKey& identity,
                               std::string clientName, DeviceKind kind, PairingOffer::Time now);

    // Checks the Mac's confirmation (its MAC, and its signature by the code's host key) and gives
    // the completion MAC; throws `pairingSecretMismatch` for a bad confirmation.
    Bytes finish(const PairingConfirmation& confirmation) const;

    // The four words of the code's host key and this device's key, which the Mac shows too.
    SafetyWords::Words safetyWords() const;
};

} // namespace orvanta
