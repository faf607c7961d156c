/*
 * Checks the device's side of the signed conversation with the Mac: what it signs in its hello and
 * answer, and which of the Mac's signatures it accepts. hello() stores the challenge and the Mac's
 * key, while the nonce stays the same from one hello to the next connection; answer() and the
 * verify calls build on that state, so the tests call hello() before them. Expected signatures are
 * checked against inputs rebuilt through SignedInput with the values the test chose.
 */
#include "OrvantaKit/trust/ClientTrust.h"

#include "OrvantaKit/trust/SessionTrust.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Both keys are made anew in each run, so no expectation may rest on particular key bytes.
const P256::PrivateKey mac = P256::PrivateKey::generate();
const P256::PrivateKey otherMac = P256::PrivateKey::generate();
// Must stay below `mac`: objects at namespace scope in one file are initialised in the order they
// stand, and this one reads it.
const Bytes macKey = mac.publicKey().x963Representation();
const std::string challenge(44, 'C');

// One device with its own fresh key. `key` must be declared before `trust`, which is built from
// it, because members are initialised in declaration order.
struct Device {
    std::shared_ptr<const P256::PrivateKey> key =
        std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
    ClientTrust trust{key};
    Bytes ownKey() const { return key->publicKey().x963Representation(); }
};

TEST(ClientTrust, HelloCarriesOneNonceAndRemembersTheConversation) {
    Device device;
    EXPECT_EQ(device.trust.nonce().size(), 32u);
    EXPECT_TRUE(device.trust.challenge().empty());
    EXPECT_TRUE(device.trust.mac().empty());

    const SignalMessage message =
        device.trust.hello(challenge, "412", "Anna's iPad", false, 8, macKey);
    const auto* hello = message.as<SignalMessage::Hello>();
    // The lines below dereference both pointers, so a missing one has to end the test here.
    ASSERT_TRUE(hello && hello->credentials);
    EXPECT_EQ(hello->minimumVersion, 8);
    EXPECT_EQ(hello->takeover, false);
    EXPECT_EQ(hello->credentials->key, device.ownKey());
    EXPECT_EQ(hello->credentials->nonce, device.trust.nonce());
    EXPECT_TRUE(
        isValidDERSignature(SignedInput::hello(challenge, device.trust.nonce(), device.ownKey(), 8,
                                               8, "412", "Anna's iPad", false, macKey),
                            device.key->publicKey(), hello->credentials->signature));
    EXPECT_EQ(device.trust.challenge(), challenge);
    EXPECT_EQ(device.trust.mac(), macKey);

    // A later connection keeps the nonce and answers its own challenge.
    const Bytes nonce = device.trust.nonce();
    // Called only for its effect on the stored challenge; the message it returns is not looked at.
    device.trust.removeDevice("other challenge", Bytes(65, 4), macKey);
    EXPECT_EQ(device.trust.nonce(), nonce);
    EXPECT_EQ(device.trust.challenge(), "other challenge");
}

TEST(ClientTrust, AnswerSignsTheScreenAsTheChannelMessageBytes) {
    Device device;
    device.trust.hello(challenge, "412", "iPad", std::nullopt, 8, macKey);
    const ClientScreen screen{1180, 820, 2.0, std::nullopt, std::nullopt, "iPad"};
    const SignalMessage message = device.trust.answer("v=0\r\n", screen);
    const auto* answer = message.as<SignalMessage::Answer>();
    ASSERT_TRUE(answer && answer->screen);
    // The bytes are decoded to compare the screen by value, but the signed input below takes them
    // exactly as carried. Signing a fresh encoding instead would make the check depend on the
    // encoder giving identical bytes.
    EXPECT_EQ(WireCodec::decodeChannel(*answer->screen), ChannelMessage(screen));
    EXPECT_TRUE(isValidDERSignature(
        SignedInput::answer(challenge, device.trust.nonce(), "v=0\r\n", macKey, answer->screen),
        device.key->publicKey(), answer->signature));

    // The message is a temporary that ends with this statement, so the answer is copied out and
    // not pointed to.
    const auto plain = *device.trust.answer("v=0\r\n", std::nullopt).as<SignalMessage::Answer>();
    EXPECT_FALSE(plain.screen);
}

