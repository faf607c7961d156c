#pragma once

#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/KeyAgreement.h"
#include "OrvantaKit/pairing/Pairing.h"
#include "OrvantaKit/pairing/PairingOffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvanta {

// The Mac's side of one pairing code: it makes the code, takes the one claim that proves the
// code's secret and the device's key, and names the device once the owner allowed it and the
// device completed. Nothing moves backwards: a failed proof only counts a failure. The server
// holds the open one by reference; main thread only, not safe for concurrent use.
class HostPairing {
public:
    using Time = PairingOffer::Time;

    // Makes a fresh code for `hostName` that expires `lifetimeSeconds` after `now`. Throws
    // `CryptoError` when no key or secret can be made.
    HostPairing(std::shared_ptr<const IdentityKey> identity, std::string hostName, Time now,
                double lifetimeSeconds);

    HostPairing(const HostPairing&) = delete;
    HostPairing& operator=(const HostPairing&) = delete;

    const PairingOffer& offer() const { return offer_; }
    // Claims that failed their proof (MAC or signature).
    std::int64_t failures() const { return failures_; }

    // Checks a claim and answers it with the Mac's proof. Throws `pairingCodeUsed` once a claim
    // has succeeded, `pairingExpired` after the expiry instant, `pairingSecretMismatch` for a
    // wrong MAC or signature (counted), and passes key-agreement and signing failures on. A
    // signing failure leaves the code claimed.
    PairingConfirmation claim(const PairingRequest& request, Time now);
    // The owner's Allow; ignored before a claim.
    void allow();
    // Takes the device's completion MAC; throws `pairingSecretMismatch` before a claim, for a
    // second completion and for a wrong MAC (none of them counted).
    void complete(ByteView mac);

    // The claiming device, once a claim succeeded.
    std::optional<PairedDevice> claimedDevice() const;
    // The claiming device once it is both allowed and completed.
    std::optional<PairedDevice> pairedDevice() const;

private:
    // Made first: the offer carries its public half.
    KeyAgreementKey ephemeral_;
    PairingOffer offer_;
    std::shared_ptr<const IdentityKey> identity_;
    std::optional<std::pair<PairedDevice, PairingKeys>> claimed_;
    std::int64_t failures_ = 0;
    bool allowed_ = false;
    bool completed_ = false;
};

} // namespace orvanta
