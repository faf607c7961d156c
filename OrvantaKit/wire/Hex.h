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

// The value of one hexadecimal digit, either case; -1 for any other character.
constexpr int hexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// SHA-256 of the bytes.
Bytes sha256(ByteView bytes);

} // namespace orvanta
