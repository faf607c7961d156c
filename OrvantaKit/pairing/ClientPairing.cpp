/*
 * The device's half of a pairing: start() turns a scanned offer into a signed request, and
 * finish() checks the answer to it and returns the last MAC. Both work from the same transcript
 * and derived keys, which start() stores in the returned value.
 */
#include "OrvantaKit/pairing/ClientPairing.h"

#include "OrvantaKit/trust/KeyAgreement.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"

namespace orvanta {

ClientPairing ClientPairing::start(const PairingOffer& offer, const IdentityKey& identity,
                                   std::string clientName, DeviceKind kind,
                                   PairingOffer::Time now) {
    // A claim at the expiry instant itself still passes.
    if (now > offer.expires)
        throw OrvantaError(OrvantaError::Case::pairingExpired);
    const KeyAgreementKey ephemeral;
    const Bytes ephemeralKey = ephemeral.publicKey();
    const std::string kindText(deviceKindText(kind));
    const P256::PublicKey clientKey = identity.publicKey();
    // The host rebuilds this hash from the request, so the name and kind hashed here must be
    // exactly the ones sent below.
    const Bytes transcript =
        pairingTranscript(offer, clientKey, ephemeralKey, clientName, kindText);
    PairingKeys keys =
        PairingKeys::derive(ephemeral.sharedSecret(offer.ephemeralKey), offer.secret, transcript);
    Bytes mac = pairingMAC(pairingRequesterRole, keys.client, transcript);
    Bytes signature = identity.signature(SignedInput::pairing(pairingRequesterRole, transcript));
    return ClientPairing{
        offer,
        PairingRequest{clientKey, std::move(clientName), kindText, ephemeralKey, std::move(mac),
                       std::move(signature)},
        std::move(keys),
    };
}

Bytes ClientPairing::finish(const PairingConfirmation& confirmation) const {
    // The MAC shows knowledge of the code's secret and the shared key, the signature possession of
    // the host key; both must hold before the completion MAC is given out.
    if (!checkPairingMAC(confirmation.mac, pairingHostRole, keys.host, keys.transcript) ||
        !offer.hostKey.isValidSignature(confirmation.signature,
                                        SignedInput::pairing(pairingHostRole, keys.transcript)))
        throw OrvantaError(OrvantaError::Case::pairingSecretMismatch);
    return pairingMAC(pairingCompletionRole, keys.client, keys.transcript);
}

SafetyWords::Words ClientPairing::safetyWords() const {
    return SafetyWords::words(offer.hostKey, request.clientKey);
}

} // namespace orvanta
