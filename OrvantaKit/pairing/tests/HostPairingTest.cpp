/*
 * Drives HostPairing through a whole pairing and through the ways it can be refused. The host
 * opens an offer, claim() checks a device's request and returns the confirmation, and the device's
 * finish() gives the bytes for complete(). A paired device appears only after a claim, a correct
 * completion and the owner's allow(), the last two in either order. One accepted claim uses up the
 * code, while a claim with a failed proof is counted and leaves it open. ClientPairing plays the
 * device, except in the test that builds a request by hand.
 */
#include "OrvantaKit/pairing/HostPairing.h"

#include "OrvantaKit/pairing/ClientPairing.h"
#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <functional>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using std::chrono::seconds;
using Time = PairingOffer::Time;

const Time offerOpened(seconds(1'700'000'000));
constexpr double lifetime = 120;
const Time expiry = offerOpened + seconds(120);

struct Fixture {
    // Declared before the host, because members are initialised in this order and the host is
    // built from this key.
    std::shared_ptr<const IdentityKey> macIdentity =
        std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
    P256::PrivateKey deviceIdentity = P256::PrivateKey::generate();
    HostPairing host{macIdentity, "Studio", offerOpened, lifetime};

    // Makes a new ephemeral key on each call, so two requests from one fixture differ although the
    // device identity is the same.
    ClientPairing start(const std::string& name = "Anna's iPad") const {
        return ClientPairing::start(host.offer(), deviceIdentity, name, DeviceKind::iPad, offerOpened);
    }
};

// Runs an action that must throw an OrvantaError and returns its case for comparison. Other
// exception types pass through and fail the test in GoogleTest.
OrvantaError::Case failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const OrvantaError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no OrvantaError";
    // Only fills the return value, as the test has already failed. No test here expects this case,
    // so the comparison fails too.
    return OrvantaError::Case::cameraDenied;
}

TEST(HostPairing, FullRunEndsWithThePairedDeviceAndTheSameWords) {
    Fixture f;
    EXPECT_EQ(f.host.offer().expires, expiry);
    EXPECT_EQ(f.host.offer().hostKey, f.macIdentity->publicKey());
    EXPECT_EQ(f.host.offer().secret.size(), 16u);

    const ClientPairing device = f.start();
    const PairingConfirmation confirmation = f.host.claim(device.request, offerOpened);
    const PairedDevice expected{f.deviceIdentity.publicKey(), "Anna's iPad", DeviceKind::iPad};
    // A claim names the device but does not pair it yet: the completion and the owner's consent
    // are still to come.
    EXPECT_EQ(f.host.claimedDevice(), expected);
    EXPECT_FALSE(f.host.pairedDevice());

    const Bytes completion = device.finish(confirmation);
    f.host.complete(completion);
    // The completion proves that the device holds the keys; without allow() it is not enough.
    EXPECT_FALSE(f.host.pairedDevice());
    f.host.allow();
    EXPECT_EQ(f.host.pairedDevice(), expected);
    EXPECT_EQ(f.host.failures(), 0);

    EXPECT_EQ(device.safetyWords(),
              SafetyWords::words(f.macIdentity->publicKey(), f.deviceIdentity.publicKey()));
}

TEST(HostPairing, AllowAndCompleteInEitherOrder) {
    for (const bool allowFirst : {true, false}) {
        // A fresh host for each order, since a code can be claimed only once.
        Fixture f;
        const ClientPairing device = f.start();
        const Bytes completion = device.finish(f.host.claim(device.request, offerOpened));
        if (allowFirst)
            f.host.allow();
        else
            f.host.complete(completion);
        // Whichever step came first, one of the two is still open, so no device may show as
        // paired.
        EXPECT_FALSE(f.host.pairedDevice());
        if (allowFirst)
            f.host.complete(completion);
        else
            f.host.allow();
        EXPECT_TRUE(f.host.pairedDevice()) << "allow first: " << allowFirst;
    }
}

TEST(HostPairing, ClaimIsRefusedAfterSuccessAndAfterExpiry) {
    Fixture f;
    const ClientPairing device = f.start();
    f.host.claim(f.start().request, expiry); // at the expiry instant itself
    // The same instant was accepted a line earlier, so this refusal comes from the used code and
    // not from the time.
    EXPECT_EQ(failure([&] { f.host.claim(device.request, expiry); }),
              OrvantaError::Case::pairingCodeUsed);

    Fixture late;
    const ClientPairing early = late.start();
    // One millisecond past the expiry is too late. Such a claim is not counted as a failed proof
    // and leaves no claimed device.
    EXPECT_EQ(
        failure([&] { late.host.claim(early.request, expiry + std::chrono::milliseconds(1)); }),
        OrvantaError::Case::pairingExpired);
    EXPECT_EQ(late.host.failures(), 0);
    EXPECT_FALSE(late.host.claimedDevice());
}

TEST(HostPairing, TamperedClaimsCountAFailureAndLeaveTheCodeOpen) {
    Fixture f;
    const P256::PrivateKey stranger = P256::PrivateKey::generate();
    const ClientPairing device = f.start();
    // Gives valid parts from another device for the same offer, so the cases below can mix values
    // that are well formed but do not belong together.
    const ClientPairing other =
        ClientPairing::start(f.host.offer(), stranger, "Anna's iPad", DeviceKind::iPad, offerOpened);
    struct Case {
        const char* what;
        std::function<void(PairingRequest&)> change;
    };
    // Name, kind and keys go into the transcript, so changing one of them in the request breaks
    // proofs made over the old values. The cases that swap only the signature leave the MAC right,
    // which shows that a good MAC is not enough.
    const Case cases[] = {
        {"MAC flipped", [](PairingRequest& r) { r.mac[0] ^= 1; }},
        {"MAC cut short", [](PairingRequest& r) { r.mac.pop_back(); }},
        {"name changed", [](PairingRequest& r) { r.clientName += " "; }},
        {"kind changed", [](PairingRequest& r) { r.clientKind = "iphone"; }},
        {"other ephemeral key",
         [&](PairingRequest& r) { r.ephemeralKey = other.request.ephemeralKey; }},
        {"signature by another key",
         [&](PairingRequest& r) { r.signature = other.request.signature; }},
        {"signature over the host's role",
         [&](PairingRequest& r) {
             r.signature = f.deviceIdentity.signature(
                 SignedInput::pairing(pairingHostRole, device.keys.transcript));
         }},
        {"key swapped for the signer's",
         [&](PairingRequest& r) { r.clientKey = stranger.publicKey(); }},
    };
    std::int64_t expected = 0;
    for (const auto& c : cases) {
        // A copy of the good request, so a case carries its own change and none from the cases
        // before.
        PairingRequest request = device.request;
        c.change(request);
        EXPECT_EQ(failure([&] { f.host.claim(request, offerOpened); }),
                  OrvantaError::Case::pairingSecretMismatch)
            << c.what;
        // The count goes up by exactly one per refused claim, from 1 after the first case to 8
        // after the last.
        EXPECT_EQ(f.host.failures(), ++expected) << c.what;
        EXPECT_FALSE(f.host.claimedDevice()) << c.what;
    }
    // The code is still open for the device that proves it.
    EXPECT_NO_THROW(f.host.claim(device.request, offerOpened));
}

TEST(HostPairing, AnUnusableEphemeralKeyIsAPlatformFailureNotAFailedProof) {
    Fixture f;
    PairingRequest request = f.start().request;
    request.ephemeralKey = Bytes(32, 0);
    // The CryptoError leaves claim() as it is. The failure count and the claimed device stay
    // untouched, so a failed key agreement does not look like a wrong guess at the secret.
    EXPECT_THROW(f.host.claim(request, offerOpened), CryptoError);
    EXPECT_EQ(f.host.failures(), 0);
    EXPECT_FALSE(f.host.claimedDevice());
}

TEST(HostPairing, CompletionIsRefusedEarlyTwiceOrWrong) {
    Fixture f;
    const ClientPairing device = f.start();
    // No claim has been made, so there are no keys to check against and any completion is refused.
    EXPECT_EQ(failure([&] { f.host.complete(Bytes(32, 1)); }),
              OrvantaError::Case::pairingSecretMismatch);
    f.host.allow(); // before a claim: ignored
    const Bytes completion = device.finish(f.host.claim(device.request, offerOpened));
    EXPECT_FALSE(f.host.pairedDevice());

    // The request's MAC is keyed alike but made for another role.
    EXPECT_EQ(failure([&] { f.host.complete(device.request.mac); }),
              OrvantaError::Case::pairingSecretMismatch);
    // The wrong completion just before did not end the pairing: the right one is still accepted,
    // but only once.
    f.host.complete(completion);
    EXPECT_EQ(failure([&] { f.host.complete(completion); }),
              OrvantaError::Case::pairingSecretMismatch);
    // This count is for refused claims; the three refused completions do not add to it.
    EXPECT_EQ(f.host.failures(), 0);
    EXPECT_FALSE(f.host.pairedDevice()); // the early allow did not count
}

TEST(HostPairing, UnknownKindIsClaimedWithoutAKindButSignedAsSent) {
    Fixture f;
    // A device of a kind this Mac does not know builds its claim by hand, with its kind word
    // in the transcript.
    const KeyAgreementKey ephemeral;
    // The transcript needs the same offer, keys, name and kind word as the request below, because
    // the host builds its own from what it receives and the proofs must match it.
    const Bytes transcript = pairingTranscript(f.host.offer(), f.deviceIdentity.publicKey(),
                                               ephemeral.publicKey(), "Wrist", "watch");
    const PairingKeys keys = PairingKeys::derive(
        ephemeral.sharedSecret(f.host.offer().ephemeralKey), f.host.offer().secret, transcript);
    const PairingRequest request{
        f.deviceIdentity.publicKey(),
        "Wrist",
        "watch",
        ephemeral.publicKey(),
        pairingMAC(pairingRequesterRole, keys.client, transcript),
        f.deviceIdentity.signature(SignedInput::pairing(pairingRequesterRole, transcript))};
    f.host.claim(request, offerOpened);
    // The claim succeeds because the host checks the word as it was sent. Only the stored device
    // loses it, with an empty kind in its place.
    EXPECT_EQ(f.host.claimedDevice(),
              (PairedDevice{f.deviceIdentity.publicKey(), "Wrist", std::nullopt}));
}

// A key whose signing always fails, as a hardware key may.
class FailingKey : public IdentityKey {
public:
    // Has to work although signing does not, because the offer carries the public key.
    P256::PublicKey publicKey() const override { return key.publicKey(); }
    Bytes signature(ByteView) const override { throw std::runtime_error("signing failed"); }
    P256::PrivateKey key = P256::PrivateKey::generate();
};

TEST(HostPairing, SigningFailureLeavesTheCodeClaimed) {
    const P256::PrivateKey deviceIdentity = P256::PrivateKey::generate();
    HostPairing host(std::make_shared<FailingKey>(), "Studio", offerOpened, lifetime);
    // Starts anew on each call, so the second claim below is a new request and not a repeat of the
    // first.
    const auto device = [&] {
        return ClientPairing::start(host.offer(), deviceIdentity, "iPad", DeviceKind::iPad, offerOpened);
    };
    EXPECT_THROW(host.claim(device().request, offerOpened), std::runtime_error);
    // The device is recorded before the confirmation is signed, so a signing failure still uses up
    // the code and the owner has to open a new one.
    EXPECT_TRUE(host.claimedDevice());
    EXPECT_EQ(failure([&] { host.claim(device().request, offerOpened); }),
              OrvantaError::Case::pairingCodeUsed);
}

} // namespace
} // namespace orvanta
