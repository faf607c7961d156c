// The text joiner against the plain way of joining: hold the pieces and try the whole as JSON
// after each one. Both must hand on and drop the same. The input is pieces split at 0xFF; a piece
// that starts with 0xFE is its rest repeated to the size of a piece the stack hands over, so
// that short inputs still make text that is held.
#include "OrvantaKit/wire/TextMessageJoiner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace orvanta;

namespace {

// JSON text never holds a raw NUL, where the library would stop reading.
bool isJson(ByteView bytes) {
    return std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) == bytes.end() &&
           nlohmann::json::accept(bytes.begin(), bytes.end());
}

// Every message on a channel is an object: text held that starts otherwise never becomes one.
bool mayOpen(ByteView bytes) {
    for (const auto c : bytes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        return c == '{' || c == '[' || c == '"';
    }
    return false;
}

// A piece that is a message of its own, which cuts short what was held: an object, with nothing
// before its brace.
bool isObject(ByteView bytes) {
    for (const auto c : bytes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        return c == '{' && isJson(bytes);
    }
    return false;
}

class PlainJoiner {
public:
    explicit PlainJoiner(std::size_t limit) : limit_(limit) {}

    TextMessageJoiner::Outcome take(SecretBytes piece) {
        if (pending_.empty()) {
            if (piece.size() < TextMessageJoiner::smallestPiece || isJson(piece))
                return {std::move(piece), std::nullopt};
            if (piece.size() > limit_)
                return {std::nullopt,
                        OrvantaError::messageTooLarge(static_cast<std::int64_t>(piece.size()))};
            pending_ = std::move(piece);
            return {};
        }
        pending_.insert(pending_.end(), piece.begin(), piece.end());
        if (mayOpen(pending_) && isJson(pending_))
            return {std::exchange(pending_, {}), std::nullopt};
        if (isObject(piece)) {
            pending_.clear();
            return {std::move(piece), OrvantaError::malformedMessage()};
        }
        if (pending_.size() > limit_) {
            const auto size = static_cast<std::int64_t>(pending_.size());
            pending_.clear();
            return {std::nullopt, OrvantaError::messageTooLarge(size)};
        }
        return {};
    }

private:
    std::size_t limit_;
    SecretBytes pending_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            pieces.emplace_back();
        else
            pieces.back().push_back(data[i]);
    }
    constexpr std::size_t limit = 4 * TextMessageJoiner::smallestPiece;
    TextMessageJoiner joiner(limit);
    PlainJoiner plain(limit);
    for (auto& piece : pieces) {
        if (!piece.empty() && piece.front() == 0xFE) {
            const Bytes pattern(piece.begin() + 1, piece.end());
            piece.clear();
            while (!pattern.empty() && piece.size() < TextMessageJoiner::smallestPiece)
                piece.insert(piece.end(), pattern.begin(), pattern.end());
        }
        const auto got = joiner.take(SecretBytes(piece.begin(), piece.end()));
        const auto expected = plain.take(SecretBytes(piece.begin(), piece.end()));
        if (got.message != expected.message || got.dropped != expected.dropped)
            std::abort();
    }
    return 0;
}
