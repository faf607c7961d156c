#include "OrvantaKit/wire/TextMessageJoiner.h"

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>

#include <cstdint>
#include <utility>

namespace orvanta {
namespace {

bool isJson(ByteView bytes) {
    return nlohmann::json::accept(bytes.begin(), bytes.end());
}

// Held pieces may be a password typed to unlock the computer: nothing of them is left behind.
void wipe(Bytes& bytes) {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
    bytes.shrink_to_fit();
}

TextMessageJoiner::Outcome tooLarge(Bytes& held) {
    const auto size = static_cast<std::int64_t>(held.size());
    wipe(held);
    return {std::nullopt, OrvantaError::messageTooLarge(size)};
}

} // namespace

TextMessageJoiner::TextMessageJoiner(std::size_t limit) : limit_(limit) {}

TextMessageJoiner::Outcome TextMessageJoiner::take(Bytes piece) {
    if (pending_.empty()) {
        if (piece.size() < smallestPiece || isJson(piece))
            return {std::move(piece), std::nullopt};
        if (piece.size() > limit_)
            return tooLarge(piece);
        pending_ = std::move(piece);
        return {};
    }
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    if (isJson(pending_)) {
        wipe(piece);
        Outcome whole{std::move(pending_), std::nullopt};
        pending_ = Bytes();
        return whole;
    }
    // A whole message after text that never closed: the text was no message's beginning.
    if (isJson(piece)) {
        wipe(pending_);
        return {std::move(piece), OrvantaError::malformedMessage()};
    }
    wipe(piece);
    if (pending_.size() > limit_)
        return tooLarge(pending_);
    return {};
}

} // namespace orvanta
