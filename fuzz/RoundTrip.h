#pragma once

// The property every wire decoder is fuzzed for: arbitrary bytes either give a message or an
// OrvantaError, never a crash or another exception; and a message read can be written and read
// back as the same message, written the same way again. The first reading may bound what it
// reads (a window list cut to its first entries), so the comparison starts from that reading.
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <cstdlib>
#include <optional>

namespace orvanta::fuzz {

template <class Decode, class Encode> void roundTrip(ByteView bytes, Decode decode, Encode encode) {
    std::optional<decltype(decode(bytes))> first;
    try {
        first.emplace(decode(bytes));
    } catch (const OrvantaError&) {
        return;
    }
    const Bytes written = encode(*first);
    try {
        const auto second = decode(written);
        if (!(second == *first) || encode(second) != written)
            std::abort();
    } catch (const OrvantaError&) {
        // What was read could not be written in a form that reads again.
        std::abort();
    }
}

} // namespace orvanta::fuzz
