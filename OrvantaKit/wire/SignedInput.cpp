/*
 * Lays out the exact bytes that each kind of signature or MAC covers. Each builder gathers a label
 * and its values and ends in lengthPrefixed; hello, answer and removeDevice start from labelled,
 * pairing puts its own label together, and the others use a stored one. Part order, label text and
 * number format must be the same on both ends: changing one makes the other end's check fail.
 * Nothing here signs or verifies.
 */
#include "OrvantaKit/wire/SignedInput.h"

#include <stdexcept>

namespace orvanta::SignedInput {
namespace {

Bytes part(std::string_view text) {
    return bytesOf(text);
}
Bytes part(ByteView bytes) {
    return Bytes(bytes.begin(), bytes.end());
}
// Numbers go in as decimal text, not fixed-width: 8 is one byte, the character "8", and 10 is two.
Bytes part(std::int64_t number) {
    return bytesOf(std::to_string(number));
}

// For kind "hello" and version 2 this gives "Orvanta hello v2", the same form as the stored
// labels.
std::string assembled(std::string_view kind, int version) {
    std::string label(product);
    label += ' ';
    label += kind;
    label += " v";
    label += std::to_string(version);
    return label;
}

} // namespace

// The part "ab" becomes 00 00 00 02 61 62. The lengths keep {"ab", "c"} apart from {"a", "bc"},
// which would be equal if simply joined. An empty part still adds four zero bytes, so it keeps its
// place.
Bytes lengthPrefixed(const Parts& parts) {
    Bytes out;
    for (const auto& p : parts) {
        // Every part here is far below 4 GiB; a longer one is a programming error.
        if (p.size() > 0xFFFFFFFFu)
            throw std::length_error("signing input part too long");
        const auto n = static_cast<std::uint32_t>(p.size());
        out.push_back(static_cast<std::uint8_t>(n >> 24));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Parts labelled(std::string_view kind, ByteView macKey) {
    return {part(assembled(kind, 2)), part(macKey)};
}

Bytes hello(std::string_view challenge, ByteView deviceNonce, ByteView deviceKey,
            std::int64_t version, std::int64_t minimumVersion, std::string_view build,
            std::string_view deviceName, std::optional<bool> takeover, ByteView macKey) {
    Parts parts = labelled("hello", macKey);
    parts.push_back(part(challenge));
    parts.push_back(part(deviceNonce));
    parts.push_back(part(deviceKey));
    parts.push_back(part(version));
    parts.push_back(part(minimumVersion));
    parts.push_back(part(build));
    parts.push_back(part(deviceName));
    // No value adds no part: the input has nine parts without a takeover answer and ten with one,
    // and true and false differ by the word.
    if (takeover)
        parts.push_back(part(*takeover ? "takeover" : "ask"));
    return lengthPrefixed(parts);
}

Bytes offer(std::string_view challenge, ByteView deviceNonce, ByteView deviceKey,
            std::string_view sdp, std::int64_t version, std::int64_t minimumVersion) {
    return lengthPrefixed({part(offerLabel), part(challenge), part(deviceNonce), part(deviceKey),
                           part(sdp), part(version), part(minimumVersion)});
}

Bytes answer(std::string_view challenge, ByteView deviceNonce, std::string_view sdp,
             ByteView macKey, const std::optional<Bytes>& screen) {
    Parts parts = labelled("answer", macKey);
    parts.push_back(part(challenge));
    parts.push_back(part(deviceNonce));
    parts.push_back(part(sdp));
    // An absent screen adds nothing, while a present but empty one adds a zero-length part, so the
    // two give different inputs.
    if (screen)
        parts.push_back(*screen);
    return lengthPrefixed(parts);
}

// Requester and target keys are both covered, in this order; swapped, they would describe the
// opposite removal.
Bytes removeDevice(std::string_view challenge, ByteView requesterNonce, ByteView requesterKey,
                   ByteView targetKey, ByteView macKey) {
    Parts parts = labelled("remove-device", macKey);
    parts.push_back(part(challenge));
    parts.push_back(part(requesterNonce));
    parts.push_back(part(requesterKey));
    parts.push_back(part(targetKey));
    return lengthPrefixed(parts);
}

// Unlike the screen in answer, a missing `by` keeps its place as an empty part, so there are
// always six parts.
Bytes bye(std::string_view challenge, ByteView deviceNonce, ByteView deviceKey,
          std::string_view reason, const std::optional<std::string>& by) {
    return lengthPrefixed({part(byeLabel), part(challenge), part(deviceNonce), part(deviceKey),
                           part(reason), part(by.value_or(""))});
}

Bytes asking(std::string_view challenge, ByteView nonce, ByteView key,
             const std::optional<std::string>& by) {
    return lengthPrefixed(
        {part(askingLabel), part(challenge), part(nonce), part(key), part(by.value_or(""))});
}

Bytes removed(std::string_view challenge, ByteView nonce, ByteView removedKey) {
    return lengthPrefixed({part(removedLabel), part(challenge), part(nonce), part(removedKey)});
}

Bytes deviceList(ByteView body) {
    return lengthPrefixed({part(deviceListLabel), part(body)});
}

// The role word is inside the label, so two roles get different bytes for the same transcript.
Bytes pairing(std::string_view roleWord, ByteView transcript) {
    std::string label(product);
    label += ' ';
    label += pairingWord;
    label += ' ';
    label += roleWord;
    label += " v1";
    return lengthPrefixed({part(label), part(transcript)});
}

Bytes rendezvousMac(std::string_view challenge, std::string_view room) {
    return lengthPrefixed({part(rendezvousMacLabel), part(challenge), part(room)});
}

// The order of `first` and `second` counts: both ends must pass them the same way round.
Bytes rendezvousDevice(std::string_view first, std::string_view second, ByteView bytes) {
    return lengthPrefixed({part(rendezvousDeviceLabel), part(first), part(second), part(bytes)});
}

// The minute is part of the input, so a result made for one minute does not match the next; both
// ends must use the same number.
Bytes presence(std::string_view room, ByteView key, std::int64_t minute) {
    return lengthPrefixed({part(presenceLabel), part(room), part(key), part(minute)});
}

} // namespace orvanta::SignedInput
