/*
 * Checks how signalling messages become JSON lines and come back, and which lines the decoder
 * refuses. Messages built in C++ go through WireCodec::encodeSignal and then either back through
 * decodeSignal for comparison, or into a JSON value whose keys are compared. Hand-written JSON
 * goes straight to decodeSignal, which reaches forms the encoder would not produce. The version
 * rule at the end is checked from a table of its own, without the codec.
 */
#include "OrvantaKit/wire/SignalMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/testing/ErrorOf.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using M = SignalMessage;

// The values become the elements, so b({9}) is one byte of value 9, where Bytes(9) would be nine
// zero bytes.
Bytes b(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

// Filler bytes are enough here: encoding and decoding carry the credentials along without checking
// that the signature fits the key.
const Credentials someCredentials{Bytes(65, 4), Bytes(32, 7), b({0x30, 0x02, 0x01, 0x01})};

json::Json signalJson(const SignalMessage& message) {
    Bytes line = WireCodec::encodeSignal(message);
    // Drops the line feed that ends an encoded line. This counts on the encoder never returning an
    // empty one, since pop_back on an empty vector is undefined.
    line.pop_back();
    return json::Json::parse(line.begin(), line.end());
}

SignalMessage read(const std::string& text) {
    return WireCodec::decodeSignal(bytesOf(text));
}

OrvantaError refusal(const std::string& text) {
    return testing::errorOf([&] { read(text); }, "accepted " + text);
}

TEST(SignalMessage, EveryCaseRoundTrips) {
    // Types with optional parts appear both filled and bare, because an absent field must come
    // back absent and not as an empty value. Hello stands three times since takeover has three
    // states: true, false and not given.
    const std::vector<SignalMessage> messages = {
        M::Challenge{"bm9uY2U=", 8, 8, true, true},
        M::Challenge{"n", 8, 7, false, false},
        M::Hello{8, 8, "412", "Kim's iPad", someCredentials, true},
        M::Hello{9, 8, "1", "x", someCredentials, false},
        M::Hello{8, 8, "1", "x", std::nullopt, std::nullopt},
        M::Offer{"v=0\r\na=fingerprint:sha-256 AB/CD\r\n", b({1, 2, 3})},
        M::Offer{"v=0", std::nullopt},
        M::Answer{"v=0", b({9}), bytesOf(R"({"type":"client-screen"})")},
        M::Answer{"v=0", std::nullopt, std::nullopt},
        M::Pair{Bytes(65, 4), "Phone", "phone", Bytes(32, 1), Bytes(32, 2), b({0x30})},
        M::PairConfirm{Bytes(32, 3), b({0x30, 0})},
        M::PairDone{Bytes(32, 5)},
        M::DeviceList{{bytesOf(R"({"devices":[]})"), b({0x30, 1})}},
        M::RemoveDevice{Bytes(65, 9), someCredentials},
        M::Candidate{{"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host", "0", 0}},
        M::Candidate{{"candidate:2", std::nullopt, -1}},
        M::Bye{"removed", b({0x30, 2}), "Kim's iPhone"},
        M::Bye{},
        M::Asking{"Kim's iPad", b({0x30})},
        M::Asking{},
        M::EndOfCandidates{},
        M::Ping{},
    };
    for (const auto& message : messages) {
        const Bytes line = WireCodec::encodeSignal(message);
        // Compares decoded messages, not text, so the layout of the line stays free. The line is
        // printed on failure to show which entry broke.
        EXPECT_EQ(WireCodec::decodeSignal(line), message) << textOf(line);
    }
}

TEST(SignalMessage, WritesOnlyTheKeysThatCarrySomething) {
    // A surplus key would fail the comparison, so this also proves that false flags are left out
    // instead of being written as false.
    EXPECT_EQ(signalJson(M::Challenge{"n", 8, 8, false, false}),
              json::Json::parse(R"({"type":"challenge","nonce":"n","v":8,"minV":8})"));
    EXPECT_EQ(
        signalJson(M::Challenge{"n", 8, 8, true, true}),
        json::Json::parse(
            R"({"type":"challenge","nonce":"n","v":8,"minV":8,"beat":"channel","screen":"answer"})"));
    EXPECT_EQ(signalJson(M::Bye{"host", std::nullopt, std::nullopt}),
              json::Json::parse(R"({"type":"bye","reason":"host"})"));
    EXPECT_EQ(signalJson(M::Ping{}), json::Json::parse(R"({"type":"ping"})"));
    // The index is written even when the optional field before it is left out; a candidate without
    // an index is refused on reading.
    EXPECT_EQ(signalJson(M::Candidate{{"c", std::nullopt, 1}}),
              json::Json::parse(R"({"type":"candidate","candidate":"c","sdpMLineIndex":1})"));
    // Credentials stand at the top level.
    const auto hello = signalJson(M::Hello{8, 8, "1", "d", someCredentials, false});
    EXPECT_TRUE(hello.contains("key") && hello.contains("cnonce") && hello.contains("sig"));
    // Unlike the challenge's flags, an explicit false is written, because a hello without takeover
    // means something different.
    EXPECT_EQ(hello["takeover"], false);
}

TEST(SignalMessage, ReadsOptionalAndIgnoredFields) {
    EXPECT_EQ(read(R"({"type":"bye"})"), SignalMessage(M::Bye{}));
    EXPECT_EQ(read(R"({"type":"ping","extra":[1,2]})"), SignalMessage(M::Ping{}));
    EXPECT_EQ(read(R"({"type":"end-of-candidates","x":1})"), SignalMessage(M::EndOfCandidates{}));
    // A JSON null counts as absent: takeover comes back as nullopt, not false, and the message is
    // still accepted.
    EXPECT_EQ(read(R"({"type":"hello","v":8,"minV":8,"build":"1","device":"d","takeover":null})"),
              SignalMessage(M::Hello{8, 8, "1", "d", std::nullopt, std::nullopt}));

    const auto challenge =
        read(R"({"type":"challenge","nonce":"n","v":8,"minV":8,"beat":"radio","screen":"offer"})");
    // A string other than the known word leaves the flag false without refusing the message. A
    // value of the wrong type, such as "beat":1, is refused instead.
    EXPECT_FALSE(challenge.as<M::Challenge>()->channelBeat);
    EXPECT_FALSE(challenge.as<M::Challenge>()->screenInAnswer);

    const auto hello =
        read(R"({"type":"hello","v":8,"minV":8,"build":"1","device":"d","takeover":false})");
    // Has to be an assertion, since the next line dereferences the optional.
    ASSERT_TRUE(hello.as<M::Hello>()->takeover.has_value());
    EXPECT_FALSE(*hello.as<M::Hello>()->takeover);
}

TEST(SignalMessage, Refusals) {
    // Left open after a comma, so that each case can append its own fields and the closing brace.
    const std::string hello = R"({"type":"hello","v":8,"minV":8,"build":"1","device":"d",)";
    struct Case {
        std::string text;
        OrvantaError expected;
    };
    // Credentials are all or nothing: key and cnonce without sig, or sig alone, refuse the whole
    // hello. Index 4294967296 is 2^32, one more than 32 bits can hold, and must be refused, not
    // wrapped to 0. Type names are case-sensitive, and the error carries the unknown name.
    const Case cases[] = {
        {R"({"type":"challenge","nonce":"n","v":8,"minV":8,"beat":1})",
         OrvantaError::malformedMessage()},
        {hello + R"("key":"BA==","cnonce":"AA=="})", OrvantaError::malformedMessage()},
        {hello + R"("sig":"AA=="})", OrvantaError::malformedMessage()},
        {hello + R"("takeover":"yes"})", OrvantaError::malformedMessage()},
        {R"({"type":"hello","v":"8","minV":8,"build":"1","device":"d"})",
         OrvantaError::malformedMessage()},
        {R"({"type":"remove-device","target":"BA=="})", OrvantaError::malformedMessage()},
        {R"({"type":"remove-device","key":"BA==","cnonce":"AA==","sig":"AA=="})",
         OrvantaError::malformedMessage()},
        {R"({"type":"candidate","candidate":"c","sdpMLineIndex":4294967296})",
         OrvantaError::malformedMessage()},
        {R"({"type":"candidate","candidate":"c","sdpMLineIndex":1.5})",
         OrvantaError::malformedMessage()},
        {R"({"type":"candidate","candidate":"c"})", OrvantaError::malformedMessage()},
        {R"({"type":"answer","sdp":"x","screen":"answer"})", OrvantaError::malformedMessage()},
        {R"({"type":"pair-done"})", OrvantaError::malformedMessage()},
        {R"({"type":"Hello"})", OrvantaError::unknownMessage("Hello")},
        {R"({"type":"pong"})", OrvantaError::unknownMessage("pong")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

TEST(ProtocolVersion, MustUpdateAppliesItsTwoRulesInOrder) {
    using Side = ProtocolVersion::Side;
    struct Case {
        std::int64_t version, minimumVersion;
        std::optional<Side> expected;
    };
    // The rows fit a side that speaks version 8: a peer at 7 is too old, a peer demanding 9 finds
    // this side too old, and a newer peer at 9 that still accepts 8 passes.
    const Case cases[] = {
        {8, 8, std::nullopt},
        {9, 8, std::nullopt},
        {7, 7, Side::peer},
        {8, 9, Side::thisSide},
        // Both rules hold: the peer's age is told first.
        {7, 9, Side::peer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProtocolVersion::mustUpdate(c.version, c.minimumVersion), c.expected)
            << c.version << "/" << c.minimumVersion;
}

} // namespace
} // namespace orvanta
