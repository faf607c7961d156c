/*
 * Turns bytes into lower-case hexadecimal text, the high half of each byte first so that 0x0a
 * gives "0a", and computes SHA-256 digests through OpenSSL.
 */
#include "OrvantaKit/wire/Hex.h"

#include <openssl/sha.h>

namespace orvanta {

std::string digestPrefixHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes sha256(ByteView bytes) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

} // namespace orvanta
