#pragma once

#include "OrvantaKit/trust/P256.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Four words both ends of a pairing show, made from the two identity keys, so the owner can see
// at a glance that the device talks to this Mac and no one in between. Pure; any thread (the word
// list is made once, safely, on first use).
namespace SafetyWords {

using Words = std::array<std::string, 4>;

// Names this derivation and its version; the device must use the same text.
inline constexpr std::string_view salt = "Orvanta safety words v1";

// The BIP-39 English list: 2048 words from "abandon" to "zoo".
const std::vector<std::string>& wordList();

// The words for two keys, in either order.
Words words(const P256::PublicKey& first, const P256::PublicKey& second);

// The words for a derived 48-bit number: four 11-bit indexes from its top, the low 4 bits unused.
Words wordsForNumber(std::uint64_t derived);

} // namespace SafetyWords

} // namespace orvanta
