#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The owner's message on the covers over the Mac's monitors, and the highlight lines they show.
// Pure; any thread.
namespace CoverMessage {

// Room for a sentence or two on a cover, in characters.
inline constexpr std::size_t longest = 80;

// Scalars that reorder text: a message could use them to make a cover read unlike what was typed.
inline constexpr std::array<char32_t, 12> bidiControls = {
    0x200E, 0x200F, 0x061C, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};

// The six lines the covers rotate through; the first is the product's one-line summary, a setting
// of the build.
extern const std::array<std::string_view, 6> highlights;
// The lines that promise what not every desktop keeps: unlocking from the device, and a lock.
inline constexpr std::size_t unlockHighlight = 3;
inline constexpr std::size_t lockHighlight = 4;

// The positions in `highlights` of the lines that hold on this desktop, in order: the unlock line
// only where a device's unlock is offered, the lock line only where something can lock.
std::vector<std::size_t> shownHighlights(bool unlockOffered, bool canLock);

// Fit to show on a cover: whitespace and line ends as single spaces between words, no control or
// bidirectional formatting characters, at most `longest` characters, nothing blank at either end.
std::string clean(std::string_view text);

} // namespace CoverMessage

} // namespace orvanta
