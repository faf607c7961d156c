#include "OrvantaKit/wire/TextMessageJoiner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvanta {
namespace {

// The JSON library takes a NUL byte for the end of its input and accepts what came before;
// JSON text never holds one raw, so neither does a message.
bool isJson(ByteView bytes) {
    return std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) == bytes.end() &&
           nlohmann::json::accept(bytes.begin(), bytes.end());
}

bool white(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether a piece that came while text was held is a message of its own. Every message is an
// object: a piece that cannot be one is not parsed, as most pieces are not.
bool isWholeMessage(const SecretBytes& piece) {
    const auto first = std::find_if_not(piece.begin(), piece.end(), white);
    const auto last = std::find_if_not(piece.rbegin(), piece.rend(), white);
    return first != piece.end() && *first == '{' && *last == '}' && isJson(piece);
}

// Held pieces may be a password typed to unlock the computer: nothing of them is left behind.
void wipe(SecretBytes& bytes) {
    SecretBytes().swap(bytes);
}

TextMessageJoiner::Outcome tooLarge(SecretBytes& held) {
    const auto size = static_cast<std::int64_t>(held.size());
    wipe(held);
    return {std::nullopt, OrvantaError::messageTooLarge(size)};
}

} // namespace

TextMessageJoiner::TextMessageJoiner(std::size_t limit) : limit_(limit) {}

void TextMessageJoiner::reset() {
    pending_ = SecretBytes();
    scanned_ = 0;
    scan_ = Scan::before;
    depth_ = 0;
    inString_ = false;
    escaped_ = false;
}

void TextMessageJoiner::scan() {
    for (; scanned_ < pending_.size() && scan_ != Scan::hopeless; ++scanned_) {
        const std::uint8_t c = pending_[scanned_];
        switch (scan_) {
        case Scan::before:
            if (white(c))
                break;
            if (c == '{' || c == '[') {
                depth_ = 1;
            } else if (c == '"') {
                inString_ = true;
            } else {
                // What the channel carries starts as an object; nothing else is held for long.
                scan_ = Scan::hopeless;
                break;
            }
            scan_ = Scan::open;
            break;
        case Scan::open:
            if (inString_) {
                if (escaped_)
                    escaped_ = false;
                else if (c == '\\')
                    escaped_ = true;
                else if (c == '"')
                    inString_ = false;
            } else if (c == '"') {
                inString_ = true;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '}' || c == ']') {
                --depth_;
            }
            if (depth_ == 0 && !inString_)
                scan_ = Scan::closed;
            break;
        case Scan::closed:
            if (!white(c))
                scan_ = Scan::hopeless;
            break;
        case Scan::hopeless:
            break;
        }
    }
    scanned_ = pending_.size();
}

TextMessageJoiner::Outcome TextMessageJoiner::take(SecretBytes piece) {
    if (pending_.empty()) {
        if (piece.size() < smallestPiece || isJson(piece))
            return {std::move(piece), std::nullopt};
        if (piece.size() > limit_)
            return tooLarge(piece);
        pending_ = std::move(piece);
        scan();
        // Closed yet no JSON text: the piece was just checked whole.
        if (scan_ == Scan::closed)
            scan_ = Scan::hopeless;
        return {};
    }
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    scan();
    // Parsed once, when the outermost value closed: it either is the message or never will be.
    if (scan_ == Scan::closed) {
        if (isJson(pending_)) {
            wipe(piece);
            Outcome whole{std::move(pending_), std::nullopt};
            reset();
            return whole;
        }
        scan_ = Scan::hopeless;
    }
    // A whole message after text that never closed: the text was no message's beginning.
    if (isWholeMessage(piece)) {
        wipe(pending_);
        reset();
        return {std::move(piece), OrvantaError::malformedMessage()};
    }
    wipe(piece);
    if (pending_.size() > limit_) {
        auto dropped = tooLarge(pending_);
        reset();
        return dropped;
    }
    return {};
}

} // namespace orvanta
