/*
 * The host's half of a pairing, run as a small state machine. The constructor makes the offer,
 * claim() checks a request and stores the device with its keys, and allow() and complete() each
 * set one flag that needs a stored claim. pairedDevice() names the device only when both flags are
 * set, in whichever order that happened.
 */
#include "OrvantaKit/pairing/HostPairing.h"

#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

// A lifetime is a setting of minutes; bounding it keeps the expiry within what the clock holds.
constexpr double longestLifetime = 365.0 * 24 * 3600;

PairingOffer makeOffer(const IdentityKey& identity, std::string hostName,
                       const KeyAgreementKey& key, PairingOffer::Time now, double lifetimeSeconds) {
    // A negative lifetime becomes zero, and so does NaN or infinity, which must not reach the cast
    // to clock ticks.
    const double seconds =
        std::isfinite(lifetimeSeconds) ? std::clamp(lifetimeSeconds, 0.0, longestLifetime) : 0.0;
    const auto lifetime = std::chrono::duration_cast<PairingOffer::Time::duration>(
        std::chrono::duration<double>(seconds));
    return PairingOffer{std::move(hostName), identity.publicKey(), key.publicKey(),
                        Crypto::randomBytes(PairingOffer::secretSize), now + lifetime};
}

[[noreturn]] void mismatch() {
    throw OrvantaError(OrvantaError::Case::pairingSecretMismatch);
}

} // namespace

// The identity must not be null. Members are built in the order they are declared, so offer_ reads
// the identity before identity_ takes the pointer over.
HostPairing::HostPairing(std::shared_ptr<const IdentityKey> identity, std::string hostName,
                         Time now, double lifetimeSeconds)
    : offer_(makeOffer(*identity, std::move(hostName), ephemeral_, now, lifetimeSeconds)),
      identity_(std::move(identity)) {}

PairingConfirmation HostPairing::claim(const PairingRequest& request, Time now) {
    // Checked before the expiry, so a used code is reported as used even once it has expired.
    if (claimed_)
        throw OrvantaError(OrvantaError::Case::pairingCodeUsed);
    if (now > offer_.expires)
        throw OrvantaError(OrvantaError::Case::pairingExpired);

    const Bytes transcript = pairingTranscript(offer_, request.clientKey, request.ephemeralKey,
                                               request.clientName, request.clientKind);
    const Bytes shared = ephemeral_.sharedSecret(request.ephemeralKey);
    PairingKeys keys = PairingKeys::derive(shared, offer_.secret, transcript);
    if (!checkPairingMAC(request.mac, pairingRequesterRole, keys.client, transcript) ||
        !request.clientKey.isValidSignature(
            request.signature, SignedInput::pairing(pairingRequesterRole, transcript))) {
        // Nothing else changes, so the code stays open for another claim until it expires.
        ++failures_;
        mismatch();
    }

    // The keys move into claimed_ here, so the answer below has to read them from there.
    claimed_.emplace(
        PairedDevice{request.clientKey, request.clientName, deviceKindFromText(request.clientKind)},
        std::move(keys));
    const PairingKeys& claimedKeys = claimed_->second;
    Bytes mac = pairingMAC(pairingHostRole, claimedKeys.host, transcript);
    Bytes signature = identity_->signature(SignedInput::pairing(pairingHostRole, transcript));
    return PairingConfirmation{std::move(mac), std::move(signature)};
}

void HostPairing::allow() {
    if (claimed_)
        allowed_ = true;
}

void HostPairing::complete(ByteView mac) {
    // A second completion is refused even with the right MAC, while a wrong MAC leaves completed_
    // false and a later right one can still succeed.
    if (!claimed_ || completed_)
        mismatch();
    const PairingKeys& keys = claimed_->second;
    if (!checkPairingMAC(mac, pairingCompletionRole, keys.client, keys.transcript))
        mismatch();
    completed_ = true;
}

std::optional<PairedDevice> HostPairing::claimedDevice() const {
    if (!claimed_)
        return std::nullopt;
    return claimed_->first;
}

std::optional<PairedDevice> HostPairing::pairedDevice() const {
    // Both flags imply a claim, so the device returned here is present.
    if (!allowed_ || !completed_)
        return std::nullopt;
    return claimedDevice();
}

} // namespace orvanta
