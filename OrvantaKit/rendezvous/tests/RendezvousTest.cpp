/*
 * Checks the rendezvous helpers against fixed digests, the filtering of ICE server lists, and the
 * JSON of the presence records. The URLs are built from the configured relay domain, so the tests
 * hold for whatever domain the build sets. Many filter tests expect the default STUN server, which
 * is how `cleanIceServers` shows that it kept nothing.
 */
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using json::Json;
using Rendezvous::IceServer;

// The strings below are built from this one, so it must stay first: globals in one source file are
// initialised in the order they are written.
const std::string domain(Rendezvous::relayDomain());
const std::string stun = "stun:stun." + domain + ":3478";
const std::string turnUdp = "turn:turn." + domain + ":3478?transport=udp";
const std::string turnTcp = "turn:turn." + domain + ":3478?transport=tcp";
const std::string turn80 = "turn:turn." + domain + ":80?transport=tcp";
const std::string turnsTls = "turns:turn." + domain + ":443?transport=tcp";

std::vector<IceServer> defaults() {
    return {IceServer{{stun}, {}, {}}};
}

TEST(Rendezvous, RoomIsTheHexDigestOfTheKey) {
    // 65 bytes, 0x04 and then 1 to 64, the length of an X9.63 key. The room name is only a hash,
    // so the bytes need not be a real point on the curve.
    Bytes key{0x04};
    for (std::uint8_t b = 1; b <= 64; ++b)
        key.push_back(b);
    EXPECT_EQ(Rendezvous::room(key),
              "0ed3a6ab957ff6f59a9630a473d31a7d04fcb46548b89016196980c7e96584f6");
}

TEST(Rendezvous, PairingTokenIsHkdfOfTheSecretWithTheLabel) {
    Bytes secret;
    for (std::uint8_t b = 0; b < 16; ++b)
        secret.push_back(b);
    const Bytes token = Rendezvous::pairingToken(secret);
    // Checked first so that a wrong length stops the test before the digits are compared; 32 bytes
    // give the 64 hex digits below.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(digestPrefixHex(token),
              "68d30743f02960e43574ad0ab8498c3107a50ce5fefe69a31a99bac35fd2d6bc");
}

TEST(Rendezvous, DefaultServerIsTheProvidersStunServer) {
    EXPECT_EQ(Rendezvous::defaultIceServers(), defaults());
    // An empty list takes the same fallback as a list whose servers were all refused.
    EXPECT_EQ(Rendezvous::cleanIceServers({}), defaults());
}

TEST(Rendezvous, CleaningKeepsOnlyThePreferredTurnUrlsWhenOffered) {
    // All five URLs have the right shape. Because UDP on 3478 and TLS on 443 are among them, the
    // TCP URLs on 3478 and 80 go, while the STUN URL stays.
    const IceServer offered{{stun, turnUdp, turnTcp, turn80, turnsTls}, "user", "secret"};
    EXPECT_EQ(Rendezvous::cleanIceServers({offered}),
              (std::vector<IceServer>{{{stun, turnUdp, turnsTls}, "user", "secret"}}));

    // Without a preferred one, another TURN URL of the provider is better than none.
    const IceServer odd{{turn80}, "user", "secret"};
    EXPECT_EQ(Rendezvous::cleanIceServers({odd}), (std::vector<IceServer>{odd}));

    // Servers keep their order and their own credentials.
    const IceServer first{{turnsTls}, "a", "1"};
    const IceServer second{{stun}, {}, {}};
    // The second server has no TURN URL at all and is still kept: the preference is applied within
    // a server, not across the list.
    EXPECT_EQ(Rendezvous::cleanIceServers({first, second}),
              (std::vector<IceServer>{first, second}));
}

TEST(Rendezvous, CleaningChecksTheWholeUrlShape) {
    // The port and the transport are optional, each on its own, and the "turn." host may follow
    // the "stun:" scheme.
    const std::string accepted[] = {
        "stun:stun." + domain,
        "stun:turn." + domain + ":19302",
        "stun:stun." + domain + "?transport=udp",
    };
    for (const auto& url : accepted)
        EXPECT_EQ(Rendezvous::cleanIceServers({{{url}, {}, {}}}),
                  (std::vector<IceServer>{{{url}, {}, {}}}))
            << url;

    // Each entry breaks one part of the shape: the domain, the host label, the port, the query,
    // the letter case or the scheme. Several begin with a valid URL and fail only through what
    // follows, such as "&x=1" after the transport.
    const std::string refused[] = {
        "stun:stun.elsewhere.example:3478",
        "stun:stun." + domain + ".elsewhere.example",
        "stun:relay." + domain,
        "stun:stun." + domain + ":3478/path",
        "stun:stun." + domain + ":",
        "stun:stun." + domain + ":34a8",
        "turn:turn." + domain + ":3478?transport=sctp",
        "turn:turn." + domain + ":3478?transport=udp&x=1",
        "STUN:stun." + domain,
        "stun:STUN." + domain,
        "stuns:stun." + domain,
        "stun://stun." + domain,
        " stun:stun." + domain,
        "",
    };
    // The login given here must vanish too: the default server has neither user name nor
    // credential.
    for (const auto& url : refused)
        EXPECT_EQ(Rendezvous::cleanIceServers({{{url}, "u", "c"}}), defaults()) << url;
}

