/*
 * Checks the host's side of the signed signaling against the device's side, ClientTrust, so both
 * must agree on the bytes that are signed. Host supplies the identity, the device list and the
 * live connections through callbacks, which lets a test change them midway. Device keeps the
 * challenge and nonce of its hello, and later byes, offers and notices verify against them. The
 * order therefore matters: first the hello, then remembering it or setting the session's trust,
 * then signing.
 */
#include "OrvantaHostCore/intake/ServerTrust.h"

#include "OrvantaKit/trust/ClientTrust.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <functional>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using ConnectionId = ServerTrust::ConnectionId;

// Most tests share this challenge; those about mixed-up connections send another text beside it.
const std::string challenge = "Q2hhbGxlbmdlIG9mIHRoaXJ0eS10d28gYnl0ZXMgISE=";

std::shared_ptr<const P256::PrivateKey> newKey() {
    return std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
}

// A key that cannot sign, as a hardware key may fail.
class FailingKey : public IdentityKey {
public:
    // Still readable, so a test meets the failure at the signing itself and not before.
    P256::PublicKey publicKey() const override { return key.publicKey(); }
    Bytes signature(ByteView) const override { throw std::runtime_error("signing failed"); }
    P256::PrivateKey key = P256::PrivateKey::generate();
};

// The callbacks capture `this`, so a Host must not be copied or moved: the new object's trust
// would go on reading the old one's members.
struct Host {
    std::shared_ptr<const IdentityKey> identity = newKey();
    DeviceList devices;
    std::vector<ConnectionId> live;
    ServerTrust trust{{[this] { return identity; },
                       [this]() -> const DeviceList& { return devices; }, [this] { return live; }}};

    // A device signs this key into its hello, which ties the hello to one Mac.
    Bytes macKey() const { return identity->publicKey().x963Representation(); }
    P256::PublicKey macPublic() const { return identity->publicKey(); }
};

// `key` must stay above `trust`: members are initialized in the order they are declared, and trust
// is built from the key.
struct Device {
    std::shared_ptr<const P256::PrivateKey> key = newKey();
    ClientTrust trust{key};

    SignalMessage hello(const Host& host, const std::string& sentChallenge = challenge,
                        std::optional<bool> takeover = std::nullopt) {
        return trust.hello(sentChallenge, "412", "Anna's iPad", takeover, 8, host.macKey());
    }
    // Reads the challenge and nonce that hello() left in `trust`, so it has to follow the hello it
    // stands for.
    SessionTrust sessionTrust() const {
        return SessionTrust{trust.challenge(), trust.nonce(), key->publicKey()};
    }
};

// A hello signed by `key` over exactly what it carries, whatever its nonce.
SignalMessage handSignedHello(const P256::PrivateKey& key, const Bytes& nonce, const Host& host) {
    // The signature is right for these bytes, so with a nonce of 31 or 33 bytes the length is the
    // one thing left to refuse.
    const Bytes own = key.publicKey().x963Representation();
    const Bytes input =
        SignedInput::hello(challenge, nonce, own, 8, 8, "412", "iPad", std::nullopt, host.macKey());
    return SignalMessage::Hello{
        8, 8, "412", "iPad", Credentials{own, nonce, key.signature(input)}, std::nullopt};
}

TEST(ServerTrust, VerifiesADevicesHello) {
    Host host;
    Device device;
    EXPECT_EQ(host.trust.verifyHello(device.hello(host), challenge), device.key->publicKey());
    // Here takeover is present and false, which is not the same signed input as no takeover at
    // all.
    EXPECT_EQ(host.trust.verifyHello(device.hello(host, challenge, false), challenge),
              device.key->publicKey());
}

