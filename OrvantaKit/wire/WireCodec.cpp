#include "OrvantaKit/wire/WireCodec.h"

#include <cmath>

namespace orvanta::WireCodec {
namespace {

// The JSON library would write a non-finite number as null; the message is refused instead so
// the receiver never reads a value the sender did not mean.
bool allFinite(const json::Json& value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value)
            if (!allFinite(element))
                return false;
    }
    return true;
}

// No message, list or file of ours nests more than a few levels. A peer's text nested thousands
// deep would cost a value for every level before it is refused: a kilobyte of "[" took the main
// thread longer than the pings around it allow, message after message.
constexpr int deepestJson = 32;

} // namespace

Bytes writeJson(const json::Json& value) {
    if (!allFinite(value))
        return emptyObject;
    try {
        // Strict UTF-8: text that is not valid UTF-8 makes the dump throw.
        const std::string text = value.dump(-1, ' ', false, json::Json::error_handler_t::strict);
        return bytesOf(text);
    } catch (...) {
        return emptyObject;
    }
}

json::Json readJson(ByteView bytes, std::size_t limit) {
    if (bytes.size() > limit)
        throw OrvantaError::messageTooLarge(static_cast<std::int64_t>(bytes.size()));
    try {
        return json::Json::parse(bytes.begin(), bytes.end(),
                                 [](int depth, json::Json::parse_event_t, json::Json&) {
                                     if (depth > deepestJson)
                                         throw OrvantaError::malformedMessage();
                                     return true;
                                 });
    } catch (...) {
        throw OrvantaError::malformedMessage();
    }
}

} // namespace orvanta::WireCodec
