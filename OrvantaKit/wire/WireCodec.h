#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <cstddef>

namespace orvanta {

struct SignalMessage;
struct ChannelMessage;
struct RendezvousMessage;
struct ImageMessage;

// The one codec every network message passes: compact JSON without escaped "/", "{}" when a
// message cannot be written, and a byte limit per kind checked before any parsing. Pure; any
// thread.
namespace WireCodec {

// Writes any message that has a JSON form (`json::Json toJson() const`). Never fails: a message
// that cannot be written (a non-finite number, text that is not UTF-8) comes out as "{}".
template <class Message> Bytes encode(const Message& message);

// Reads a message of the expected type (`static Message fromJson(const json::Json&)`). Fails with
// `messageTooLarge` over the limit, passes the message's own `OrvantaError` on unchanged, and
// reports any other failure as `malformedMessage`.
template <class Message> Message decode(ByteView bytes, std::size_t limit);

Bytes encodeSignal(const SignalMessage& message);
SignalMessage decodeSignal(ByteView bytes);

Bytes encodeChannel(const ChannelMessage& message);
ChannelMessage decodeChannel(ByteView bytes);

Bytes encodeRendezvous(const RendezvousMessage& message);
RendezvousMessage decodeRendezvous(ByteView bytes);

Bytes encodeImage(const ImageMessage& message);
ImageMessage decodeImage(ByteView bytes);

// The untyped halves of the two generic operations.
Bytes writeJson(const json::Json& value);
json::Json readJson(ByteView bytes, std::size_t limit);
// The bytes written when a message cannot be.
inline const Bytes emptyObject{'{', '}'};

template <class Message> Bytes encode(const Message& message) {
    try {
        return writeJson(message.toJson());
    } catch (...) {
        return emptyObject;
    }
}

template <class Message> Message decode(ByteView bytes, std::size_t limit) {
    const json::Json value = readJson(bytes, limit);
    try {
        return Message::fromJson(value);
    } catch (const OrvantaError&) {
        throw;
    } catch (...) {
        throw OrvantaError::malformedMessage();
    }
}

} // namespace WireCodec

} // namespace orvanta
