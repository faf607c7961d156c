// What putting a device's messages back together costs on webrtcbin's threads: the decrypted
// packets of a 1 MiB message read for their chunks, and its pieces matched to them, as usrsctp
// hands them up (64 KiB each), with a ping passing them now and then. Every byte is digested
// twice, so the cost grows with the bytes and not with what is held (the goal: about a millisecond
// per MiB or less, far below the time the message takes to arrive; 0.8 ms here). It works
// to a time budget (tools/bench/Budget.h); it reports and never fails on its figures, only when a
// message does not come out whole.

#include "OrvantaKit/testing/SctpPackets.h"
#include "OrvantaKit/wire/SctpMessageBounds.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "tools/bench/Budget.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace orvanta;
using Steady = std::chrono::steady_clock;
using Kind = SctpMessageBounds::Piece::Kind;

// A browser's chunks, and usrsctp's pieces of a long message in chunks.
constexpr std::size_t chunkSize = 1'100;
constexpr std::size_t pieceChunks = 60;
constexpr int mostRounds = 200;
constexpr double quietSeconds = 10;

} // namespace

int main() {
    const bench::Budget budget("joiner-bench", quietSeconds);
    Bytes message(WireLimits::channelMessage);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>('a' + i % 26);
    const Bytes ping = bytesOf(R"({"type":"ping","t":1})");

    testing::SctpSender sender;
    SctpMessageBounds bounds;
    std::vector<double> each;
    while (each.size() < mostRounds && !budget.spent()) {
        const auto chunks = sender.send(1, message, chunkSize);
        std::vector<Bytes> packets;
        for (std::size_t at = 0; at < chunks.size(); ++at)
            packets.push_back(testing::SctpSender::packet({chunks[at]}));
        std::vector<Bytes> pieces;
        for (std::size_t at = 0; at < chunks.size(); at += pieceChunks)
            pieces.push_back(
                testing::SctpSender::piece(chunks, at, std::min(pieceChunks, chunks.size() - at)));

        const auto start = Steady::now();
        for (const auto& packet : packets)
            bounds.packet(packet);
        std::size_t joined = 0;
        Kind last = Kind::unknown;
        for (const auto& piece : pieces) {
            const auto pinged = sender.send(1, ping);
            bounds.packet(testing::SctpSender::packet(pinged));
            last = bounds.piece(1, piece).kind;
            joined += piece.size();
            if (bounds.piece(1, ping).kind != Kind::whole) {
                budget.say("a ping passing the long message was not handed on whole");
                return 1;
            }
        }
        each.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        if (last != Kind::last || joined != message.size() || bounds.chunksHeld() != 0) {
            budget.say("the message did not come out whole");
            return 1;
        }
    }
    if (each.empty())
        return 1;
    std::sort(each.begin(), each.end());
    budget.say("a 1 MiB message in %zu-byte chunks and %zu-chunk pieces, with a ping between each: "
               "%.2f ms (median of %zu; fastest %.2f ms)",
               chunkSize, pieceChunks, each[each.size() / 2], each.size(), each.front());
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return 0;
}
