#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/SecretMemory.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <cstddef>
#include <optional>

namespace orvanta {

// Puts one data channel's text messages back together when the SCTP stack beneath hands a large
// one over in pieces. GStreamer 1.22's SCTP passes each piece its usrsctp delivers up as a message
// of its own and drops the end-of-record flag that would tell them apart, so a message longer
// than usrsctp's partial-delivery point (a quarter of its receive buffer) arrives as several.
// Every message on these channels is one JSON object, and no proper beginning or end of a JSON
// object is a JSON text itself: that is what tells a piece from a whole message. A device chooses
// how much it sends and in how many pieces, so each byte held is looked at once as it arrives, and
// the held text is parsed only when its outermost value closes. What it holds may be a password
// typed to unlock the computer: its buffers are secret memory. One channel (an ordered stream, so
// pieces of two messages never interleave); one thread at a time.
class TextMessageJoiner {
public:
    // Below this a text that is not JSON cannot be a piece: usrsctp hands a piece up only once it
    // holds at least the partial-delivery point (64 KB in GStreamer 1.22: a 262 KB message came
    // as pieces of 66,304 bytes and a last of 63,262), so such a text goes on at once to be
    // refused for what it is. A quarter of that leaves room for a smaller receive buffer.
    static constexpr std::size_t smallestPiece = 16'384;

    struct Outcome {
        // What to decode now: a whole message, or a short text that is nobody's piece.
        std::optional<SecretBytes> message;
        // Why pieces held for a message that never came whole were let go: text that was no
        // message after all (`malformedMessage`), or more than `limit` of it (`messageTooLarge`).
        std::optional<OrvantaError> dropped;
    };

    // `limit`: the most the joined pieces may come to; past it they are let go.
    explicit TextMessageJoiner(std::size_t limit);

    Outcome take(SecretBytes piece);

    // The bytes held for a message not yet complete.
    std::size_t waiting() const { return pending_.size(); }

private:
    // Where the scan of the held text stands, carried from one piece to the next.
    enum class Scan {
        before,   // only white space so far
        open,     // inside the outermost value
        closed,   // the outermost value closed; white space may follow
        hopeless, // no piece after this can make the held text a JSON text
    };

    // Scans the bytes held from `scanned_` on.
    void scan();
    void reset();

    std::size_t limit_;
    SecretBytes pending_;
    std::size_t scanned_ = 0;
    Scan scan_ = Scan::before;
    // Open arrays and objects; the outermost value is a string when none opened it.
    std::size_t depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
};

} // namespace orvanta
