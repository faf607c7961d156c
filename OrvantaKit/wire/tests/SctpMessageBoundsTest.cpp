#include "OrvantaKit/wire/SctpMessageBounds.h"
#include "OrvantaKit/testing/SctpPackets.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using testing::SctpSender;
using testing::SentChunk;
using Kind = SctpMessageBounds::Piece::Kind;

Bytes ping(int t) {
    return WireCodec::encodeChannel(ChannelMessage::Ping{static_cast<double>(t)});
}

// A clipboard message of `size` bytes in all, its text marked with `mark`.
Bytes clipboard(char mark, std::size_t size) {
    std::string text(size - 30, mark);
    text.replace(0, 7, std::string("text ") + mark + " ");
    return WireCodec::encodeChannel(ChannelMessage::Clipboard{text});
}

// The pieces a stack hands up, put back together as the data channel's joiner does: the messages
// handed on, in order, and how many pieces matched nothing.
class Receiver {
public:
    void packet(const std::vector<SentChunk>& chunks) { bounds.packet(SctpSender::packet(chunks)); }
    void piece(std::uint16_t stream, const Bytes& bytes) {
        const auto piece = bounds.piece(stream, bytes);
        switch (piece.kind) {
        case Kind::unknown:
            ++unknown;
            [[fallthrough]];
        case Kind::whole:
            messages.push_back(bytes);
            return;
        case Kind::part:
            held[piece.message].insert(held[piece.message].end(), bytes.begin(), bytes.end());
            return;
        case Kind::last: {
            Bytes whole = std::move(held[piece.message]);
            held.erase(piece.message);
            whole.insert(whole.end(), bytes.begin(), bytes.end());
            messages.push_back(std::move(whole));
            return;
        }
        }
    }

    SctpMessageBounds bounds;
    std::map<std::uint64_t, Bytes> held;
    std::vector<Bytes> messages;
    int unknown = 0;
};

// Every chunk in packets of up to `perPacket`, in order.
void arrive(Receiver& receiver, const std::vector<SentChunk>& chunks, std::size_t perPacket = 1) {
    for (std::size_t at = 0; at < chunks.size(); at += perPacket)
        receiver.packet(std::vector<SentChunk>(
            chunks.begin() + static_cast<std::ptrdiff_t>(at),
            chunks.begin() + static_cast<std::ptrdiff_t>(std::min(chunks.size(), at + perPacket))));
}

// The pieces of a long message as usrsctp hands them up: every `run` chunks, then the rest.
void handUp(Receiver& receiver, const std::vector<SentChunk>& chunks, std::size_t run,
            std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, chunks.size());
    for (std::size_t at = from; at < to; at += run)
        receiver.piece(chunks[at].stream, SctpSender::piece(chunks, at, std::min(run, to - at)));
}

// The partial-delivery point's worth of 1,100-byte chunks: usrsctp's pieces of a long message.
constexpr std::size_t pieceRun = 60;

