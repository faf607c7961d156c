#pragma once

#include <xcb/xcb.h>

namespace orvanta::keysyms {

// The keysyms the X11 typing looks for in a keyboard map.
inline constexpr xcb_keysym_t noSymbol = 0;
inline constexpr xcb_keysym_t keysymReturn = 0xff0d;
inline constexpr xcb_keysym_t keysymShiftL = 0xffe1;
inline constexpr xcb_keysym_t keysymCapsLock = 0xffe5;
// The keypad's keysyms, whose keys Num Lock moves between levels.
inline constexpr xcb_keysym_t firstKeypad = 0xff80;
inline constexpr xcb_keysym_t lastKeypad = 0xffbd;
// Keysyms of Unicode characters beyond Latin-1 are the code point with this bit.
inline constexpr xcb_keysym_t unicodeKeysym = 0x1000000;

} // namespace orvanta::keysyms
