#include "OrvantaHostCore/peer/IceServerUrls.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using IceServerUrls::ForWebrtcbin;

TEST(IceServerUrls, MapsEachUrlToTheFormWebrtcbinTakes) {
    struct Case {
        std::vector<Rendezvous::IceServer> servers;
        ForWebrtcbin expected;
    };
    const Rendezvous::IceServer relay{{"turn:relay.example:3478?transport=udp",
                                       "turns:relay.example:443?transport=tcp",
                                       "turn:relay.example"},
                                      "1700000000:mac",
                                      "pa/ss+wo:rd=="};
    const Case cases[] = {
        {{}, {}},
        {{{{"stun:stun.example:19302"}, {}, {}}}, {"stun://stun.example:19302", {}}},
        {{{{"stun:stun.example", "STUN:second.example:1"}, {}, {}}},
         {"stun://stun.example:3478", {}}},
        {{{{"stun:[2001:db8::1]:3478"}, {}, {}}}, {"stun://[2001:db8::1]:3478", {}}},
        {{relay},
         {std::nullopt,
          {"turn://1700000000%3Amac:pa%2Fss%2Bwo%3Ard%3D%3D@relay.example:3478?transport=udp",
           "turns://1700000000%3Amac:pa%2Fss%2Bwo%3Ard%3D%3D@relay.example:443?transport=tcp",
           "turn://1700000000%3Amac:pa%2Fss%2Bwo%3Ard%3D%3D@relay.example:3478"}}},
        // A relay needs credentials; URLs that can't be read or are not ours are left out.
        {{{{"turn:relay.example"}, "user", {}}}, {}},
        {{{{"stun:", "stun:host:0", "stun:host:65536", "stun:ho st", "stun:host?transport=tcp",
            "turn:host?transport=sctp", "stun:[::1", "http://host", "stuns:host", "host"},
           "u",
           "p"}},
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IceServerUrls::forWebrtcbin(c.servers), c.expected)
            << (c.servers.empty() || c.servers[0].urls.empty() ? "" : c.servers[0].urls[0]);
}

} // namespace
} // namespace orvanta
