/*
 * Writes a pairing offer as a URL-like text and reads it back. code() joins a fixed prefix with
 * query items, escaping the name, writing keys and secret as unpadded base64url and the expiry as
 * base-36 seconds. parse() undoes this through queryItems() and the matching decoders, and each
 * check that fails there ends in refuse() with the same error. It does not compare the expiry with
 * the current time; the pairing sides do that. Fractions of a second in the expiry do not survive
 * the round trip.
 */
#include "OrvantaKit/pairing/PairingOffer.h"

#include "OrvantaKit/trust/DeviceName.h"
#include "OrvantaKit/trust/KeyAgreement.h"
#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <unicode/utf8.h>

namespace orvanta {
namespace {

[[noreturn]] void refuse() {
    throw OrvantaError(OrvantaError::Case::notAPairingCode);
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// What may stand unescaped in a URL's query or fragment.
bool mayStandInQuery(char c) {
    return isUnreserved(c) || std::string_view("!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// Escapes everything but the unreserved characters, so "&", "=", "+", spaces and non-ASCII text
// all come back unchanged.
std::string percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (isUnreserved(c)) {
            out += c;
            continue;
        }
        // A plain char may be negative, which would make the shifted index negative too. As
        // unsigned bytes, "é" becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The narrowing to 32 bits holds because parse() limits the text's length first and unescaping
    // never makes it longer.
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // Moves i past one character and sets c below zero for an ill-formed sequence.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// Nothing for a broken escape or text that is not UTF-8 once unescaped. "+" stays itself.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: "%4" at the end has i + 2 equal to the size and is refused,
        // while "%41" passes and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!isValidUtf8(out))
        return std::nullopt;
    return out;
}

std::string base64url(ByteView bytes) {
    std::string text = base64Encode(bytes);
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    // Padding carries nothing the length does not tell, and "=" would need escaping;
    // fromBase64url() puts it back.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

std::optional<Bytes> fromBase64url(std::string text) {
    std::ranges::replace(text, '-', '+');
    std::ranges::replace(text, '_', '/');
    // 32 bytes are written as 43 characters, so one "=" brings them to the 44 that padded base64
    // has.
    while (text.size() % 4 != 0)
        text += '=';
    return base64Decode(text);
}

std::string base36(std::int64_t number) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Work on the magnitude as unsigned so the most negative number has one too.
    std::uint64_t magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    std::string out;
    // Digits come out lowest first and the sign last, so the reversal puts both right: -71 gives
    // "z", "1", "-" and becomes "-1z". Running the body at least once makes zero "0" rather than
    // empty text.
    do {
        out += digits[magnitude % 36];
        magnitude /= 36;
    } while (magnitude != 0);
    if (number < 0)
        out += '-';
    std::ranges::reverse(out);
    return out;
}

std::optional<std::int64_t> fromBase36(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses a lone sign as well as empty text.
    if (text.empty())
        return std::nullopt;
    // Accumulate the magnitude; the negative range is one larger than the positive one.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Tests magnitude * 36 + digit against the limit without computing it, since that could
        // overflow. With a limit of 100 and digit 5, (100 - 5) / 36 is 2: a magnitude of 2 gives
        // 77 and passes, while 3 would give 113 and is refused.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / 36)
            return std::nullopt;
        magnitude = magnitude * 36 + static_cast<std::uint64_t>(digit);
    }
    if (negative)
        return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// The query items in order of appearance, names and values unescaped; nothing when the text is no
// URL query (a character that may not stand there, a broken escape, a second "#").
std::optional<std::vector<std::pair<std::string, std::string>>> queryItems(std::string_view rest) {
    std::string_view query = rest;
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        // The fragment has to be well formed but adds no items.
        query = rest.substr(0, hash);
        const std::string_view fragment = rest.substr(hash + 1);
        if (!std::ranges::all_of(fragment, [](char c) { return mayStandInQuery(c) || c == '%'; }))
            return std::nullopt;
        if (!percentDecoded(fragment))
            return std::nullopt;
    }
    // Looks at the text before unescaping, so a raw space or non-ASCII byte is refused while its
    // escaped form is accepted.
    if (!std::ranges::all_of(query, [](char c) { return mayStandInQuery(c) || c == '%'; }))
        return std::nullopt;

    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    // The "<=" keeps the empty item after a last "&": "a=1&" gives "a" and then an item with an
    // empty name. Empty text gives one such item too.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view item = query.substr(start, end - start);
        // Splitting comes before unescaping, so "%26" and "%3D" inside a value do not cut it. Only
        // the first "=" divides, and an item without one gets an empty value.
        const auto equals = item.find('=');
        const auto name = percentDecoded(item.substr(0, equals));
        const auto value = percentDecoded(
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
        if (!name || !value)
            return std::nullopt;
        items.emplace_back(*name, *value);
        start = end + 1;
    }
    return items;
}

} // namespace

std::string PairingOffer::code() const {
    // Whole seconds, cut towards zero; a time the clock holds always fits.
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count();
    std::string text(codePrefix);
    text += "v=";
    text += version;
    text += "&n=" + percentEncoded(hostName);
    // From here on the values hold only letters, digits, "-" and "_", so they need no escaping.
    text += "&k=" + base64url(hostKey.x963Representation());
    text += "&e=" + base64url(ephemeralKey);
    text += "&s=" + base64url(secret);
    text += "&x=" + base36(seconds);
    return text;
}

PairingOffer PairingOffer::parse(std::string_view text) {
    // The length is limited before any decoding, which bounds the work and the memory spent on a
    // scanned text.
    if (text.size() > longestCode || !text.starts_with(codePrefix))
        refuse();
    const auto items = queryItems(text.substr(codePrefix.size()));
    if (!items)
        refuse();
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : *items)
        values.try_emplace(name, value); // the first occurrence counts
    // A missing item refuses the whole code, while names not asked for are ignored. The references
    // returned point into values, which lives until parse() returns.
    const auto item = [&](const char* name) -> const std::string& {
        const auto found = values.find(name);
        if (found == values.end())
            refuse();
        return found->second;
    };

    if (item("v") != version)
        refuse();
    const std::string& hostName = item("n");
    const std::size_t nameLength = DeviceName::characterCount(hostName);
    // An empty name is refused, and the upper limit counts characters after unescaping.
    if (nameLength < 1 || nameLength > longestHostName || containsControlOrBidi(hostName))
        refuse();
    const auto keyBytes = fromBase64url(item("k"));
    const auto hostKey = keyBytes ? P256::PublicKey::fromX963(*keyBytes) : std::nullopt;
    if (!hostKey)
        refuse();
    auto ephemeralKey = fromBase64url(item("e"));
    if (!ephemeralKey || ephemeralKey->size() != KeyAgreementKey::publicKeySize)
        refuse();
    auto secret = fromBase64url(item("s"));
    if (!secret || secret->size() != secretSize)
        refuse();
    const auto seconds = fromBase36(item("x"));
    // An expiry beyond what the clock holds (centuries away) is no expiry a Mac would write.
    using Clock = std::chrono::system_clock;
    // The largest whole number of seconds the clock's own ticks can express: 9223372036 with
    // 64-bit nanoseconds. Turning a larger count into a Time below would overflow.
    constexpr auto clockLimit =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (!seconds || *seconds > clockLimit || *seconds < -clockLimit)
        refuse();
    return PairingOffer{hostName, *hostKey, std::move(*ephemeralKey), std::move(*secret),
                        Time(std::chrono::seconds(*seconds))};
}

} // namespace orvanta
