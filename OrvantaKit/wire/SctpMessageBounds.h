#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace orvanta {

// Tells which message each piece a peer's SCTP stack hands up belongs to, and whether it ends it,
// so that pieces are put back together by what the peer sent rather than guessed. GStreamer 1.22's
// SCTP hands every piece its usrsctp delivers up as a message of its own: a message longer than
// usrsctp's partial-delivery point (64 KiB there) comes in pieces, and usrsctp delivers a one-chunk
// message that follows on the same stream as soon as it arrives, between those pieces. What
// usrsctp delivers is always whole DATA chunks of one message, in order; so each decrypted packet
// on its way in is read for its DATA chunks (stream, sequence number, TSN, flags, and a digest of
// the chunk's bytes), and each piece is matched to the chunks it is made of. A piece that matches
// nothing known (a stack that loses no boundary, chunks this never saw) is a message as it is.
//
// A peer chooses every byte read here: nothing it sends is trusted to be well formed, and what is
// kept is bounded. Only digests are kept, never the bytes (a message may be a password). One per
// association; any thread (packets come on the association's thread, pieces on one thread per
// stream).
class SctpMessageBounds {
public:
    // Chunks remembered at once, not yet matched to a piece: many times what usrsctp's receive
    // window holds (a browser's chunks are some 1,100 bytes, so a 1 MiB message is about 900),
    // with room for what a slow reader leaves queued. Past it new chunks are not remembered and
    // their messages go on as they come. A peer that floods chunks never handed up costs at most
    // these, each with its stream.
    static constexpr std::size_t chunksKept = 16'384;
    // TSNs remembered to tell a retransmitted chunk from a new one: a peer sends one again within
    // seconds, and this is minutes of a session's messages.
    static constexpr std::size_t tsnsRemembered = 65'536;
    // Messages on one stream a piece is tried against: the one being handed up in pieces and the
    // one-chunk messages usrsctp lets pass it.
    static constexpr std::size_t candidates = 64;
    // A message passed over this often by later ones on its stream will never be handed up (a
    // duplicate the TSNs no longer tell, a stream reset): it is forgotten.
    static constexpr std::uint64_t passedOverLimit = 4'096;

    struct Piece {
        enum class Kind {
            whole,   // a whole message: hand it on
            part,    // a piece of `message`, more to come: keep it
            last,    // the last piece of `message`: join the kept pieces and this one
            unknown, // matches nothing known: hand it on as it is
        };
        Kind kind = Kind::unknown;
        std::uint64_t message = 0;
    };

    // One SCTP packet (common header and chunks) as the peer sent it, after decryption.
    void packet(ByteView bytes);
    // One piece the stack handed up on `stream`, in the order it handed them up there.
    Piece piece(std::uint16_t stream, ByteView bytes);

    // What is remembered now, for tests and their bounds.
    std::size_t chunksHeld() const;

    // The digest a chunk is known by.
    static std::uint64_t digest(ByteView bytes);

private:
    struct Chunk {
        std::uint32_t tsn = 0;
        std::uint32_t length = 0;
        std::uint64_t digest = 0;
        bool first = false;
        bool last = false;
    };
    struct Message {
        std::uint64_t id = 0;
        std::uint16_t ssn = 0;
        // By TSN; those of one message follow each other.
        std::map<std::uint32_t, Chunk> chunks;
        // Chunks already matched to pieces, from the first on.
        std::size_t matched = 0;
        std::uint32_t nextTsn = 0;
        // The stream's count of matched pieces when this message was first seen.
        std::uint64_t seenAt = 0;
    };
    struct Stream {
        std::deque<Message> messages;
        std::uint64_t piecesMatched = 0;
    };

    void dataChunk(std::uint32_t tsn, std::uint16_t stream, std::uint16_t ssn, std::uint8_t flags,
                   ByteView payload);
    bool remember(std::uint32_t tsn);
    // How many chunks of `message`, from its next unmatched one on, make up `bytes`; 0 for none.
    static std::size_t chunksIn(const Message& message, ByteView bytes);

    mutable std::mutex mutex_;
    std::map<std::uint16_t, Stream> streams_;
    std::unordered_set<std::uint32_t> tsns_;
    std::deque<std::uint32_t> tsnOrder_;
    std::size_t chunksHeld_ = 0;
    std::uint64_t nextId_ = 1;
};

} // namespace orvanta
