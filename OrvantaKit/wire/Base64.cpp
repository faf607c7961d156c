/*
 * Turns bytes into base64 text and back by moving groups of three bytes and four characters
 * through one 24-bit value. Encoding looks characters up in alphabet; decoding uses reverse, a
 * table built from it at compile time, so the two cannot disagree.
 */
#include "OrvantaKit/wire/Base64.h"

#include <array>

namespace orvanta {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeReverse() {
    std::array<int, 256> table{};
    for (auto& v : table)
        v = -1;
    // Stopping at 64 leaves out the string's closing zero, so byte 0 stays at -1 like every other
    // character outside the alphabet.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}
constexpr auto reverse = makeReverse();

} // namespace

std::string base64Encode(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes 4D 61 6E become 0x4D616E, which splits into 19, 22, 5 and 46, or TWFu.
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad = last ? padding : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            // Padding adds six zero bits only in the counted places of the last group; an "="
            // anywhere else reaches the table, gives -1 and is refused.
            if (k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const int d = reverse[c];
            if (d < 0)
                return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad == 2) {
            // TQ== gives the byte 4D with nothing below it, while TR== leaves bit 12 set and is
            // refused.
            if ((v & 0xFFFF) != 0)
                return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad == 1) {
            if ((v & 0xFF) != 0)
                return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

} // namespace orvanta
