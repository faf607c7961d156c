/*
 * Turns an image message into JSON and back, with the `type` field choosing between a start and a
 * cancel, and passes both ways through the wire codec.
 */
#include "OrvantaKit/clipboard/ImageMessage.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

namespace orvanta {

using json::Json;

namespace {

const char* formatText(ImageMessage::Format format) {
    return format == ImageMessage::Format::jpeg ? "jpeg" : "png";
}

// Takes just the lower-case names that `formatText` writes; other text is an error and never falls
// back to a default format.
ImageMessage::Format formatFromText(const std::string& text) {
    if (text == "png")
        return ImageMessage::Format::png;
    if (text == "jpeg")
        return ImageMessage::Format::jpeg;
    json::fail();
}

} // namespace

Json ImageMessage::toJson() const {
    if (const auto* start = as<Start>())
        return Json{
            {"type", "image"}, {"format", formatText(start->format)}, {"bytes", start->bytes}};
    return Json{{"type", "image-cancel"}};
}

ImageMessage ImageMessage::fromJson(const Json& in) {
    const std::string type = json::messageType(in);
    // No range is checked here: `ImageTransfer::receive` refuses a count below 1 or above its
    // limit before using it.
    if (type == "image")
        return Start{formatFromText(json::requiredString(in, "format")),
                     json::requiredInt(in, "bytes")};
    if (type == "image-cancel")
        return Cancel{};
    throw OrvantaError::unknownMessage(type);
}

namespace WireCodec {

Bytes encodeImage(const ImageMessage& message) {
    return encode(message);
}

ImageMessage decodeImage(ByteView bytes) {
    return decode<ImageMessage>(bytes, WireLimits::shortMessage);
}

} // namespace WireCodec

} // namespace orvanta
