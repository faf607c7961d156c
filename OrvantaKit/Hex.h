#pragma once

#include "OrvantaKit/Bytes.h"

#include <string>

namespace orvanta {

// Each byte as two lower-case hexadecimal digits, without separators.
std::string digestPrefixHex(ByteView bytes);

// SHA-256 of the bytes.
Bytes sha256(ByteView bytes);

} // namespace orvanta
