#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Base64 of the standard alphabet with "=" padding, as every byte field on the wire is written.
std::string base64Encode(ByteView bytes);

// Strict decoding: refuses a length that is not a multiple of four, characters outside the
// alphabet, misplaced padding and non-zero bits after the last full byte, so one byte string has
// exactly one accepted text.
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace orvanta