TEST(ServerTrust, RefusesTamperedHellos) {
    Host host;
    Device device;
    const P256::PrivateKey other = P256::PrivateKey::generate();
    // Carries takeover as false so that the table can both remove it and turn it true.
    const SignalMessage good = device.hello(host, challenge, false);
    Host otherHost;
    const SignalMessage forOtherMac = device.hello(otherHost, challenge, false);
    struct Case {
        const char* what;
        SignalMessage message;
    };
    // Changes a copy of the good hello but keeps its old signature, so a field missing from the
    // signed bytes would show as a hello that still verifies.
    const auto changed = [&](std::function<void(SignalMessage::Hello&)> change) {
        SignalMessage::Hello hello = *good.as<SignalMessage::Hello>();
        change(hello);
        return SignalMessage(hello);
    };
    // Bytes(65, 4) has the length and leading byte of an uncompressed point, so a look at its form
    // is not enough to refuse it.
    const Case cases[] = {
        {"31-byte nonce, signed", handSignedHello(other, Bytes(31, 1), host)},
        {"33-byte nonce, signed", handSignedHello(other, Bytes(33, 1), host)},
        {"signed for another challenge", device.hello(host, "another challenge", false)},
        {"signed for another Mac", forOtherMac},
        {"takeover removed", changed([](auto& h) { h.takeover.reset(); })},
        {"takeover turned true", changed([](auto& h) { h.takeover = true; })},
        {"other build", changed([](auto& h) { h.build = "413"; })},
        {"other name", changed([](auto& h) { h.device = "Ben's iPad"; })},
        {"other version", changed([](auto& h) { h.version = 9; })},
        {"other minimum version", changed([](auto& h) { h.minimumVersion = 7; })},
        {"another device's key",
         changed([&](auto& h) { h.credentials->key = other.publicKey().x963Representation(); })},
        {"key off the curve", changed([](auto& h) { h.credentials->key = Bytes(65, 4); })},
        {"signature not DER", changed([](auto& h) { h.credentials->signature = Bytes(64, 1); })},
        {"signature flipped", changed([](auto& h) { h.credentials->signature.back() ^= 1; })},
        {"no credentials", changed([](auto& h) { h.credentials.reset(); })},
        {"not a hello", SignalMessage::Ping{}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(host.trust.verifyHello(c.message, challenge)) << c.what;

    // Without an identity the Mac's key is unknown, so nothing verifies.
    host.identity.reset();
    EXPECT_FALSE(host.trust.verifyHello(good, challenge));
}

TEST(ServerTrust, RememberingAHelloDropsConnectionsNoLongerAlive) {
    Host host;
    host.live = {1, 2};
    host.trust.rememberAnsweredHello(1, "c1", Bytes(32, 1), Bytes(65, 1));
    host.trust.rememberAnsweredHello(2, "c2", Bytes(32, 2), Bytes(65, 2));
    // Connection 1 leaves the live list before the third hello is remembered: its entry must go,
    // while 2 keeps its own.
    host.live = {2, 3};
    host.trust.rememberAnsweredHello(3, "c3", Bytes(32, 3), Bytes(65, 3));
    EXPECT_FALSE(host.trust.answeredHello(1));
    ASSERT_TRUE(host.trust.answeredHello(2));
    EXPECT_EQ(*host.trust.answeredHello(3), (AnsweredHello{3, "c3", Bytes(32, 3), Bytes(65, 3)}));

    // A second hello on one connection replaces its entry.
    host.trust.rememberAnsweredHello(2, "c2 again", Bytes(32, 4), Bytes(65, 4));
    EXPECT_EQ(host.trust.answeredHello(2)->challenge, "c2 again");
    // Forgetting works although connection 2 is still in the live list.
    host.trust.forgetAnsweredHello(2);
    EXPECT_FALSE(host.trust.answeredHello(2));
}

TEST(ServerTrust, ConnectionByesVerifyOnlyOnTheirOwnConnection) {
    Host host;
    host.live = {1, 2};
    Device first;
    Device second;
    // Stores what the host keeps of a hello: the challenge it sent, and the nonce and key from the
    // credentials. `message` needs a name because `hello` points into it.
    const auto remember = [&](ConnectionId id, Device& device, const std::string& sent) {
        const SignalMessage message = device.hello(host, sent);
        const auto* hello = message.as<SignalMessage::Hello>();
        host.trust.rememberAnsweredHello(id, sent, hello->credentials->nonce,
                                         hello->credentials->key);
    };
    remember(1, first, challenge);
    remember(2, second, "second challenge");

    // The bye is tied to the hello on connection 1 and to the name it carries, so it fails for the
    // second device, and for the first one too when the name is left out.
    const auto bye = host.trust.signConnectionBye(1, "in-use", "Ben's iPhone");
    ASSERT_TRUE(bye);
    EXPECT_TRUE(first.trust.verifyBye(host.macPublic(), "in-use", "Ben's iPhone", bye));
    EXPECT_FALSE(second.trust.verifyBye(host.macPublic(), "in-use", "Ben's iPhone", bye));
    EXPECT_FALSE(first.trust.verifyBye(host.macPublic(), "in-use", std::nullopt, bye));
    EXPECT_TRUE(second.trust.verifyBye(host.macPublic(), "untrusted", std::nullopt,
                                       host.trust.signConnectionBye(2, "untrusted", std::nullopt)));

    // A connection whose hello did not verify was never remembered: its bye goes unsigned.
    EXPECT_FALSE(host.trust.signConnectionBye(7, "untrusted", std::nullopt));
}

TEST(ServerTrust, SessionSignaturesVerifyOnTheSessionsDeviceOnly) {
    Host host;
    Device device;
    Device waiting;
    // The returned messages are not needed; the calls give each device the challenge and nonce
    // that sessionTrust() reads.
    device.hello(host);
    waiting.hello(host, "waiting challenge", true);
    EXPECT_FALSE(host.trust.signSessionBye("host", std::nullopt)); // no session yet
    // signSessionBye takes no device, so it depends on this call; until now it returned nothing.
    host.trust.setSessionTrust(device.sessionTrust());

    const auto bye = host.trust.signSessionBye("replaced", "Ben's iPhone");
    EXPECT_TRUE(device.trust.verifyBye(host.macPublic(), "replaced", "Ben's iPhone", bye));
    EXPECT_FALSE(waiting.trust.verifyBye(host.macPublic(), "replaced", "Ben's iPhone", bye));

    // Unlike a session bye, an offer or an asking names the trust it is signed for, so an asking
    // can go to a waiting device while another one holds the session.
    const auto offer = host.trust.signOffer("v=0 offer", device.sessionTrust());
    EXPECT_TRUE(device.trust.verifyOffer(host.macPublic(), "v=0 offer", 8, 8, offer));
    EXPECT_FALSE(waiting.trust.verifyOffer(host.macPublic(), "v=0 offer", 8, 8, offer));

    const auto asking = host.trust.signAsking(waiting.sessionTrust(), "Anna's iPad");
    EXPECT_TRUE(waiting.trust.verifyAsking(host.macPublic(), "Anna's iPad", asking));
    EXPECT_FALSE(device.trust.verifyAsking(host.macPublic(), "Anna's iPad", asking));

    const Bytes removed = device.key->publicKey().x963Representation();
    // Both devices check with the same Mac key and the same removed key; only the challenge and
    // nonce of the session's device make the notice fail for the waiting one.
    const auto notice = host.trust.signSessionRemoved(removed);
    EXPECT_TRUE(device.trust.verifyRemoved(host.macPublic(), removed, notice));
    EXPECT_FALSE(waiting.trust.verifyRemoved(host.macPublic(), removed, notice));
}

TEST(ServerTrust, NothingIsSignedWithoutAnIdentityOrWhenSigningFails) {
    // The first round takes the identity away, the second puts in a key that throws. Both must end
    // in an empty result, with no exception reaching the caller.
    for (const bool failing : {false, true}) {
        Host host;
        host.live = {1};
        Device device;
        // Has to come before the identity is taken away, since macKey() reads the key through that
        // pointer.
        const SignalMessage message = device.hello(host);
        const auto* hello = message.as<SignalMessage::Hello>();
        host.trust.rememberAnsweredHello(1, challenge, hello->credentials->nonce,
                                         hello->credentials->key);
        // The hello is remembered and the session set before the identity changes, so a missing
        // entry cannot be the reason for the empty results below.
        host.trust.setSessionTrust(device.sessionTrust());
        if (failing)
            host.identity = std::make_shared<FailingKey>();
        else
            host.identity.reset();
        EXPECT_FALSE(host.trust.signConnectionBye(1, "host", std::nullopt));
        EXPECT_FALSE(host.trust.signSessionBye("host", std::nullopt));
        EXPECT_FALSE(host.trust.signOffer("sdp", device.sessionTrust()));
        EXPECT_FALSE(host.trust.signAsking(device.sessionTrust(), std::nullopt));
        EXPECT_FALSE(host.trust.signSessionRemoved(Bytes(65, 1)));
    }
}

const std::string fingerprintA = "a=fingerprint:sha-256 AA:BB";
const std::string fingerprintB = "a=fingerprint:sha-256 CC:DD";

TEST(ServerTrust, AnswersNeedTheSessionsSignatureAndOneFingerprint) {
    Host host;
    Device device;
    device.hello(host);
    host.trust.setSessionTrust(device.sessionTrust());
    const ClientScreen screen{1180, 820, 2.0, std::nullopt, std::nullopt, std::nullopt};
    // The same fingerprint stands above and below the media line; repeated, it still counts as
    // one.
    const std::string sdp = "v=0\r\n" + fingerprintA + "\r\nm=video\r\n" + fingerprintA + "\r\n";
    // Copies the answer out of the temporary message, which is gone at the end of the statement.
    const auto signedAnswer = [&](const std::string& text, const std::optional<ClientScreen>& s) {
        return *device.trust.answer(text, s).as<SignalMessage::Answer>();
    };
    const SignalMessage::Answer good = signedAnswer(sdp, screen);
    EXPECT_TRUE(host.trust.verifyAnswer(good.sdp, good.signature, good.screen));

    Device stranger;
    stranger.hello(host);
    // Same length with another last byte: the signature covers the screen as the bytes that were
    // sent.
    Bytes otherScreen = *good.screen;
    otherScreen.back() = ' ';
    const std::string twoFingerprints = "v=0\r\n" + fingerprintA + "\r\n" + fingerprintB + "\r\n";
    // The session's own device signs these two, so the signature holds and only the number of
    // fingerprints can refuse them.
    const auto twoSigned = signedAnswer(twoFingerprints, std::nullopt);
    const auto noneSigned = signedAnswer("v=0\r\nm=video\r\n", std::nullopt);
    // Properly signed as well, but with the key of a device that does not hold the session.
    const auto strangers = *stranger.trust.answer(sdp, screen).as<SignalMessage::Answer>();
    struct Case {
        const char* what;
        std::string sdp;
        std::optional<Bytes> signature;
        std::optional<Bytes> screen;
    };
    const Case cases[] = {
        {"two different fingerprints", twoSigned.sdp, twoSigned.signature, twoSigned.screen},
        {"no fingerprint", noneSigned.sdp, noneSigned.signature, noneSigned.screen},
        {"screen bytes changed", good.sdp, good.signature, otherScreen},
        {"screen dropped", good.sdp, good.signature, std::nullopt},
        {"SDP changed", good.sdp + "a=x\r\n", good.signature, good.screen},
        {"no signature", good.sdp, std::nullopt, good.screen},
        {"signature not DER", good.sdp, Bytes(70, 0x30), good.screen},
        {"another device's answer", strangers.sdp, strangers.signature, strangers.screen},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(host.trust.verifyAnswer(c.sdp, c.signature, c.screen)) << c.what;

    // The answer accepted above fails once the session is gone, as there is no device left to
    // check it against.
    host.trust.setSessionTrust(std::nullopt);
    EXPECT_FALSE(host.trust.verifyAnswer(good.sdp, good.signature, good.screen));
}

TEST(ServerTrust, FingerprintLinesAreSplitAtEveryLineBreak) {
    struct Case {
        std::string sdp;
        std::size_t distinct;
    };
    // Were vertical tab, form feed or the Unicode breaks not counted as line ends, fingerprint B
    // would hide in the line of A and the result would be 1 instead of 2.
    const Case cases[] = {
        {fingerprintA, 1},
        {fingerprintA + "\n" + fingerprintA + "\r\n" + fingerprintA + "\r", 1},
        {fingerprintA + "\n" + fingerprintB, 2},
        {fingerprintA + "\r" + fingerprintB, 2},
        {fingerprintA + "\v" + fingerprintB, 2},
        {fingerprintA + "\f" + fingerprintB, 2},
        {fingerprintA + "\u0085" + fingerprintB, 2},
        {fingerprintA + "\u2028" + fingerprintB, 2},
        {fingerprintA + "\u2029" + fingerprintB, 2},
        // Only lines that begin with the attribute count.
        {"v=0\n " + fingerprintB + "\nx" + fingerprintA, 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerTrust::distinctFingerprintLines(c.sdp), c.distinct) << c.sdp;
}

TEST(ServerTrust, RemovalRequestsMustProveAPairedDevice) {
    Host host;
    Device requester;
    const P256::PrivateKey target = P256::PrivateKey::generate();
    const Bytes targetKey = target.publicKey().x963Representation();
    // Only the requester is listed. The target is not, and its removal still verifies below.
    host.devices.add(requester.key->publicKey(), "Anna's iPad", DeviceKind::iPad, {});

    const auto request = [&](Device& device, const std::string& sent, const Bytes& what) {
        return *device.trust.removeDevice(sent, what, host.macKey())
                    .as<SignalMessage::RemoveDevice>();
    };
    // The requester signs over the connection's challenge, the target and the Mac's key, so none
    // of the three can be exchanged afterwards.
    const auto good = request(requester, challenge, targetKey);
    const auto verified = host.trust.verifyRemoveDevice(challenge, good.target, good.credentials);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->requester, requester.key->publicKey());
    EXPECT_EQ(verified->target, target.publicKey());
    // The notice on the requesting connection verifies on the requester.
    EXPECT_TRUE(requester.trust.verifyRemoved(
        host.macPublic(), good.target,
        host.trust.signRemoved(challenge, good.credentials.nonce, good.target)));
    // A device may remove itself.
    const Bytes ownKey = requester.key->publicKey().x963Representation();
    const auto itself = request(requester, challenge, ownKey);
    EXPECT_TRUE(host.trust.verifyRemoveDevice(challenge, itself.target, itself.credentials));

    Device unlisted;
    const auto fromUnlisted = request(unlisted, challenge, targetKey);
    // Signed by the listed requester, so the refusal must come from the target, which does not
    // parse as a key.
    const auto garbageTarget = request(requester, challenge, Bytes(65, 4));
    // The nonce is not the requester's own: sign over a 31-byte one by hand.
    Credentials shortNonce = good.credentials;
    // Takes the nonce from 32 bytes to 31; signing again keeps the signature itself valid.
    shortNonce.nonce.pop_back();
    shortNonce.signature = requester.key->signature(SignedInput::removeDevice(
        challenge, shortNonce.nonce, shortNonce.key, targetKey, host.macKey()));
    Credentials flipped = good.credentials;
    // Flips one bit and leaves the length as it was.
    flipped.signature.back() ^= 1;
    struct Case {
        const char* what;
        std::string challenge;
        Bytes target;
        Credentials credentials;
    };
    // The row with another target names the requester's own key, which is a valid target in
    // itself, under a signature made for targetKey.
    const Case cases[] = {
        {"31-byte nonce", challenge, targetKey, shortNonce},
        {"unlisted requester", challenge, targetKey, fromUnlisted.credentials},
        {"broken signature", challenge, targetKey, flipped},
        {"another connection's challenge", "another", targetKey, good.credentials},
        {"another target", challenge, ownKey, good.credentials},
        {"unparseable target, signed", challenge, garbageTarget.target, garbageTarget.credentials},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(host.trust.verifyRemoveDevice(c.challenge, c.target, c.credentials)) << c.what;

    // The Mac's key is part of what was signed, so without an identity even the good request
    // cannot be checked.
    host.identity.reset();
    EXPECT_FALSE(host.trust.verifyRemoveDevice(challenge, good.target, good.credentials));
}

} // namespace
} // namespace orvanta