TEST(Rendezvous, CleaningLooksAtEightServersAndSixteenUrlsEach) {
    // Eight refused servers use up all the places looked at, so the good ones at positions nine
    // and ten are never reached.
    std::vector<IceServer> ten(8, IceServer{{"stun:elsewhere.example"}, {}, {}});
    ten.push_back({{turnUdp}, "u", "c"});
    ten.push_back({{stun}, {}, {}});
    EXPECT_EQ(Rendezvous::cleanIceServers(ten), defaults());

    // The same for URLs: sixteen refused ones come first, and the usable ones after them do not
    // count.
    IceServer late{std::vector<std::string>(16, "stun:elsewhere.example"), {}, {}};
    late.urls.insert(late.urls.end(), {stun, turnUdp, turnsTls, turn80});
    EXPECT_EQ(Rendezvous::cleanIceServers({late}), defaults());

    // The other side of the limit: with fifteen refused URLs in front, the sixteenth is still
    // looked at and kept.
    IceServer sixteenth{std::vector<std::string>(15, "stun:elsewhere.example"), {}, {}};
    sixteenth.urls.push_back(stun);
    EXPECT_EQ(Rendezvous::cleanIceServers({sixteenth}), (std::vector<IceServer>{{{stun}, {}, {}}}));
}

TEST(Rendezvous, PresenceRecords) {
    const auto presence = [](std::string_view text) {
        return WireCodec::decode<Rendezvous::Presence>(viewOf(text), WireLimits::rendezvousMessage);
    };
    // An unknown key such as "seen" is ignored, while a missing required one throws.
    EXPECT_EQ(presence(R"({"online":true,"inUse":false,"seen":3})"),
              (Rendezvous::Presence{true, false}));
    EXPECT_THROW(presence(R"({"online":true})"), OrvantaError);
    EXPECT_EQ(presence(R"({"online":true,"inUse":true,"coveredUntil":812.5})"),
              (Rendezvous::Presence{true, true, 812.5}));
    // Null reads like an absent value, but a string in its place is an error.
    EXPECT_EQ(presence(R"({"online":true,"inUse":true,"coveredUntil":null})"),
              (Rendezvous::Presence{true, true}));
    EXPECT_THROW(presence(R"({"online":true,"inUse":true,"coveredUntil":"soon"})"), OrvantaError);
    // A number no double holds is no number to read.
    EXPECT_THROW(presence(R"({"online":true,"inUse":true,"coveredUntil":-1e999})"), OrvantaError);
    // Compares the exact text, so this also pins the sorted keys and the 3.0 that shows the value
    // is written as a double.
    EXPECT_EQ(textOf(WireCodec::encode(Rendezvous::Presence{true, false, 3})),
              R"({"coveredUntil":3.0,"inUse":false,"online":true})");
    // Infinity is left out and the rest of the record is still written.
    EXPECT_EQ(textOf(WireCodec::encode(
                  Rendezvous::Presence{true, false, std::numeric_limits<double>::infinity()})),
              R"({"inUse":false,"online":true})");

    const Rendezvous::PresenceRequest request{"ab12", Bytes{4, 5}, 28'333'333, Bytes{6}};
    // Fixes the key names and the Base64 form, where the bytes 4, 5 become "BAU="; the same object
    // is then decoded back into the request.
    const Json expected =
        Json::parse(R"({"room":"ab12","key":"BAU=","minute":28333333,"sig":"Bg=="})");
    EXPECT_EQ(Json::parse(textOf(WireCodec::encode(request))), expected);
    EXPECT_EQ(WireCodec::decode<Rendezvous::PresenceRequest>(viewOf(expected.dump()),
                                                             WireLimits::rendezvousMessage),
              request);
    // A request without "sig" must fail on reading and not arrive with an empty signature.
    EXPECT_THROW(
        WireCodec::decode<Rendezvous::PresenceRequest>(
            viewOf(R"({"room":"ab12","key":"BAU=","minute":1})"), WireLimits::rendezvousMessage),
        OrvantaError);
}

} // namespace
} // namespace orvanta
