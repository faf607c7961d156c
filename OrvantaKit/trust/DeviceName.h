#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The rules for names that come from peers: what is stored and shown, and when two names are the
// same name for a person. Lengths count characters (extended grapheme clusters). Pure; any thread.
namespace DeviceName {

// A stored name's length limit, in characters.
inline constexpr std::size_t maxLength = 40;
// What a name with nothing visible in it becomes.
inline constexpr std::string_view fallback = "a device";

// A tidy name of 1 to 40 characters: control, format, default-ignorable and blank-looking scalars
// become spaces, runs of whitespace one space, the ends trimmed, the rest cut to 40 characters.
std::string clean(std::optional<std::string_view> name);

// Whether two names are the same for a person: equal after dropping invisible scalars, NFKC, case
// and diacritic folding and collapsing whitespace.
bool sameName(std::string_view first, std::string_view second);

// The first `count` characters of the text.
std::string firstCharacters(std::string_view text, std::size_t count);
// The number of characters in the text.
std::size_t characterCount(std::string_view text);

} // namespace DeviceName

// Whether the text holds a scalar that must never be shown in a name: a bidirectional control, a
// control character or a line or paragraph separator. Where a name is refused rather than cleaned.
bool containsControlOrBidi(std::string_view text);

} // namespace orvanta