TEST(ClientTrust, ChecksOfWhatTheMacSignsRefuseAnythingElse) {
    Device device;
    device.trust.hello(challenge, "412", "iPad", std::nullopt, 8, macKey);
    const Bytes nonce = device.trust.nonce();
    const Bytes own = device.ownKey();
    const Bytes removed(65, 9);
    // Returns an optional because the verify calls take one, with nullopt standing for a missing
    // signature.
    const auto signedBy = [](const P256::PrivateKey& key, const Bytes& input) {
        return std::optional<Bytes>(key.signature(input));
    };
    // Bye, asking and offer cover the device's own key; the removal covers the removed key in that
    // place.
    const auto bye = signedBy(mac, SignedInput::bye(challenge, nonce, own, "host", "Ben"));
    const auto asking = signedBy(mac, SignedInput::asking(challenge, nonce, own, "Ben"));
    const auto removal = signedBy(mac, SignedInput::removed(challenge, nonce, removed));
    const auto offer = signedBy(mac, SignedInput::offer(challenge, nonce, own, "sdp", 8, 8));

    // A reference and not a copy, so that the second hello() further down is seen through it.
    const ClientTrust& t = device.trust;
    const P256::PublicKey macPublic = mac.publicKey();
    // The unchanged originals must pass first. Without that, the refusals below could merely come
    // from inputs built wrongly.
    EXPECT_TRUE(t.verifyBye(macPublic, "host", "Ben", bye));
    EXPECT_TRUE(t.verifyAsking(macPublic, "Ben", asking));
    EXPECT_TRUE(t.verifyRemoved(macPublic, removed, removal));
    EXPECT_TRUE(t.verifyOffer(macPublic, "sdp", 8, 8, offer));

    Bytes flipped = *bye;
    // The last byte of a DER signature belongs to s, so flipping its lowest bit leaves the
    // encoding well formed and only spoils the value.
    flipped.back() ^= 1;
    struct Case {
        const char* what;
        bool accepted;
    };
    // Each row departs from an accepted call in one point, so a failure names its cause. The last
    // one differs by a single trailing space in the SDP.
    const Case cases[] = {
        {"bye for another reason", t.verifyBye(macPublic, "removed", "Ben", bye)},
        {"bye naming no one", t.verifyBye(macPublic, "host", std::nullopt, bye)},
        {"bye by another Mac", t.verifyBye(otherMac.publicKey(), "host", "Ben", bye)},
        {"bye without signature", t.verifyBye(macPublic, "host", "Ben", std::nullopt)},
        {"bye with a broken signature", t.verifyBye(macPublic, "host", "Ben", flipped)},
        {"bye signature as asking", t.verifyAsking(macPublic, "Ben", bye)},
        {"asking naming another", t.verifyAsking(macPublic, "Cleo", asking)},
        {"removal of another key", t.verifyRemoved(macPublic, Bytes(65, 8), removal)},
        {"offer with other versions", t.verifyOffer(macPublic, "sdp", 9, 8, offer)},
        {"offer of another SDP", t.verifyOffer(macPublic, "sdp ", 8, 8, offer)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.accepted) << c.what;

    // After answering another challenge, nothing signed for the first connection passes.
    device.trust.hello("another challenge", "412", "iPad", std::nullopt, 8, macKey);
    EXPECT_FALSE(t.verifyBye(macPublic, "host", "Ben", bye));
    EXPECT_FALSE(t.verifyAsking(macPublic, "Ben", asking));
    EXPECT_FALSE(t.verifyRemoved(macPublic, removed, removal));
    EXPECT_FALSE(t.verifyOffer(macPublic, "sdp", 8, 8, offer));
}

} // namespace
} // namespace orvanta
