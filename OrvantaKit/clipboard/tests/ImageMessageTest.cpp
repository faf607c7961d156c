/*
 * Checks the JSON form of the messages that announce or cancel an image, by a round trip through
 * the codec and by texts it must refuse.
 */
#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/testing/ErrorOf.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using json::Json;

// Runs the decoder on a text expected to be refused and hands back its error, so a test can
// compare the whole error value.
OrvantaError failure(std::string_view text) {
    return testing::errorOf([&] { WireCodec::decodeImage(viewOf(text)); },
                            "decoded without error: " + std::string(text));
}

TEST(ImageMessage, BothCasesWriteTheirKeysAndReadBack) {
    struct Case {
        ImageMessage message;
        const char* json;
    };
    const Case cases[] = {
        {ImageMessage::Start{ImageMessage::Format::jpeg, 123'456},
         R"({"type":"image","format":"jpeg","bytes":123456})"},
        {ImageMessage::Start{ImageMessage::Format::png, 0},
         R"({"type":"image","format":"png","bytes":0})"},
        {ImageMessage::Cancel{}, R"({"type":"image-cancel"})"},
    };
    for (const auto& c : cases) {
        // Both sides are parsed first, so JSON values are compared and spacing doesn't count.
        EXPECT_EQ(Json::parse(textOf(WireCodec::encodeImage(c.message))), Json::parse(c.json));
        EXPECT_EQ(WireCodec::decodeImage(viewOf(c.json)), c.message) << c.json;
    }
}

TEST(ImageMessage, Refusals) {
    std::string oversized = R"({"type":"image-cancel"})";
    // Trailing spaces keep the JSON valid, so its length of 4,097 bytes is the sole ground for
    // refusal.
    oversized.append(4'097 - oversized.size(), ' ');
    struct Case {
        std::string json;
        OrvantaError expected;
    };
    // An unknown type is named in its error, whereas a known type with a bad format or a missing
    // size is just malformed.
    const Case cases[] = {
        {R"({"type":"image-start","format":"png","bytes":1})",
         OrvantaError::unknownMessage("image-start")},
        {R"({"type":"image","format":"gif","bytes":1})", OrvantaError::malformedMessage()},
        {R"({"type":"image","format":"png"})", OrvantaError::malformedMessage()},
        {oversized, OrvantaError::messageTooLarge(4'097)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.json), c.expected) << c.json;
}

} // namespace
} // namespace orvanta
