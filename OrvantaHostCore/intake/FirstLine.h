#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <optional>

namespace orvanta {

// Cuts a waiting connection's first line (hello, pairing or removal request) out of what it sent
// so far. Nothing about the sender is known yet, so the line gets little room. Pure; any thread.
namespace FirstLine {

inline constexpr std::size_t limit = WireLimits::shortMessage;

struct Split {
    Bytes line;
    // What came after the line feed; it belongs to whoever handles the connection next.
    Bytes rest;
};

// The line before the first line feed, when at most `limit` bytes precede it.
std::optional<Split> split(ByteView received);

// Whether reading on may still find a line in time: no line yet and at most `limit` bytes held.
inline bool mayReadMore(ByteView received) {
    return received.size() <= limit;
}

} // namespace FirstLine

} // namespace orvanta
