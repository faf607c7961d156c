#pragma once

// What a key the tests' X clients read types, as text: their own small reading of keysyms, with
// no keyboard library, as older X clients read the core map.

#include <cstdint>
#include <string>

namespace orvanta::testx {

inline std::string utf8(std::uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
    return out;
}

// The character a keysym types; 0 for none. Latin-1 keysyms are their code points, and keysyms
// from 0x1000000 on carry a code point; that covers what the host binds for text. Return types a
// line break.
inline std::uint32_t character(std::uint32_t keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return keysym;
    if (keysym >= 0x1000100 && keysym <= 0x110ffff)
        return keysym - 0x1000000;
    if (keysym == 0xff0d)
        return '\n';
    return 0;
}

} // namespace orvanta::testx
