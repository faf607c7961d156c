#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <string>

namespace orvanta {

// The device side's list of known Macs. The host shares only its short key id, which it
// advertises so a device recognises a Mac that now advertises under another name.
struct MacList {
    // Eight digest bytes tell a household's Macs apart while keeping the advert short.
    static constexpr std::size_t shortKeyBytes = 8;

    // The first 8 bytes of SHA-256 over the key's X9.63 bytes, as 16 lower-case hex digits.
    static std::string shortKey(ByteView key);
};

} // namespace orvanta
