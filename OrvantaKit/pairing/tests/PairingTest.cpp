/*
 * Checks the pieces both ends of a pairing share: the transcript, the keys derived from it, the
 * MACs made per role, and the records that travel as signal messages. The transcript ties names
 * and public keys together, derive() makes one key per side from it, and a MAC proves one step
 * under one of those keys. The message tests turn records into messages and back, where from()
 * gives an empty result for a wrong type or an unreadable field. Keys are made once per run; other
 * inputs are mostly plain filler bytes.
 */
#include "OrvantaKit/pairing/Pairing.h"

#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/KeyAgreement.h"
#include "OrvantaKit/wire/SignalMessage.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

const P256::PrivateKey pairingHost = P256::PrivateKey::generate();
const P256::PrivateKey pairingDevice = P256::PrivateKey::generate();

// Gives equal offers on each call because the host key is made once. A test can so change one
// field and know that nothing else differs.
PairingOffer offer() {
    return PairingOffer{"Studio", pairingHost.publicKey(), Bytes(32, 1), Bytes(16, 2),
                        PairingOffer::Time(std::chrono::seconds(1'700'000'000))};
}

TEST(Pairing, TranscriptBindsEveryKeyAndName) {
    // Filler is enough for the ephemeral keys here, since the transcript only takes in their bytes
    // and no key agreement is run.
    const Bytes eph(32, 3);
    const Bytes base = pairingTranscript(offer(), pairingDevice.publicKey(), eph, "iPad", "ipad");
    EXPECT_EQ(base.size(), 32u);

    PairingOffer otherName = offer();
    otherName.hostName = "Studio2";
    PairingOffer otherEphemeral = offer();
    otherEphemeral.ephemeralKey = Bytes(32, 9);
    PairingOffer otherHost = offer();
    otherHost.hostKey = pairingDevice.publicKey();
    PairingOffer otherSecret = offer();
    otherSecret.secret = Bytes(16, 7);

    // An entry differs from the base in one input, except the last, which moves a letter between
    // two. If an entry equalled the base, that input could be altered without breaking a MAC or a
    // signature.
    const Bytes changed[] = {
        pairingTranscript(otherName, pairingDevice.publicKey(), eph, "iPad", "ipad"),
        pairingTranscript(otherEphemeral, pairingDevice.publicKey(), eph, "iPad", "ipad"),
        pairingTranscript(otherHost, pairingDevice.publicKey(), eph, "iPad", "ipad"),
        pairingTranscript(offer(), pairingHost.publicKey(), eph, "iPad", "ipad"),
        pairingTranscript(offer(), pairingDevice.publicKey(), Bytes(32, 4), "iPad", "ipad"),
        pairingTranscript(offer(), pairingDevice.publicKey(), eph, "iPad ", "ipad"),
        pairingTranscript(offer(), pairingDevice.publicKey(), eph, "iPad", "iphone"),
        // Parts are length-prefixed: moving a letter from the name into the kind is a change.
        pairingTranscript(offer(), pairingDevice.publicKey(), eph, "iPa", "dipad"),
    };
    for (const auto& transcript : changed)
        EXPECT_NE(transcript, base) << "change " << (&transcript - changed);
    // The code's secret is not part of the transcript; it salts the key derivation instead.
    EXPECT_EQ(pairingTranscript(otherSecret, pairingDevice.publicKey(), eph, "iPad", "ipad"),
              base);
}

TEST(Pairing, DerivationAndMACsMatchTheFixedVector) {
    // Pins the label, the role words and the split of the derived bytes: a device built
    // elsewhere must compute the same values (checked against an independent HKDF).
    const PairingKeys keys = PairingKeys::derive(Bytes(32, 0x11), Bytes(16, 0x22), Bytes(32, 0x33));
    EXPECT_EQ(keys.transcript, Bytes(32, 0x33));
    EXPECT_EQ(digestPrefixHex(keys.client),
              "d70663082717626168b8fa97792b229e0a53a9e076189287072797682a3726f7");
    EXPECT_EQ(digestPrefixHex(keys.host),
              "b201d28869076622c79bba6ac08839402365d035eebf38eeb6b5a782c7ab5a8d");
    // This MAC and the completion's below use the same key and transcript. Only the role word sets
    // them apart, so one cannot stand in for the other.
    EXPECT_EQ(digestPrefixHex(pairingMAC(pairingRequesterRole, keys.client, keys.transcript)),
              "63e1f4b0b7d87c2905a71b92fb5e7bb23ab5e8e854fefed48889a8aafb06290a");
    EXPECT_EQ(digestPrefixHex(pairingMAC(pairingHostRole, keys.host, keys.transcript)),
              "26ced42babfc95e3b12aa0df8ae89411ffe28000f1dd9b21c7386bec61a7a1a3");
    EXPECT_EQ(digestPrefixHex(pairingMAC(pairingCompletionRole, keys.client, keys.transcript)),
              "5cd962260aa35d6dd74ca87bbb93bc0f4b062ff94966cc265bd46403355b573c");
}

TEST(Pairing, CheckPairingMACRefusesAnyOtherMAC) {
    const Bytes key(32, 5);
    const Bytes transcript(32, 6);
    const Bytes mac = pairingMAC(pairingRequesterRole, key, transcript);
    ASSERT_EQ(mac.size(), pairingMACSize);
    EXPECT_TRUE(checkPairingMAC(mac, pairingRequesterRole, key, transcript));

    Bytes flipped = mac;
    // Changes the last of the 32 bytes, so a check that stops early would miss it.
    flipped[31] ^= 1;
    struct Case {
        const char* what;
        Bytes mac;
        std::string_view role;
        Bytes key;
        Bytes transcript;
    };
    // The first three cases spoil the MAC itself; the others keep a good MAC and change one input
    // it was made from. Short and empty ones must return false rather than throw or match on a
    // common beginning.
    const Case cases[] = {
        {"one bit flipped", flipped, pairingRequesterRole, key, transcript},
        {"cut short", Bytes(mac.begin(), mac.end() - 1), pairingRequesterRole, key, transcript},
        {"empty", Bytes(), pairingRequesterRole, key, transcript},
        {"other role", mac, pairingCompletionRole, key, transcript},
        {"other key", mac, pairingRequesterRole, Bytes(32, 7), transcript},
        {"other transcript", mac, pairingRequesterRole, key, Bytes(32, 8)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(checkPairingMAC(c.mac, c.role, c.key, c.transcript)) << c.what;
}

// Signed once and reused, because ECDSA may give other bytes for the same input each time and two
// calls of request() would then not compare equal. It need not match the request, as reading a
// message does not verify the signature. It stands below the device key because globals in one
// file are initialised in order.
const Bytes someSignature = pairingDevice.signature(bytesOf("anything"));

PairingRequest request() {
    return PairingRequest{pairingDevice.publicKey(),
                          "Anna's iPad",
                          "ipad",
                          Bytes(32, 3),
                          Bytes(32, 4),
                          someSignature};
}

TEST(Pairing, MessagesCarryTheRecordsBothWays) {
    const SignalMessage pair = request().message();
    ASSERT_TRUE(pair.is<SignalMessage::Pair>());
    EXPECT_EQ(pair.as<SignalMessage::Pair>()->key, pairingDevice.publicKey().x963Representation());
    // Compares with a newly built request, so a field lost or changed on the way through the
    // message would show.
    EXPECT_EQ(PairingRequest::from(pair), request());

    const PairingConfirmation confirmation{Bytes(32, 1), pairingHost.signature(bytesOf("x"))};
    EXPECT_EQ(PairingConfirmation::from(confirmation.message()), confirmation);
    const PairingCompletion completion{Bytes(32, 2)};
    EXPECT_EQ(PairingCompletion::from(completion.message()), completion);

    // Each conversion reads its own message type only.
    EXPECT_FALSE(PairingRequest::from(confirmation.message()));
    // A message of another type gives an empty result, not an exception.
    EXPECT_FALSE(PairingConfirmation::from(pair));
    EXPECT_FALSE(PairingCompletion::from(SignalMessage::Ping{}));
}

TEST(Pairing, PairMessageBoundsCountCharacters) {
    std::string hands; // 128 characters of two scalars each
    // A hand and its skin tone are two scalars of four bytes each but one character. The name has
    // 128 characters, 256 scalars and 1024 bytes, so it passes only if the limit counts
    // characters.
    for (int i = 0; i < 128; ++i)
        hands += "\U0001F44B\U0001F3FD";
    const auto withName = [](std::string name, std::string kind) {
        PairingRequest r = request();
        // The record takes any length; the limits apply when the message is read back. They are
        // 128 characters for the name and 16 for the kind.
        r.clientName = std::move(name);
        r.clientKind = std::move(kind);
        return PairingRequest::from(r.message());
    };
    EXPECT_TRUE(withName(hands, "ipad"));
    EXPECT_TRUE(withName(std::string(128, 'n'), std::string(16, 'k')));
    EXPECT_FALSE(withName(std::string(129, 'n'), "ipad"));
    // One more character makes 129.
    EXPECT_FALSE(withName(hands + "!", "ipad"));
    EXPECT_FALSE(withName("iPad", std::string(17, 'k')));
}

TEST(Pairing, PairMessageRefusesUnreadableKeysAndSignatures) {
    const auto tampered = [](auto change) {
        // Works on a copy of a good message, so the one changed field decides whether it is read.
        SignalMessage::Pair pair = *request().message().as<SignalMessage::Pair>();
        change(pair);
        return PairingRequest::from(pair);
    };
    // The right length and leading byte, but not a point on the curve. The next case has one byte
    // too few.
    EXPECT_FALSE(tampered([](auto& p) { p.key = Bytes(65, 4); }));
    EXPECT_FALSE(tampered([](auto& p) { p.key.pop_back(); }));
    EXPECT_FALSE(tampered([](auto& p) { p.ephemeralKey = Bytes(31, 3); }));
    EXPECT_FALSE(tampered([](auto& p) { p.ephemeralKey = Bytes(33, 3); }));
    EXPECT_FALSE(tampered([](auto& p) { p.signature = Bytes(64, 1); }));
    // A signature with a byte left over at the end is refused, even though the part before it is
    // good.
    EXPECT_FALSE(tampered([](auto& p) { p.signature.push_back(0); }));
    // The MAC is the pairing's to judge, whatever its length.
    EXPECT_TRUE(tampered([](auto& p) { p.mac = Bytes(3, 1); }));

    // The MAC has its proper length, so the refusal can only come from the signature, whose filler
    // bytes do not form one.
    SignalMessage::PairConfirm confirm{Bytes(32, 1), Bytes(70, 0x30)};
    EXPECT_FALSE(PairingConfirmation::from(confirm));
}

} // namespace
} // namespace orvanta
