#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvanta {

// One UTF-8 sequence: its code point and how many bytes it took.
struct Utf8Sequence {
    char32_t point = 0;
    std::size_t length = 0;
};

// The sequence at the start of `size` bytes; none when it is cut short, overlong, a surrogate or
// past U+10FFFF. Reads in place and copies nothing, so a password read through it leaves no copy.
constexpr std::optional<Utf8Sequence> readUtf8(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0)
        return std::nullopt;
    const std::uint8_t lead = bytes[0];
    std::size_t more = 0;
    char32_t point = lead;
    if (lead < 0x80) {
    } else if ((lead & 0xe0) == 0xc0) {
        more = 1;
        point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        more = 2;
        point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        more = 3;
        point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (more >= size)
        return std::nullopt;
    for (std::size_t k = 1; k <= more; ++k) {
        if ((bytes[k] & 0xc0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (bytes[k] & 0x3f);
    }
    constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (point < least[more] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return std::nullopt;
    return Utf8Sequence{point, more + 1};
}

} // namespace orvanta
