/*
 * Checks the codec's size and nesting limits, its refusals and the exact form of what it writes,
 * then the helpers that shorten text. Decoding failures are compared as error values, so a test
 * tells an oversized line from a malformed or unknown one.
 */
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/wire/SignalMessage.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

OrvantaError decodeFailure(const Bytes& bytes) {
    return testing::errorOf([&] { WireCodec::decodeSignal(bytes); }, "decoded without error");
}

// A line that is valid JSON of exactly `size` bytes: a ping padded with spaces.
Bytes paddedPing(std::size_t size) {
    std::string text = R"({"type":"ping"})";
    // The size must be at least the 15 bytes of the bare ping, or the unsigned subtraction wraps
    // around.
    text.append(size - text.size(), ' ');
    return bytesOf(text);
}

TEST(WireCodec, SignalLineLimitIsCheckedBeforeParsing) {
    // The limit is inclusive: a line of exactly that size decodes. One byte more is refused, and
    // the error reports the actual size, 1048577.
    EXPECT_TRUE(
        WireCodec::decodeSignal(paddedPing(WireLimits::signalLine)).is<SignalMessage::Ping>());
    EXPECT_EQ(decodeFailure(paddedPing(WireLimits::signalLine + 1)),
              OrvantaError::messageTooLarge(1048577));
    // Too large even when the bytes are not JSON at all.
    EXPECT_EQ(decodeFailure(Bytes(WireLimits::signalLine + 1, 'x')),
              OrvantaError::messageTooLarge(1048577));
}

TEST(WireCodec, RefusalsOfTheDecoder) {
    struct Case {
        const char* input;
        OrvantaError expected;
    };
    // Only a type that is a string but not known gives unknownMessage; a missing or numeric type
    // is malformed. Bad base64 in an optional field refuses the whole message instead of dropping
    // the field.
    const Case cases[] = {
        {"", OrvantaError::malformedMessage()},
        {"{}", OrvantaError::malformedMessage()},
        {"[1,2]", OrvantaError::malformedMessage()},
        {"not json", OrvantaError::malformedMessage()},
        {R"({"type":7})", OrvantaError::malformedMessage()},
        {R"({"type":"Hello"})", OrvantaError::unknownMessage("Hello")},
        {R"({"type":"offer","sdp":"x","sig":"not base64!"})", OrvantaError::malformedMessage()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeFailure(bytesOf(c.input)), c.expected) << c.input;
    // Nesting no message has, whole or cut short.
    const auto nested = [](std::size_t depth, bool closed) {
        // Ping ignores the key x, so the depth alone decides the outcome. Without closing, both
        // the brackets and the object stay open.
        return R"({"type":"ping","t":1,"x":)" + std::string(depth, '[') +
               (closed ? std::string(depth, ']') + "}" : "");
    };
    // Pins the nesting limit between 20 and 100 levels. A reader that recursed for each bracket
    // could exhaust the stack at 100'000, whether or not the text is complete.
    EXPECT_TRUE(WireCodec::decodeSignal(bytesOf(nested(20, true))).is<SignalMessage::Ping>());
    for (const auto& deep : {nested(100, true), nested(100'000, true), nested(100'000, false)})
        EXPECT_EQ(decodeFailure(bytesOf(deep)), OrvantaError::malformedMessage());
}

TEST(WireCodec, WritesSlashesUnescapedAndEndsSignalLinesWithOneLineFeed) {
    const Bytes line = WireCodec::encodeSignal(SignalMessage::Offer{"a=fingerprint/x", {}});
    const std::string text = textOf(line);
    EXPECT_NE(text.find("a=fingerprint/x"), std::string::npos);
    // JSON also permits a slash escaped with a backslash, so a mere round trip would not notice
    // the difference.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The first line feed found is also the last byte, so none can split the message earlier.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(WireCodec, MessageThatCannotBeWrittenBecomesAnEmptyObject) {
    // Text that is not UTF-8 cannot be written as JSON.
    const Bytes line = WireCodec::encodeSignal(SignalMessage::Offer{"\xff\xfe", {}});
    // The line feed is kept even for the fallback, so the output is still one complete line.
    EXPECT_EQ(textOf(line), "{}\n");
    // NaN has no JSON form either. writeJson itself adds no line feed.
    EXPECT_EQ(textOf(WireCodec::writeJson(json::Json{{"x", std::nan("")}})), "{}");
}

TEST(WireLimits, LogSafe) {
    // An absent value logs as a dash, which keeps it apart from an empty one.
    EXPECT_EQ(WireLimits::logSafe(std::optional<std::string>{}), "-");
    EXPECT_EQ(WireLimits::logSafe(""), "");
    EXPECT_EQ(WireLimits::logSafe("a\nb"), "a b");
    // Carriage return and line feed each become a space; they are not merged.
    EXPECT_EQ(WireLimits::logSafe("a\r\nb"), "a  b");
    EXPECT_EQ(WireLimits::logSafe(std::string(100, 'q')), std::string(64, 'q'));
    EXPECT_EQ(WireLimits::logSafe("a\u200Db"), "a b");
    EXPECT_EQ(WireLimits::logSafe("x\u2028y\u2029z"), "x y z");
    // 70 family emoji (several scalars each) are 70 characters: 64 of them are kept whole.
    std::string family;
    // Each round adds a base character and a combining accent: two scalars, six bytes, yet one
    // character to the limit.
    for (int i = 0; i < 70; ++i)
        family += "\U0001F469\u0301";
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += "\U0001F469\u0301";
    EXPECT_EQ(WireLimits::logSafe(family), expected);
}

TEST(WireLimits, ClipTextCountsScalars) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "\u00e9";
    const std::string clipped = WireLimits::clipText(text);
    // Here scalars count, not bytes: 300 two-byte letters are cut to 256, which is 512 bytes.
    EXPECT_EQ(WireLimits::scalarCount(clipped), 256u);
    EXPECT_EQ(clipped.size(), 512u);
    EXPECT_EQ(WireLimits::clipText("short"), "short");
}

} // namespace
} // namespace orvanta
