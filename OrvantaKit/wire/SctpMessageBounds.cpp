#include "OrvantaKit/wire/SctpMessageBounds.h"

#include <algorithm>
#include <cstring>

namespace orvanta {
namespace {

// The SCTP common header; then chunks, each a type, flags and a length counting its own 4-byte
// header, padded to 4 bytes.
constexpr std::size_t commonHeader = 12;
constexpr std::size_t chunkHeader = 4;
// A DATA chunk's header: TSN, stream, stream sequence number, payload protocol.
constexpr std::size_t dataHeader = 16;
constexpr std::uint8_t dataType = 0;
constexpr std::uint8_t unorderedFlag = 0x04;
constexpr std::uint8_t firstFlag = 0x02;
constexpr std::uint8_t lastFlag = 0x01;

std::uint16_t read16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

} // namespace

std::uint64_t SctpMessageBounds::digest(ByteView bytes) {
    // Eight bytes a step, each mixed in with a multiplication; the length closes it. A peer that
    // made two of its own chunks alike would only mix up its own messages.
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = 0x243F6A8885A308D3ULL;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    std::uint64_t tail = 0;
    if (at < bytes.size())
        std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    hash = (hash ^ tail ^ (static_cast<std::uint64_t>(bytes.size()) << 56)) * multiplier;
    return hash ^ (hash >> 32);
}

void SctpMessageBounds::packet(ByteView bytes) {
    if (bytes.size() < commonHeader)
        return;
    const std::lock_guard lock(mutex_);
    std::size_t at = commonHeader;
    while (bytes.size() - at >= chunkHeader) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t length = read16(chunk + 2);
        if (length < chunkHeader || length > bytes.size() - at)
            return;
        if (chunk[0] == dataType && length > dataHeader)
            dataChunk(read32(chunk + 4), read16(chunk + 8), read16(chunk + 10), chunk[1],
                      bytes.subspan(at + dataHeader, length - dataHeader));
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        if (padded >= bytes.size() - at)
            return;
        at += padded;
    }
}

bool SctpMessageBounds::remember(std::uint32_t tsn) {
    if (!tsns_.insert(tsn).second)
        return false;
    tsnOrder_.push_back(tsn);
    if (tsnOrder_.size() > tsnsRemembered) {
        tsns_.erase(tsnOrder_.front());
        tsnOrder_.pop_front();
    }
    return true;
}

void SctpMessageBounds::dataChunk(std::uint32_t tsn, std::uint16_t stream, std::uint16_t ssn,
                                  std::uint8_t flags, ByteView payload) {
    const bool first = (flags & firstFlag) != 0;
    const bool last = (flags & lastFlag) != 0;
    const bool unordered = (flags & unorderedFlag) != 0;
    // An unordered message in pieces has no sequence number to gather them by; usrsctp hands one
    // shorter than its partial-delivery point up whole, which is all the host's unordered
    // channels carry.
    if (unordered && !(first && last))
        return;
    if (chunksHeld_ >= chunksKept || !remember(tsn))
        return;
    const Chunk chunk{tsn, static_cast<std::uint32_t>(payload.size()), digest(payload), first,
                      last};
    auto& messages = streams_[stream].messages;
    // The newest messages take most chunks: look from the back.
    auto found = messages.end();
    if (!unordered)
        for (auto at = messages.rbegin(); at != messages.rend(); ++at)
            if (at->ssn == ssn) {
                found = std::prev(at.base());
                break;
            }
    // A second beginning for one sequence number: what was kept under it was a message the stack
    // no longer hands up (the stream was reset, or its numbers came round).
    if (found != messages.end() && first &&
        (found->matched > 0 || std::any_of(found->chunks.begin(), found->chunks.end(),
                                           [](const auto& kept) { return kept.second.first; }))) {
        chunksHeld_ -= found->chunks.size();
        messages.erase(found);
        found = messages.end();
    }
    if (found == messages.end()) {
        Message message;
        message.id = nextId_++;
        message.ssn = ssn;
        message.seenAt = streams_[stream].piecesMatched;
        messages.push_back(std::move(message));
        found = std::prev(messages.end());
    }
    found->chunks.emplace(tsn, chunk);
    ++chunksHeld_;
}

std::size_t SctpMessageBounds::chunksIn(const Message& message, ByteView bytes) {
    std::uint32_t tsn = message.nextTsn;
    if (message.matched == 0) {
        const auto start = std::find_if(message.chunks.begin(), message.chunks.end(),
                                        [](const auto& kept) { return kept.second.first; });
        if (start == message.chunks.end())
            return 0;
        tsn = start->first;
    }
    std::size_t offset = 0;
    std::size_t count = 0;
    while (offset < bytes.size()) {
        const auto found = message.chunks.find(tsn);
        if (found == message.chunks.end())
            return 0;
        const Chunk& chunk = found->second;
        if (chunk.length > bytes.size() - offset ||
            chunk.digest != digest(bytes.subspan(offset, chunk.length)))
            return 0;
        offset += chunk.length;
        ++count;
        if (chunk.last && offset < bytes.size())
            return 0;
        ++tsn;
    }
    return count;
}

SctpMessageBounds::Piece SctpMessageBounds::piece(std::uint16_t stream, ByteView bytes) {
    const std::lock_guard lock(mutex_);
    const auto known = streams_.find(stream);
    if (known == streams_.end() || bytes.empty())
        return {};
    Stream& kept = known->second;
    auto& messages = kept.messages;
    while (!messages.empty() && kept.piecesMatched - messages.front().seenAt > passedOverLimit) {
        chunksHeld_ -= messages.front().chunks.size();
        messages.pop_front();
    }
    const std::size_t tried = std::min(messages.size(), candidates);
    for (std::size_t index = 0; index < tried; ++index) {
        Message& message = messages[index];
        const std::size_t count = chunksIn(message, bytes);
        if (count == 0)
            continue;
        ++kept.piecesMatched;
        const bool began = message.matched == 0;
        std::uint32_t tsn = began ? std::find_if(message.chunks.begin(), message.chunks.end(),
                                                 [](const auto& c) { return c.second.first; })
                                        ->first
                                  : message.nextTsn;
        bool ended = false;
        for (std::size_t i = 0; i < count; ++i, ++tsn) {
            const auto found = message.chunks.find(tsn);
            ended = found->second.last;
            message.chunks.erase(found);
            --chunksHeld_;
        }
        message.matched += count;
        message.nextTsn = tsn;
        const std::uint64_t id = message.id;
        if (!ended)
            return {Piece::Kind::part, id};
        chunksHeld_ -= message.chunks.size();
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(index));
        // A stream with nothing pending costs nothing.
        if (messages.empty())
            streams_.erase(known);
        return {began ? Piece::Kind::whole : Piece::Kind::last, id};
    }
    return {};
}

std::size_t SctpMessageBounds::chunksHeld() const {
    const std::lock_guard lock(mutex_);
    return chunksHeld_;
}

} // namespace orvanta
