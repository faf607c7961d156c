#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <string>

namespace orvanta {

// Each byte as two lower-case hexadecimal digits, without separators.
std::string digestPrefixHex(ByteView bytes);

// Each byte as two lower-case hexadecimal digits, without separators; empty for no bytes.
inline std::string hexString(ByteView bytes) {
    return digestPrefixHex(bytes);
}

// SHA-256 of the bytes.
Bytes sha256(ByteView bytes);

} // namespace orvanta