TEST(SctpMessageBounds, DeliveriesAsTheStackMakesThemGiveTheMessagesSent) {
    const Bytes longA = clipboard('a', 262'144);
    const Bytes longC = clipboard('c', 262'144);
    const Bytes shortB = clipboard('b', 1'000);
    struct Case {
        const char* name;
        std::function<void(SctpSender&, Receiver&)> run;
        std::vector<Bytes> expected;
    };
    const std::vector<Case> cases{
        {"one-chunk messages",
         [](SctpSender& sender, Receiver& receiver) {
             for (int t = 1; t <= 3; ++t) {
                 const auto chunks = sender.send(1, ping(t));
                 arrive(receiver, chunks);
                 handUp(receiver, chunks, 1);
             }
         },
         {ping(1), ping(2), ping(3)}},
        {"a long message in pieces",
         [&](SctpSender& sender, Receiver& receiver) {
             const auto chunks = sender.send(1, longA);
             arrive(receiver, chunks, 3);
             handUp(receiver, chunks, pieceRun);
         },
         {longA}},
        {"pings handed up between the pieces of a long message, as usrsctp lets them pass",
         [&](SctpSender& sender, Receiver& receiver) {
             const auto a = sender.send(1, longA);
             const auto p1 = sender.send(1, ping(1));
             const auto p2 = sender.send(1, ping(2));
             arrive(receiver, a);
             arrive(receiver, p1);
             arrive(receiver, p2);
             handUp(receiver, a, pieceRun, 0, 2 * pieceRun);
             receiver.piece(1, ping(1));
             handUp(receiver, a, pieceRun, 2 * pieceRun, 3 * pieceRun);
             receiver.piece(1, ping(2));
             handUp(receiver, a, pieceRun, 3 * pieceRun);
         },
         {ping(1), ping(2), longA}},
        {"a last piece as long as the ping that comes before it",
         [&](SctpSender& sender, Receiver& receiver) {
             const auto a = sender.send(1, clipboard('t', 2 * 1'100 * pieceRun + ping(7).size()));
             const auto p = sender.send(1, ping(7));
             arrive(receiver, a);
             arrive(receiver, p);
             ASSERT_EQ(a.back().payload.size(), ping(7).size());
             handUp(receiver, a, pieceRun, 0, a.size() - 1);
             receiver.piece(1, ping(7));
             handUp(receiver, a, 1, a.size() - 1);
         },
         {ping(7), clipboard('t', 2 * 1'100 * pieceRun + ping(7).size())}},
        {"chunks that come again and out of order",
         [&](SctpSender& sender, Receiver& receiver) {
             auto a = sender.send(1, longA);
             auto backwards = a;
             std::reverse(backwards.begin(), backwards.end());
             arrive(receiver, backwards, 7);
             arrive(receiver, a, 5);
             const auto p = sender.send(1, ping(3));
             arrive(receiver, p);
             arrive(receiver, p);
             handUp(receiver, a, pieceRun);
             receiver.piece(1, ping(3));
         },
         {longA, ping(3)}},
        {"the browser's round: long, short and long texts among pings",
         [&](SctpSender& sender, Receiver& receiver) {
             const auto a = sender.send(1, longA);
             const auto p1 = sender.send(1, ping(1));
             const auto b = sender.send(1, shortB);
             const auto p2 = sender.send(1, ping(2));
             const auto c = sender.send(1, longC);
             const auto p3 = sender.send(1, ping(3));
             for (const auto* chunks : {&a, &p1, &b, &p2, &c, &p3})
                 arrive(receiver, *chunks, 2);
             handUp(receiver, a, pieceRun, 0, pieceRun);
             receiver.piece(1, ping(1));
             receiver.piece(1, shortB);
             receiver.piece(1, ping(2));
             handUp(receiver, a, pieceRun, pieceRun);
             handUp(receiver, c, pieceRun, 0, pieceRun);
             receiver.piece(1, ping(3));
             handUp(receiver, c, pieceRun, pieceRun);
         },
         {ping(1), shortB, ping(2), longA, ping(3), longC}},
        {"two streams at once, and an unordered one",
         [&](SctpSender& sender, Receiver& receiver) {
             const auto a = sender.send(1, longA);
             const auto c = sender.send(3, longC);
             const auto motion = sender.send(2, ping(9), 1'100, false);
             for (std::size_t i = 0; i < a.size(); ++i) {
                 arrive(receiver, {a[i]});
                 if (i < c.size())
                     arrive(receiver, {c[i]});
             }
             arrive(receiver, motion);
             handUp(receiver, c, pieceRun, 0, pieceRun);
             handUp(receiver, a, pieceRun, 0, pieceRun);
             receiver.piece(2, ping(9));
             handUp(receiver, c, pieceRun, pieceRun);
             handUp(receiver, a, pieceRun, pieceRun);
         },
         {ping(9), longC, longA}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        SctpSender sender;
        Receiver receiver;
        each.run(sender, receiver);
        EXPECT_EQ(receiver.unknown, 0);
        EXPECT_TRUE(receiver.held.empty());
        ASSERT_EQ(receiver.messages.size(), each.expected.size());
        for (std::size_t i = 0; i < each.expected.size(); ++i)
            EXPECT_TRUE(receiver.messages[i] == each.expected[i]) << "message " << i;
        EXPECT_EQ(receiver.bounds.chunksHeld(), 0u);
    }
}

// A round in which a browser device lost a 262,144-byte text with the joiner that guessed
// boundaries from the JSON, as the host's webrtcbin saw it (Chromium 156, loopback): DATA chunks
// as they arrived (runs of consecutive TSNs), and the pieces its SCTP handed up, each with the
// sequence number of the message it was part of. Nine chunks of the long message came late and
// once more; meanwhile two pings and the short text were handed up between its pieces.
TEST(SctpMessageBounds, TheRecordedRoundOfABrowserComesOutWhole) {
    struct Event {
        bool piece;
        std::uint32_t tsn; // chunks: the first TSN
        std::uint32_t count;
        std::uint16_t ssn;
        std::uint8_t flags;
        std::uint32_t length; // chunks: each one's payload; a piece: its size
    };
    const std::vector<Event> round{
        {false, 1102413473, 1, 212, 2, 1144},
        {false, 1102413474, 56, 212, 0, 1160},
        {true, 0, 0, 212, 0, 66104},
        {false, 1102413530, 63, 212, 0, 1160},
        {true, 0, 0, 212, 0, 66120},
        {false, 1102413593, 54, 212, 0, 1160},
        {true, 0, 0, 212, 0, 66120},
        {false, 1102413647, 25, 212, 0, 1160},
        {false, 1102413672, 1, 212, 0, 924},
        {false, 1102413673, 6, 212, 0, 1160},
        {false, 1102413679, 1, 212, 0, 16},
        {false, 1102413680, 11, 212, 0, 1160},
        {false, 1102413700, 1, 212, 1, 220},
        {false, 1102413701, 1, 213, 3, 23},
        {true, 0, 0, 213, 0, 23},
        {false, 1102413702, 1, 214, 3, 23},
        {true, 0, 0, 214, 0, 23},
        {false, 1102413703, 1, 215, 3, 1030},
        {true, 0, 0, 215, 0, 1030},
        {false, 1102413691, 9, 212, 0, 1160},
        {false, 1102413694, 1, 212, 0, 1160},
        {true, 0, 0, 212, 0, 63800},
        {false, 1102413695, 3, 212, 0, 1160},
    };
    // Each message's chunks by TSN, and bytes of its own that fill them.
    std::map<std::uint16_t, std::map<std::uint32_t, SentChunk>> chunks;
    for (const auto& event : round)
        for (std::uint32_t i = 0; !event.piece && i < event.count; ++i)
            chunks[event.ssn][event.tsn + i] = {event.tsn + i, 1, event.ssn, event.flags,
                                                Bytes(event.length)};
    std::map<std::uint16_t, Bytes> bodies;
    for (auto& [ssn, kept] : chunks) {
        for (auto& [tsn, chunk] : kept) {
            for (auto& byte : chunk.payload)
                byte = static_cast<std::uint8_t>('a' + (ssn + tsn + bodies[ssn].size()) % 26);
            bodies[ssn].insert(bodies[ssn].end(), chunk.payload.begin(), chunk.payload.end());
        }
    }
    ASSERT_EQ(bodies[212].size(), 262'144u);

    Receiver receiver;
    std::map<std::uint16_t, std::size_t> handedUp;
    for (const auto& event : round) {
        if (!event.piece) {
            for (std::uint32_t i = 0; i < event.count; ++i)
                receiver.packet({chunks[event.ssn][event.tsn + i]});
            continue;
        }
        const Bytes& body = bodies[event.ssn];
        const auto from = static_cast<std::ptrdiff_t>(handedUp[event.ssn]);
        receiver.piece(1, Bytes(body.begin() + from, body.begin() + from + event.length));
        handedUp[event.ssn] += event.length;
    }
    EXPECT_EQ(receiver.unknown, 0);
    EXPECT_TRUE(receiver.held.empty());
    EXPECT_EQ(receiver.bounds.chunksHeld(), 0u);
    const std::vector<Bytes> expected{bodies[213], bodies[214], bodies[215], bodies[212]};
    EXPECT_TRUE(receiver.messages == expected);
}

// What was not seen in a packet, or does not match what was, goes on as it came: a stack that
// keeps boundaries itself, or bytes this never read.
TEST(SctpMessageBounds, PiecesMatchingNothingSeenGoOnAsTheyCame) {
    SctpSender sender;
    Receiver receiver;
    receiver.piece(1, ping(1));
    const auto a = sender.send(1, clipboard('a', 20'000));
    arrive(receiver, a);
    Bytes changed = SctpSender::piece(a, 0, 4);
    changed[100] ^= 1;
    receiver.piece(1, changed);
    receiver.piece(2, SctpSender::piece(a, 0, 4));
    EXPECT_EQ(receiver.unknown, 3);
    // What was sent still comes out whole.
    handUp(receiver, a, 4);
    ASSERT_EQ(receiver.messages.size(), 4u);
    EXPECT_TRUE(receiver.messages.back() == clipboard('a', 20'000));
}

// A stream reset starts its sequence numbers again: a message kept under a number that comes
// again, never handed up, is forgotten rather than mixed into the new one.
TEST(SctpMessageBounds, ASequenceNumberBegunAgainStartsAFreshMessage) {
    SctpSender before(100);
    Receiver receiver;
    const auto stale = before.send(1, clipboard('s', 5'000));
    arrive(receiver, {stale.front()});
    SctpSender after(500);
    const auto fresh = after.send(1, clipboard('f', 5'000));
    arrive(receiver, fresh);
    handUp(receiver, fresh, 2);
    ASSERT_EQ(receiver.messages.size(), 1u);
    EXPECT_TRUE(receiver.messages[0] == clipboard('f', 5'000));
    EXPECT_EQ(receiver.unknown, 0);
    EXPECT_EQ(receiver.bounds.chunksHeld(), 0u);
}

// Packets are the peer's bytes: cut short, lying about their lengths, or flooding chunks that
// are never handed up, they are read no further than they reach and kept within bounds.
TEST(SctpMessageBounds, APeersPacketsAreReadWithinTheirBytesAndKeptWithinBounds) {
    SctpSender sender;
    const Bytes good = SctpSender::packet(sender.send(1, ping(1)));
    const auto withLength = [&](std::uint16_t length) {
        Bytes bytes = good;
        bytes[14] = static_cast<std::uint8_t>(length >> 8);
        bytes[15] = static_cast<std::uint8_t>(length);
        return bytes;
    };
    const std::vector<Bytes> bad{
        {},
        Bytes(11, 0),
        Bytes(good.begin(), good.begin() + 20),
        Bytes(good.begin(), good.end() - 3),
        withLength(0),
        withLength(3),
        withLength(16),
        withLength(0xFFFF),
    };
    SctpMessageBounds bounds;
    for (const auto& packet : bad)
        bounds.packet(packet);
    EXPECT_EQ(bounds.chunksHeld(), 0u);

    for (std::size_t i = 0; i < SctpMessageBounds::chunksKept + 100; ++i)
        bounds.packet(SctpSender::packet(sender.send(static_cast<std::uint16_t>(i % 7), ping(2))));
    EXPECT_EQ(bounds.chunksHeld(), SctpMessageBounds::chunksKept);
}

} // namespace
} // namespace orvanta
