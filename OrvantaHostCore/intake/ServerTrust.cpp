/*
 * Checks what devices sign and signs what the host says, each time over an input that ties the
 * message to one connection's challenge and nonce. A verified hello is not stored by the check
 * itself: the caller passes its proof to rememberAnsweredHello(), and goodbyes on that connection
 * are signed from it. Once the session's trust is set, the answer check and the session's own
 * notices read that instead. The identity is fetched anew at each call; while there is none, every
 * check fails and every signature is none.
 */
#include "OrvantaHostCore/intake/ServerTrust.h"

#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <algorithm>
#include <set>

namespace orvanta {
namespace {

// Every line break a text may hold: line feed, carriage return (alone or before a line feed),
// vertical tab, form feed, next line, line separator and paragraph separator. Gives the length
// of the break at `i`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
    // Reads past the end give 0, so a break cut off at the end of the text is not matched. The
    // cast to unsigned lets bytes from 0x80 up compare equal to the case labels.
    const auto byte = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    switch (byte(i)) {
    case '\n':
    case '\v':
    case '\f':
        return 1;
    case '\r':
        return byte(i + 1) == '\n' ? 2 : 1;
    // The multi-byte breaks are matched in UTF-8: C2 85 is next line, E2 80 A8 the line separator
    // and E2 80 A9 the paragraph separator.
    case 0xC2:
        return byte(i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
        return byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9) ? 3 : 0;
    default:
        return 0;
    }
}

} // namespace

ServerTrust::ServerTrust(Sources sources) : sources_(std::move(sources)) {}

// The host's own public key, which goes into the input of each check below, so a signature a
// device made for another host does not verify here.
std::optional<Bytes> ServerTrust::macKey() const {
    const auto identity = sources_.identity();
    if (!identity)
        return std::nullopt;
    return identity->publicKey().x963Representation();
}

std::optional<Bytes> ServerTrust::sign(const Bytes& input) const {
    const auto identity = sources_.identity();
    if (!identity)
        return std::nullopt;
    try {
        return identity->signature(input);
    } catch (...) {
        // The caller sends its message unsigned; the device then refuses to trust it.
        return std::nullopt;
    }
}

std::optional<P256::PublicKey> ServerTrust::verifyHello(const SignalMessage& message,
                                                        std::string_view challenge) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto* hello = message.as<SignalMessage::Hello>();
    if (!hello || !hello->credentials)
        return std::nullopt;
    const Credentials& credentials = *hello->credentials;
    if (credentials.nonce.size() != helloNonceSize)
        return std::nullopt;
    // The key comes from the message itself, so a valid signature proves only that the sender
    // holds the matching private key.
    auto key = P256::PublicKey::fromX963(credentials.key);
    if (!key || !P256::isStrictDerSignature(credentials.signature))
        return std::nullopt;
    const auto mac = macKey();
    if (!mac)
        return std::nullopt;
    // The versions, build, device and takeover fields are part of the signed input, so changing
    // any of them on the way breaks the signature.
    const Bytes input = SignedInput::hello(challenge, credentials.nonce, credentials.key,
                                           hello->version, hello->minimumVersion, hello->build,
                                           hello->device, hello->takeover, *mac);
    if (!key->isValidSignature(credentials.signature, input))
        return std::nullopt;
    return key;
}

void ServerTrust::rememberAnsweredHello(ConnectionId connection, std::string challenge, Bytes nonce,
                                        Bytes key) {
    ORVANTA_ASSERT_MAIN_THREAD();
    // Pruning at each new entry keeps the map from growing with connections that closed without
    // forgetAnsweredHello(). The new entry is added after the pruning, so its connection need not
    // be in the live list yet.
    const std::vector<ConnectionId> live = sources_.liveConnections();
    std::erase_if(answeredChallenges_, [&](const auto& entry) {
        return std::ranges::find(live, entry.first) == live.end();
    });
    answeredChallenges_[connection] =
        AnsweredHello{connection, std::move(challenge), std::move(nonce), std::move(key)};
}

void ServerTrust::forgetAnsweredHello(ConnectionId connection) {
    ORVANTA_ASSERT_MAIN_THREAD();
    answeredChallenges_.erase(connection);
}

// The pointer leads into the map: it holds while other connections are added, but not after this
// entry is forgotten or pruned. Don't keep it across calls that change the map.
const AnsweredHello* ServerTrust::answeredHello(ConnectionId connection) const {
    const auto found = answeredChallenges_.find(connection);
    return found == answeredChallenges_.end() ? nullptr : &found->second;
}

std::optional<Bytes> ServerTrust::signConnectionBye(ConnectionId connection,
                                                    std::string_view reason,
                                                    const std::optional<std::string>& by) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    const AnsweredHello* entry = answeredHello(connection);
    if (!entry)
        return std::nullopt;
    // Uses the challenge, nonce and key of the connection's own hello, so the goodbye fits that
    // connection alone.
    return sign(SignedInput::bye(entry->challenge, entry->nonce, entry->key, reason, by));
}

