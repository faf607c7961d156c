#include "OrvantaKit/wire/TextMessageJoiner.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {
namespace {

constexpr std::size_t piece = TextMessageJoiner::smallestPiece;

// A clipboard text of `size` bytes with quotes, escapes and three-byte characters throughout, so
// cuts fall inside strings, escapes and UTF-8 sequences.
Bytes clipboardMessage(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += "a \"quoted\" {brace} \\ € ✓ \n";
    text.resize(size);
    return WireCodec::encodeChannel(ChannelMessage::Clipboard{text});
}

// What the joiner hands on for `pieces` given in turn; every outcome's drop flag is gathered.
struct HandedOn {
    std::vector<Bytes> messages;
    std::vector<OrvantaError> dropped;
};

HandedOn feed(TextMessageJoiner& joiner, const std::vector<Bytes>& pieces) {
    HandedOn run;
    for (const Bytes& each : pieces) {
        auto outcome = joiner.take(SecretBytes(each.begin(), each.end()));
        if (outcome.message)
            run.messages.emplace_back(outcome.message->begin(), outcome.message->end());
        if (outcome.dropped)
            run.dropped.push_back(*outcome.dropped);
    }
    return run;
}

// `whole` cut at the given offsets.
std::vector<Bytes> cut(const Bytes& whole, std::vector<std::size_t> at) {
    std::vector<Bytes> pieces;
    std::size_t from = 0;
    at.push_back(whole.size());
    for (std::size_t to : at) {
        pieces.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(from),
                            whole.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
    }
    return pieces;
}

// Where the first backslash at or after `from` is.
std::size_t backslashAfter(const Bytes& bytes, std::size_t from) {
    while (bytes.at(from) != '\\')
        ++from;
    return from;
}

// `text` in pieces of `size` bytes.
std::vector<Bytes> piecesOf(const std::string& text, std::size_t size) {
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < text.size(); at += size)
        pieces.push_back(bytesOf(text.substr(at, size)));
    return pieces;
}

TEST(TextMessageJoiner, AMessageHandedOverInPiecesComesOutWholeOnce) {
    const Bytes large = clipboardMessage(WireLimits::clipboardText);
    const Bytes small = WireCodec::encodeChannel(ChannelMessage::Clipboard{"hi"});
    ASSERT_GT(large.size(), 4 * piece);
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        {"two pieces", {large.size() / 2}},
        {"pieces of the smallest size, the last one byte", {piece, 2 * piece, large.size() - 1}},
        // usrsctp's pieces grow with what arrived while the callback ran.
        {"uneven pieces", {piece + 7, 5 * piece + 1, 9 * piece + 2}},
        // The piece after ends an escape, or is one.
        {"cuts right after a backslash",
         {large.size() / 2, backslashAfter(large, large.size() / 2) + 1,
          backslashAfter(large, large.size() / 2 + piece) + 2}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TextMessageJoiner joiner(WireLimits::channelMessage);
        auto pieces = cut(large, each.cuts);
        pieces.push_back(small);
        const HandedOn run = feed(joiner, pieces);
        EXPECT_EQ(run.messages, (std::vector<Bytes>{large, small}));
        EXPECT_TRUE(run.dropped.empty());
        EXPECT_EQ(joiner.waiting(), 0u);
    }
}

