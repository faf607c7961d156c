#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <functional>

namespace orvanta::SctpMessageJoiner {

// What the joiner tells as pieces come; each is called on a streaming thread.
struct Hooks {
    // A message that grew past the limit was dropped whole; its size.
    std::function<void(std::size_t size)> dropped;
    // A piece was kept for a message not yet whole: the peer is sending, though no message is
    // handed on until its last piece.
    std::function<void()> pieceKept;
};

// Where webrtcbin's SCTP element (`sctpdec`) hands a peer's message up in pieces, puts the pieces
// back together before webrtcbin reads them, so its data channels hand on whole messages. The
// pieces are told apart by the DATA chunks of the decrypted packets the element takes in
// (`SctpMessageBounds`): what the peer sent, not a guess from what the pieces hold. A message that
// grows past `limit` bytes is dropped whole. Call it once for each `sctpdec`, as webrtcbin adds it
// and before packets flow; the element keeps what it needs for as long as it lives. Any thread.
void watch(GstElement* sctpdec, std::size_t limit, Hooks hooks = {});

} // namespace orvanta::SctpMessageJoiner