std::optional<Bytes> ServerTrust::signSessionBye(std::string_view reason,
                                                 const std::optional<std::string>& by) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (!sessionTrust_)
        return std::nullopt;
    // Reads the session's trust and not the map, so it still works after the connection's entry
    // was forgotten.
    return sign(SignedInput::bye(sessionTrust_->challenge, sessionTrust_->clientNonce,
                                 sessionTrust_->clientKey.x963Representation(), reason, by));
}

std::optional<Bytes> ServerTrust::signAsking(const SessionTrust& requestTrust,
                                             const std::optional<std::string>& by) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    return sign(SignedInput::asking(requestTrust.challenge, requestTrust.clientNonce,
                                    requestTrust.clientKey.x963Representation(), by));
}

// Signs over the trust it is given and never reads the stored session trust, so it does not depend
// on setSessionTrust() having been called.
std::optional<Bytes> ServerTrust::signOffer(std::string_view sdp, const SessionTrust& trust) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    return sign(SignedInput::offer(trust.challenge, trust.clientNonce,
                                   trust.clientKey.x963Representation(), sdp,
                                   ProtocolVersion::current, ProtocolVersion::minimum));
}

std::size_t ServerTrust::distinctFingerprintLines(std::string_view sdp) {
    static constexpr std::string_view fingerprint = "a=fingerprint:";
    std::set<std::string_view> lines;
    std::size_t start = 0;
    // Runs one step past the end, where the end counts as a break, so a last line without one is
    // still seen. For "a=fingerprint:A", CR LF, "a=fingerprint:A", LF, "a=fingerprint:B" the set
    // holds two lines and the result is 2. The views point into `sdp`, so nothing is copied.
    for (std::size_t i = 0; i <= sdp.size();) {
        const std::size_t breakLength = i < sdp.size() ? lineBreakAt(sdp, i) : 1;
        if (breakLength == 0) {
            ++i;
            continue;
        }
        const std::string_view line = sdp.substr(start, i - start);
        if (line.starts_with(fingerprint))
            lines.insert(line);
        i += breakLength;
        start = i;
    }
    return lines.size();
}

bool ServerTrust::verifyAnswer(std::string_view sdp, const std::optional<Bytes>& signature,
                               const std::optional<Bytes>& screen) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (!sessionTrust_ || !signature)
        return false;
    const auto mac = macKey();
    if (!mac || !P256::isStrictDerSignature(*signature))
        return false;
    // `screen` is passed on even when it is none, so the input is built from exactly what the
    // answer carried.
    const Bytes input = SignedInput::answer(sessionTrust_->challenge, sessionTrust_->clientNonce,
                                            sdp, *mac, screen);
    // A correctly signed answer still fails with no fingerprint line or with two different ones.
    // The same line repeated, for instance once per media section, counts once.
    return sessionTrust_->clientKey.isValidSignature(*signature, input) &&
           distinctFingerprintLines(sdp) == 1;
}

std::optional<ServerTrust::RemovalRequest>
ServerTrust::verifyRemoveDevice(std::string_view challenge, ByteView target,
                                const Credentials& credentials) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto mac = macKey();
    if (!mac || credentials.nonce.size() != helloNonceSize)
        return std::nullopt;
    auto requester = P256::PublicKey::fromX963(credentials.key);
    // Unlike verifyHello(), this demands a paired key, and does so before the signature is
    // checked.
    if (!requester || !sources_.devices().contains(*requester) ||
        !P256::isStrictDerSignature(credentials.signature))
        return std::nullopt;
    const Bytes input =
        SignedInput::removeDevice(challenge, credentials.nonce, credentials.key, target, *mac);
    if (!requester->isValidSignature(credentials.signature, input))
        return std::nullopt;
    // The target is signed as raw bytes and parsed only after the signature holds. Whether it is
    // paired is not checked here, and it may be the requester's own key; both are left to the
    // caller.
    auto targetKey = P256::PublicKey::fromX963(target);
    if (!targetKey)
        return std::nullopt;
    return RemovalRequest{std::move(*requester), std::move(*targetKey)};
}

std::optional<Bytes> ServerTrust::signRemoved(std::string_view challenge, ByteView nonce,
                                              ByteView removedKey) const {
    ORVANTA_ASSERT_MAIN_THREAD();
    return sign(SignedInput::removed(challenge, nonce, removedKey));
}

std::optional<Bytes> ServerTrust::signSessionRemoved(ByteView removedKey) const {
    if (!sessionTrust_)
        return std::nullopt;
    // Goes through signRemoved(), so both kinds of removal notice share one input layout and
    // differ only in whose challenge and nonce they carry.
    return signRemoved(sessionTrust_->challenge, sessionTrust_->clientNonce, removedKey);
}

} // namespace orvanta