TEST(TextMessageJoiner, TextThatIsNoMessageIsLetGoWithoutTakingTheNextMessage) {
    const Bytes message = WireCodec::encodeChannel(ChannelMessage::Clipboard{"next"});
    const Bytes largeNoise(piece, 'x');
    Bytes messageNulNoise = message;
    messageNulNoise.push_back(0);
    messageNulNoise.insert(messageNulNoise.end(), largeNoise.begin(), largeNoise.end());
    const OrvantaError malformed = OrvantaError::malformedMessage();
    const auto tooLarge = [](std::size_t size) {
        return OrvantaError::messageTooLarge(static_cast<std::int64_t>(size));
    };
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        std::vector<Bytes> handedOn;
        std::vector<OrvantaError> dropped;
    };
    const Case cases[] = {
        // Short noise goes on at once, for the decoder to refuse as it always has.
        {"short noise", {bytesOf("not json"), message}, {bytesOf("not json"), message}, {}},
        {"noise the size of a piece", {largeNoise, message}, {message}, {malformed}},
        {"noise in several pieces",
         {largeNoise, largeNoise, bytesOf("x"), message},
         {message},
         {malformed}},
        // The JSON library would stop reading at the NUL and take the message before it.
        {"a message with a NUL and more after it",
         {messageNulNoise, message},
         {message},
         {malformed}},
        {"noise past the limit", {Bytes(4 * piece, 'x')}, {}, {tooLarge(4 * piece)}},
        {"pieces past the limit", {largeNoise, largeNoise, largeNoise}, {}, {tooLarge(3 * piece)}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TextMessageJoiner joiner(3 * piece - 1);
        const HandedOn run = feed(joiner, each.pieces);
        EXPECT_EQ(run.messages, each.handedOn);
        EXPECT_EQ(run.dropped, each.dropped);
        EXPECT_EQ(joiner.waiting(), 0u);
    }
}

// Small pieces of a large text: whatever a piece leaves open (a string, an escape, brackets within
// strings, nesting thousands deep) carries over to the next, and only the close of the outermost
// value makes a message.
TEST(TextMessageJoiner, TheHeldTextIsFollowedAcrossSmallPieces) {
    const std::string deep(20'000, '[');
    const std::string shallow(20'000, ']');
    const std::string tricky = R"(\\\" ] } [ { \u0022 )";
    std::string strings;
    while (strings.size() < 2 * piece)
        strings += tricky;
    const Bytes next = WireCodec::encodeChannel(ChannelMessage::Clipboard{"next"});
    struct Case {
        const char* name;
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {"deep nesting", R"({"type":"ping","t":1,"x":)" + deep + shallow + "}", true},
        {"brackets and quotes escaped within strings",
         R"({"type":"clipboard","text":")" + strings + R"("})", true},
        {"a string as the outermost value", "\"" + strings + "\"", true},
        {"closed, then more than white space", R"({"type":"ping","x":")" + strings + R"("} x)",
         false},
        {"brackets that do not match", R"({"x":)" + deep + std::string(20'000, '}') + "}", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        for (const std::size_t size : {std::size_t{1000}, piece + 1}) {
            SCOPED_TRACE(size);
            // The first piece is as large as the stack hands over before it starts cutting.
            std::vector<Bytes> pieces{bytesOf(each.text.substr(0, piece))};
            for (auto& rest : piecesOf(each.text.substr(piece), size))
                pieces.push_back(std::move(rest));
            pieces.push_back(next);
            TextMessageJoiner joiner(WireLimits::channelMessage);
            const HandedOn run = feed(joiner, pieces);
            if (each.whole) {
                EXPECT_EQ(run.messages, (std::vector<Bytes>{bytesOf(each.text), next}));
                EXPECT_TRUE(run.dropped.empty());
            } else {
                EXPECT_EQ(run.messages, std::vector<Bytes>{next});
                EXPECT_EQ(run.dropped, std::vector<OrvantaError>{OrvantaError::malformedMessage()});
            }
            EXPECT_EQ(joiner.waiting(), 0u);
        }
    }
}

// Only an object is a message: a piece that is some other JSON text on its own carries the held
// text on.
TEST(TextMessageJoiner, APieceThatIsJsonButNoObjectIsNoMessageOfItsOwn) {
    const std::string start = R"({"type":"ping","x":")" + std::string(piece, 'a') + R"(","t":)";
    TextMessageJoiner joiner(WireLimits::channelMessage);
    const HandedOn run = feed(joiner, {bytesOf(start), bytesOf("12345"), bytesOf("}")});
    EXPECT_EQ(run.messages, std::vector<Bytes>{bytesOf(start + "12345}")});
    EXPECT_TRUE(run.dropped.empty());
}

} // namespace
} // namespace orvanta
