// The SCTP message bounds against what was sent. The input's first byte picks a mode. In the first,
// the rest is packets and pieces as a hostile peer might make them (split at 0xFF; a piece when
// its first byte is odd, on the stream its second names), which must never crash or keep more
// than the bounds allow. In the second, the input chooses messages (their sizes and bytes), the
// size of their chunks, the order the chunks arrive in with repeats, and how the pieces are cut
// and where one-chunk messages pass a long one, as usrsctp hands them up: the messages put back
// together must be exactly those sent.
#include "OrvantaKit/testing/SctpPackets.h"
#include "OrvantaKit/wire/SctpMessageBounds.h"

#include <cstdlib>
#include <map>
#include <vector>

using namespace orvanta;
using testing::SctpSender;
using testing::SentChunk;
using Kind = SctpMessageBounds::Piece::Kind;

namespace {

// Reads the input a byte at a time; zeros once it runs out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void hostile(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            parts.emplace_back();
        else
            parts.back().push_back(data[i]);
    }
    SctpMessageBounds bounds;
    for (const auto& part : parts) {
        if (part.size() >= 2 && (part[0] & 1) != 0)
            bounds.piece(part[1] % 4, ByteView(part).subspan(2));
        else
            bounds.packet(part);
        if (bounds.chunksHeld() > SctpMessageBounds::chunksKept)
            std::abort();
    }
}

void sent(Input& input) {
    SctpSender sender(0xFFFFFF00u + input.byte());
    const std::size_t chunkSize = 1 + input.byte() % 64;
    // A long message on stream 1, then one-chunk messages that may pass it.
    std::vector<std::vector<SentChunk>> messages;
    std::vector<Bytes> bodies;
    const std::size_t count = 1 + input.byte() % 6;
    for (std::size_t m = 0; m < count; ++m) {
        const bool single = m > 0;
        const std::size_t size = single ? 1 + input.byte() % chunkSize : 1 + input.byte() * 4;
        Bytes body(size);
        for (auto& b : body)
            b = input.byte() & 0x7F;
        // No one-chunk message is alike a chunk of the long one: a peer that sent such twins
        // would only mix up its own messages.
        if (single)
            body[0] |= 0x80;
        bodies.push_back(body);
        messages.push_back(sender.send(1, body, chunkSize));
    }
    // Every chunk arrives, some twice, in an order the input shuffles.
    std::vector<SentChunk> all;
    for (const auto& chunks : messages)
        all.insert(all.end(), chunks.begin(), chunks.end());
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        const std::size_t j = i + input.byte() % (all.size() - i);
        std::swap(all[i], all[j]);
    }
    SctpMessageBounds bounds;
    for (const auto& chunk : all) {
        bounds.packet(SctpSender::packet({chunk}));
        if (input.byte() % 4 == 0)
            bounds.packet(SctpSender::packet({chunk}));
    }
    // The long message in pieces of whole chunks; a one-chunk message may come between them.
    std::vector<std::pair<Bytes, std::size_t>> pieces; // bytes, message
    const auto& longest = messages[0];
    std::size_t next = 1;
    for (std::size_t at = 0; at < longest.size();) {
        const std::size_t run = std::min(longest.size() - at, std::size_t{1} + input.byte() % 8);
        pieces.emplace_back(SctpSender::piece(longest, at, run), 0);
        at += run;
        while (next < messages.size() && input.byte() % 2 == 0 && at < longest.size()) {
            pieces.emplace_back(SctpSender::piece(messages[next], 0, 1), next);
            ++next;
        }
    }
    for (; next < messages.size(); ++next)
        pieces.emplace_back(SctpSender::piece(messages[next], 0, 1), next);

    std::map<std::uint64_t, Bytes> held;
    std::vector<Bytes> out;
    std::vector<Bytes> expected;
    for (const auto& [bytes, message] : pieces) {
        const auto piece = bounds.piece(1, bytes);
        switch (piece.kind) {
        case Kind::unknown:
            std::abort();
        case Kind::whole:
            out.push_back(bytes);
            break;
        case Kind::part:
            held[piece.message].insert(held[piece.message].end(), bytes.begin(), bytes.end());
            break;
        case Kind::last:
            held[piece.message].insert(held[piece.message].end(), bytes.begin(), bytes.end());
            out.push_back(held[piece.message]);
            held.erase(piece.message);
            break;
        }
    }
    // Handed on as each ended: the one-chunk messages as they came, the long one after the piece
    // that ended it.
    std::size_t seen = 0;
    std::size_t longCount = 0;
    for (const auto& [bytes, message] : pieces)
        if (message == 0)
            ++longCount;
    for (const auto& [bytes, message] : pieces) {
        if (message != 0) {
            expected.push_back(bodies[message]);
        } else if (++seen == longCount) {
            expected.push_back(bodies[0]);
        }
    }
    if (out != expected || !held.empty() || bounds.chunksHeld() != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0) {
        hostile(data + 1, size - 1);
        return 0;
    }
    Input input(data + 1, size - 1);
    sent(input);
    return 0;
}
