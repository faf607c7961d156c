#pragma once

// What a key the tests' X clients read types, as text: their own small reading of keysyms, with
// no keyboard library, as older X clients read the core map.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// The shifted form of a Latin-1 letter, as X pairs a lone keysym.
inline std::uint32_t upper(std::uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z')
        return keysym - 0x20;
    if (keysym >= 0xe0 && keysym <= 0xfe && keysym != 0xf7)
        return keysym - 0x20;
    return keysym;
}

// The server's core keyboard map, read again on each mapping notice.
class CoreKeymap {
public:
    void read(xcb_connection_t* connection) {
        const auto* setup = xcb_get_setup(connection);
        first_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(connection, first_, static_cast<std::uint8_t>(count)),
            nullptr);
        if (reply == nullptr)
            return;
        perKeycode_ = reply->keysyms_per_keycode;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        map_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }

    std::uint32_t keysymOf(xcb_keycode_t keycode, bool shifted) const {
        const std::size_t at = static_cast<std::size_t>(keycode - first_) * perKeycode_;
        if (keycode < first_ || at + 1 >= map_.size() || perKeycode_ < 2)
            return 0;
        const std::uint32_t plain = map_[at];
        const std::uint32_t shift = map_[at + 1];
        if (!shifted)
            return plain;
        return shift != 0 ? shift : upper(plain);
    }

private:
    xcb_keycode_t first_ = 0;
    int perKeycode_ = 0;
    std::vector<std::uint32_t> map_;
};

} // namespace orvanta::testx
