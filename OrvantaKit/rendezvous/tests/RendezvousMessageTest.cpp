/*
 * Holds the wire form of the rendezvous messages to hand-written JSON, in both directions, and
 * checks which error each kind of bad input gives. The tests go through `WireCodec`, so the size
 * limit and the parsing are covered along with the field handling.
 */
#include "OrvantaKit/rendezvous/RendezvousMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "OrvantaKit/testing/ErrorOf.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using json::Json;

RendezvousMessage decoded(std::string_view text) {
    return WireCodec::decodeRendezvous(viewOf(text));
}

// Returns the error that decoding throws, so tests can compare its exact value; the second
// argument is the message for text that decodes after all.
OrvantaError failure(std::string_view text) {
    return testing::errorOf([&] { decoded(text); }, "decoded without error: " + std::string(text));
}

TEST(RendezvousMessage, EveryCaseWritesItsKeysAndReadsBack) {
    using M = RendezvousMessage;
    const Rendezvous::IceServer turn{{"turn:turn.example:3478?transport=udp"}, "u", "c"};
    const Rendezvous::IceServer stun{{"stun:stun.example:3478"}, {}, {}};
    struct Case {
        RendezvousMessage message;
        const char* json;
    };
    // Cases with optional parts appear both with and without them, to pin which keys are left out.
    // Bytes are Base64 on the wire: the two bytes 7, 7 become "Bwc=".
    const Case cases[] = {
        {M::Challenge{"n/1"}, R"({"type":"challenge","nonce":"n/1"})"},
        {M::Auth{Bytes{4}, Bytes{1, 2, 3}}, R"({"type":"auth","key":"BA==","sig":"AQID"})"},
        {M::Pair{Bytes{9}}, R"({"type":"pair","token":"CQ=="})"},
        {M::Welcome{true}, R"({"type":"welcome","keepAlive":true})"},
        {M::Welcome{false}, R"({"type":"welcome"})"},
        {M::Bridged{{turn, stun}},
         R"({"type":"bridged","ice":[{"urls":["turn:turn.example:3478?transport=udp"],"username":"u","credential":"c"},{"urls":["stun:stun.example:3478"]}]})"},
        {M::Bridged{}, R"({"type":"bridged"})"},
        {M::Refused{"busy"}, R"({"type":"refused","reason":"busy"})"},
        {M::List{{Bytes{'{', '}'}, Bytes{0x30}}}, R"({"type":"list","body":"e30=","sig":"MA=="})"},
        {M::ListRefused{"older", 41}, R"({"type":"list-refused","reason":"older","highWater":41})"},
        {M::ListRefused{"older", {}}, R"({"type":"list-refused","reason":"older"})"},
        {M::Pairing{Bytes{7, 7}, 1'700'000'600},
         R"({"type":"pairing","token":"Bwc=","until":1700000600})"},
        {M::InUse{false}, R"({"type":"in-use","inUse":false})"},
        {M::Incoming{"s-42"}, R"({"type":"incoming","session":"s-42"})"},
        {M::PairingClosed{}, R"({"type":"pairing-closed"})"},
        {M::Ping{}, R"({"type":"mac-ping"})"},
        {M::Pong{}, R"({"type":"mac-pong"})"},
    };
    for (const auto& c : cases) {
        // Both sides are parsed before comparing, so key order and spacing do not matter.
        EXPECT_EQ(Json::parse(textOf(WireCodec::encodeRendezvous(c.message))), Json::parse(c.json))
            << c.json;
        // Decodes the hand-written text, not the encoder's output; otherwise the same wrong key in
        // writer and reader would go unnoticed.
        EXPECT_EQ(decoded(c.json), c.message) << c.json;
    }
}

TEST(RendezvousMessage, Refusals) {
    const auto malformed = OrvantaError::malformedMessage();
    struct Case {
        const char* json;
        OrvantaError expected;
    };
    // An unknown or wrongly capitalised type name is reported with that name; a missing or
    // mistyped field, bad Base64 and a missing "type" all give the plain malformed error.
    const Case cases[] = {
        // The signaling keep-alive's name is not the room's.
        {R"({"type":"ping"})", OrvantaError::unknownMessage("ping")},
        {R"({"type":"Challenge","nonce":"n"})", OrvantaError::unknownMessage("Challenge")},
        {R"({"type":"in-use"})", malformed},
        {R"({"type":"auth","key":"B@==","sig":"AA=="})", malformed},
        {R"({"type":"welcome","keepAlive":"yes"})", malformed},
        {R"({"type":"bridged","ice":[{"username":"u"}]})", malformed},
        {R"({"type":"bridged","ice":[{"urls":"stun:stun.example"}]})", malformed},
        {R"({"type":"list-refused","highWater":41})", malformed},
        {R"({"nonce":"n"})", malformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.json), c.expected) << c.json;
}

TEST(RendezvousMessage, SizeLimitIsCheckedBeforeParsing) {
    std::string text = R"({"type":"mac-pong"})";
    // Spaces after a JSON value are allowed, so the padded text stays valid and only its length is
    // tested. The message itself has 19 bytes and is filled up to exactly the limit, which must
    // still pass.
    text.append(WireLimits::rendezvousMessage - text.size(), ' ');
    EXPECT_EQ(decoded(text), RendezvousMessage{RendezvousMessage::Pong{}});
    text += ' ';
    // One space more is one byte over the limit of 65,536, and the error reports the actual size.
    EXPECT_EQ(failure(text), OrvantaError::messageTooLarge(65'537));
}

} // namespace
} // namespace orvanta
