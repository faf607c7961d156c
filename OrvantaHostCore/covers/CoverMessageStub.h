#pragma once

// STAND-IN, to be replaced by OrvantaKit/covers/CoverMessage.h when it reaches this branch: the
// same two members under a different name, so the switch is a rename of the calls and the removal
// of this file and its .cpp.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::CoverMessageStub {

inline constexpr std::size_t longest = 80;

extern const std::array<std::string_view, 6> highlights;

// Whitespace as single spaces between words, no control or bidirectional formatting characters,
// at most `longest` characters, nothing blank at either end.
std::string clean(std::string_view text);

} // namespace orvanta::CoverMessageStub
