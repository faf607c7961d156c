#pragma once

#include "OrvantaKit/wire/WireLimits.h"

#include <gst/sdp/sdp.h>

#include <cstdint>

namespace orvanta {

// The largest message the host's data channels take, as its session descriptions say. Without a
// word on it a peer holds to 64 KB, which a clipboard text at its limit, wrapped in its JSON
// message, exceeds: a browser would refuse to send it. Any thread.
namespace MessageSizeOffer {

// One data-channel text message as the host reads it: a clipboard text of 262,144 bytes with
// its wrapper, even with every quote in it escaped, fits.
inline constexpr std::uint64_t largestMessage = WireLimits::channelMessage;
static_assert(largestMessage >= 2 * WireLimits::clipboardText + 64);

// Sets "a=max-message-size" on every data-channel m-line of `sdp` to `bytes`, replacing what was
// there. webrtcbin then also holds its own side of the association to it: to the smaller of what
// the two descriptions say.
void advertise(GstSDPMessage* sdp, std::uint64_t bytes = largestMessage);

} // namespace MessageSizeOffer
} // namespace orvanta
