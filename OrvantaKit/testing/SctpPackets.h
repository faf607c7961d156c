#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <map>
#include <vector>

namespace orvanta::testing {

// One DATA chunk as a peer's SCTP sends it.
struct SentChunk {
    std::uint32_t tsn = 0;
    std::uint16_t stream = 0;
    std::uint16_t ssn = 0;
    std::uint8_t flags = 0;
    Bytes payload;
};

// A peer's SCTP sending side for tests: cuts messages into DATA chunks with TSNs and stream
// sequence numbers as SCTP numbers them, and writes chunks into packets.
class SctpSender {
public:
    explicit SctpSender(std::uint32_t firstTsn = 1000) : nextTsn_(firstTsn) {}

    // `message` on `stream` in chunks of at most `chunkSize` bytes.
    std::vector<SentChunk> send(std::uint16_t stream, const Bytes& message,
                                std::size_t chunkSize = 1'100, bool ordered = true) {
        std::vector<SentChunk> chunks;
        const std::uint16_t ssn = ordered ? nextSsn_[stream]++ : 0;
        for (std::size_t at = 0; at < message.size(); at += chunkSize) {
            const std::size_t end = std::min(message.size(), at + chunkSize);
            std::uint8_t flags = ordered ? 0 : 0x04;
            if (at == 0)
                flags |= 0x02;
            if (end == message.size())
                flags |= 0x01;
            chunks.push_back({nextTsn_++, stream, ssn, flags,
                              Bytes(message.begin() + static_cast<std::ptrdiff_t>(at),
                                    message.begin() + static_cast<std::ptrdiff_t>(end))});
        }
        return chunks;
    }

    // A packet holding `chunks`: the common header (ports, tag and checksum, which the reader
    // skips), then each chunk padded to four bytes.
    static Bytes packet(const std::vector<SentChunk>& chunks) {
        Bytes bytes(12, 0);
        const auto put16 = [&bytes](std::uint32_t value) {
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
            bytes.push_back(static_cast<std::uint8_t>(value));
        };
        const auto put32 = [&](std::uint32_t value) {
            put16(value >> 16);
            put16(value & 0xFFFF);
        };
        for (const auto& chunk : chunks) {
            bytes.push_back(0);
            bytes.push_back(chunk.flags);
            put16(static_cast<std::uint32_t>(16 + chunk.payload.size()));
            put32(chunk.tsn);
            put16(chunk.stream);
            put16(chunk.ssn);
            put32(51);
            bytes.insert(bytes.end(), chunk.payload.begin(), chunk.payload.end());
            while (bytes.size() % 4 != 0)
                bytes.push_back(0);
        }
        return bytes;
    }

    // The payloads of `count` chunks from `from` on, one after another: a piece as usrsctp hands
    // it up.
    static Bytes piece(const std::vector<SentChunk>& chunks, std::size_t from, std::size_t count) {
        Bytes bytes;
        for (std::size_t i = from; i < from + count; ++i)
            bytes.insert(bytes.end(), chunks[i].payload.begin(), chunks[i].payload.end());
        return bytes;
    }

private:
    std::uint32_t nextTsn_;
    std::map<std::uint16_t, std::uint16_t> nextSsn_;
};

} // namespace orvanta::testing
