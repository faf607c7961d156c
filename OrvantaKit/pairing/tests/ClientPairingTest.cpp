/*
 * Runs the device's side of a pairing against a real HostPairing, with no network between them.
 * start() turns the host's offer into a request and keys, the host's claim() answers with a
 * confirmation, and finish() checks that answer and gives the completion bytes. The tests cover
 * the expiry limit, fresh keys per start, and confirmations in which one proof is wrong. Time is
 * passed in as a value, so nothing here waits or reads the clock.
 */
#include "OrvantaKit/pairing/ClientPairing.h"

#include "OrvantaKit/pairing/HostPairing.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <functional>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using std::chrono::seconds;
using Time = PairingOffer::Time;

const Time opened(seconds(1'700'000'000));
const auto macIdentity = std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
const P256::PrivateKey deviceIdentity = P256::PrivateKey::generate();

ClientPairing start(const HostPairing& host, Time now = opened) {
    return ClientPairing::start(host.offer(), deviceIdentity, "Anna's iPhone", DeviceKind::iPhone,
                                now);
}

TEST(ClientPairing, StartRefusesAnExpiredOfferAndSendsItsKindWord) {
    HostPairing host(macIdentity, "Studio", opened, 120);
    // The expiry instant still counts as valid: with a lifetime of 120 seconds, a start at 120
    // passes and one at 121 is refused.
    EXPECT_EQ(start(host, opened + seconds(120)).request.clientKind, "iphone");
    try {
        start(host, opened + seconds(121));
        ADD_FAILURE() << "started after expiry";
    } catch (const OrvantaError& e) {
        EXPECT_EQ(e.kind(), OrvantaError::Case::pairingExpired);
    }
}

TEST(ClientPairing, EachStartMakesFreshKeys) {
    HostPairing host(macIdentity, "Studio", opened, 120);
    // Both starts use one offer and one identity, so only the new ephemeral key can make the
    // derived keys and the MAC differ.
    const ClientPairing first = start(host);
    const ClientPairing second = start(host);
    EXPECT_NE(first.request.ephemeralKey, second.request.ephemeralKey);
    EXPECT_NE(first.keys, second.keys);
    EXPECT_NE(first.request.mac, second.request.mac);
}

TEST(ClientPairing, FinishRefusesAConfirmationThatDoesNotProveTheMac) {
    HostPairing host(macIdentity, "Studio", opened, 120);
    const ClientPairing device = start(host);
    // A host accepts one claim per code, so this confirmation is made once and copied for the
    // cases below.
    const PairingConfirmation good = host.claim(device.request, opened);
    EXPECT_EQ(device.finish(good).size(), pairingMACSize);

    const P256::PrivateKey otherMac = P256::PrivateKey::generate();
    const Bytes& transcript = device.keys.transcript;
    struct Case {
        const char* what;
        std::function<void(PairingConfirmation&)> change;
    };
    // A case spoils either the MAC or the signature and leaves the other as the host made it, so
    // finish() has to check both.
    const Case cases[] = {
        {"MAC flipped", [](PairingConfirmation& c) { c.mac[5] ^= 0x80; }},
        {"device's own MAC", [&](PairingConfirmation& c) { c.mac = device.request.mac; }},
        {"MAC under the device's key",
         [&](PairingConfirmation& c) {
             // Role and transcript are right here; only the key is wrong. The host must prove
             // itself with its own derived key, not with the one the device uses.
             c.mac = pairingMAC(pairingHostRole, device.keys.client, transcript);
         }},
        {"signature by another Mac",
         [&](PairingConfirmation& c) {
             c.signature = otherMac.signature(SignedInput::pairing(pairingHostRole, transcript));
         }},
        {"signature over the device's role",
         [&](PairingConfirmation& c) {
             c.signature =
                 macIdentity->signature(SignedInput::pairing(pairingRequesterRole, transcript));
         }},
        {"no signature", [](PairingConfirmation& c) { c.signature.clear(); }},
    };
    for (const auto& c : cases) {
        PairingConfirmation confirmation = good;
        c.change(confirmation);
        try {
            device.finish(confirmation);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const OrvantaError& e) {
            // The error is the same for a bad MAC and a bad signature, so it does not tell which
            // proof failed.
            EXPECT_EQ(e.kind(), OrvantaError::Case::pairingSecretMismatch) << c.what;
        }
    }
}

} // namespace
} // namespace orvanta
