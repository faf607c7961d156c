/*
 * Checks how candidate lines, state numbers and WebRTC-style stats tables become short log text.
 * Most route tests build a small table with `report` and follow its links: the transport entry
 * names a pair, the pair names a local and a remote candidate, and each candidate gives its type,
 * protocol and address. Tests then cut or replace one link at a time to see which results fall
 * back to "?" and which to no value.
 */
#include "OrvantaKit/media/IceLog.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvanta {
namespace {

// The marker is matched by case, so "TYP" reads as "?". A marker with nothing after it gives an
// empty type instead, and of two markers the first decides: "typ relay typ host" is a relay.
TEST(IceLog, ReadsTheTypeAfterTheFirstTypMarker) {
    struct Case {
        const char* line;
        const char* type;
    };
    const Case cases[] = {
        {"candidate:1 1 UDP 2015363327 127.0.0.1 4000 typ host", "host"},
        {"candidate:2 1 UDP 1677729535 203.0.113.7 4000 typ srflx raddr 10.0.0.2 rport 4000",
         "srflx"},
        {"candidate:3 1 TCP 1015021823 127.0.0.1 9 typ host tcptype active", "host"},
        {"candidate:4 1 UDP 1 198.51.100.1 3478 typ relay typ host", "relay"},
        {"candidate:5 1 UDP 1 198.51.100.1 3478 TYP relay", "?"},
        {"candidate:6 1 UDP 1 198.51.100.1 3478 typ ", ""},
        {"", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IceLog::candidateType(c.line), c.type) << c.line;
}

TEST(IceLog, NamesConnectionStates) {
    const char* names[] = {"new",    "checking",     "connected", "completed",
                           "failed", "disconnected", "closed"};
    // The array index is the state number, so the order of the names matters: 4 is "failed" and 5
    // "disconnected". Numbers on either side of the range are printed as they are.
    for (int state = 0; state < 7; ++state)
        EXPECT_EQ(IceLog::stateName(state), names[state]);
    EXPECT_EQ(IceLog::stateName(7), "state 7");
    EXPECT_EQ(IceLog::stateName(-1), "state -1");
}

TEST(IceRoute, ClassifiesAddresses) {
    struct Case {
        std::optional<std::string_view> address;
        const char* addressClass;
    };
    // Many rows sit on either side of a range's edge: 100.64 and 100.127 are shared while 100.63
    // and 100.128 are public, and 172.16 to 172.31 are private while 172.15 and 172.32 are not.
    // What fits no special range counts as public, even loopback and 300.1.1.1. The ".local"
    // ending decides before the IPv6 prefix does, as "fe80.local" shows.
    const Case cases[] = {
        {std::nullopt, "?"},
        {"", "?"},
        {"b3a2c1d0-1111-2222-3333-444455556666.local", "mDNS name"},
        {"FE80::1", "IPv6 link-local"},
        {"feb0::1", "IPv6 link-local"},
        {"fec0::1", "IPv6 public"},
        {"fd12::1", "IPv6 private"},
        {"FC00::1", "IPv6 private"},
        {"2001:db8::1", "IPv6 public"},
        {"::1", "IPv6 public"},
        {"fe80.local", "mDNS name"},
        {"100.64.0.1", "IPv4 shared (CGNAT)"},
        {"100.127.255.255", "IPv4 shared (CGNAT)"},
        {"100.63.0.1", "IPv4 public"},
        {"100.128.0.1", "IPv4 public"},
        {"169.254.1.1", "IPv4 link-local"},
        {"169.253.1.1", "IPv4 public"},
        {"10.0.0.1", "IPv4 private"},
        {"172.15.0.1", "IPv4 public"},
        {"172.16.0.1", "IPv4 private"},
        {"172.31.0.1", "IPv4 private"},
        {"172.32.0.1", "IPv4 public"},
        {"192.168.1.1", "IPv4 private"},
        {"192.169.1.1", "IPv4 public"},
        {"127.0.0.1", "IPv4 public"},
        {"300.1.1.1", "IPv4 public"},
        // Empty pieces are dropped, pieces that are not numbers left out, signs allowed.
        {"10..0.0.1", "IPv4 private"},
        {"host.10.0.0.1", "IPv4 private"},
        {"+10.0.0.-1", "IPv4 private"},
        {"10.0.0", "?"},
        {"10.0.0.x", "?"},
        {"10.0.0.+-1", "?"},
        {"1.2.3.4.5", "?"},
        {"10.0.0.1e0", "?"},
        {"example", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IceRoute::addressClass(c.address), c.addressClass)
            << (c.address ? *c.address : "none");
}

StatsValue text(const char* value) {
    return std::string(value);
}

StatsEntry candidate(const char* entryType, const char* type, const char* address) {
    return {entryType,
            {{"candidateType", text(type)}, {"protocol", text("udp")}, {"address", text(address)}}};
}

// The counts are fixed, so a line made from such a pair ends in "4 sent, 3 answered"; tests vary
// just the links and the state.
StatsEntry pair(const char* local, const char* remote, const char* state = "succeeded") {
    return {"candidate-pair",
            {{"localCandidateId", text(local)},
             {"remoteCandidateId", text(remote)},
             {"state", text(state)},
             {"requestsSent", std::int64_t{4}},
             {"responsesReceived", std::int64_t{3}}}};
}

// Two host candidates on each side and a relay at the device's end; the route in use is `selected`.
StatsTable report(const char* selected) {
    // With "P13" selected, the path runs from T1 to P13 and on to L1 and R3, a host at this end
    // and a relay at the other. The ids are plain text, so a test can name one that has no entry.
    return {
        {"L1", candidate("local-candidate", "host", "127.0.0.1")},
        {"L2", candidate("local-candidate", "host", "fd12::1")},
        {"R1", candidate("remote-candidate", "host", "192.168.1.20")},
        {"R2", candidate("remote-candidate", "host", "device.local")},
        {"R3", candidate("remote-candidate", "relay", "198.51.100.9")},
        {"P11", pair("L1", "R1")},
        {"P22", pair("L2", "R2", "failed")},
        {"P13", pair("L1", "R3")},
        {"T1", {"transport", {{"selectedCandidatePairId", text(selected)}}}},
    };
}

TEST(IceLog, ReadsTheSelectedRoute) {
    const auto direct = report("P11");
    EXPECT_EQ(IceLog::selectedPairID(direct), "P11");
    EXPECT_EQ(IceLog::pairSummary(direct), "host/udp/IPv4 public → host/udp/IPv4 private");
    EXPECT_TRUE(IceLog::isHostPair(direct));
    EXPECT_EQ(IceLog::routeKinds(direct), (IceLog::RouteKinds{"host", "host"}));

    const auto relayed = report("P13");
    EXPECT_EQ(IceLog::pairSummary(relayed), "host/udp/IPv4 public → relay/udp/IPv4 public");
    // One relayed end is enough to make the route not a host pair.
    EXPECT_FALSE(IceLog::isHostPair(relayed));
    EXPECT_EQ(IceLog::routeKinds(relayed), (IceLog::RouteKinds{"host", "relay"}));
}

TEST(IceLog, WithoutASelectedPairThereIsNoRoute) {
    // Four ways to lose the route: no transport entry, a selected id that is a number instead of
    // text, a first transport entry without an id, and an id that names no pair.
    StatsTable noTransport{{"P11", pair("L1", "R1")}};
    auto noSelection = report("P11");
    noSelection.set("T1", {"transport", {{"selectedCandidatePairId", std::int64_t{11}}}});
    // Only the first transport entry counts.
    auto laterTransport = report("P11");
    // T0 is set last yet is the one that counts, so order of insertion does not decide which
    // transport is first.
    laterTransport.set("T0", {"transport", {}});
    auto unknownPair = report("P99");
    for (const auto* table : {&noTransport, &noSelection, &laterTransport, &unknownPair}) {
        EXPECT_EQ(IceLog::pairSummary(*table), std::nullopt);
        EXPECT_FALSE(IceLog::isHostPair(*table));
        EXPECT_EQ(IceLog::routeKinds(*table), std::nullopt);
    }
    EXPECT_EQ(IceRoute::selectedPairID(noTransport), std::nullopt);
    EXPECT_EQ(IceRoute::selectedPairID(laterTransport), std::nullopt);
    // The id is handed back without a check that its pair exists; the functions above do that
    // lookup and give no value.
    EXPECT_EQ(IceRoute::selectedPairID(unknownPair), "P99");
}

TEST(IceLog, AMissingLinkLeavesItsSideUnknown) {
    auto table = report("P11");
    // Replaces the whole pair, so the remote link is gone while the local one still resolves.
    table.set("P11", {"candidate-pair", {{"localCandidateId", text("L1")}}});
    EXPECT_EQ(IceLog::pairSummary(table), "host/udp/IPv4 public → ?");
    EXPECT_FALSE(IceLog::isHostPair(table));
    EXPECT_EQ(IceLog::routeKinds(table), std::nullopt);

    table.set("P11", pair("L1", "R1"));
    table.set("R1", {"remote-candidate", {{"protocol", text("udp")}}});
    // A candidate that exists but lacks fields shows "?" for each of them, unlike a broken link,
    // which turns the whole side into a single "?".
    EXPECT_EQ(IceLog::pairSummary(table), "host/udp/IPv4 public → ?/udp/?");
    // Both types must be known; a known "host" at one end does not give half an answer.
    EXPECT_EQ(IceLog::routeKinds(table), std::nullopt);
    EXPECT_EQ(IceLog::candidateType("L1", table), "host");
    EXPECT_EQ(IceLog::candidateType("R1", table), std::nullopt);
    EXPECT_EQ(IceLog::candidateType("R9", table), std::nullopt);
}

TEST(IceRoute, DescribesACandidate) {
    // A has no "address", so its "ip" is used. B has both and "address" wins: the result is
    // link-local, not the private class of 10.0.0.1. The network type is added just where the
    // entry has one.
    StatsTable table{
        {"A",
         {"local-candidate",
          {{"candidateType", text("srflx")},
           {"protocol", text("tcp")},
           {"ip", text("203.0.113.4")},
           {"networkType", text("wifi")}}}},
        {"B", {"remote-candidate", {{"address", text("fe80::2")}, {"ip", text("10.0.0.1")}}}},
    };
    const StatsValue a = text("A"), b = text("B"), missing = text("C"), number = std::int64_t{1};
    EXPECT_EQ(IceRoute::describeCandidate(&a, table), "srflx/tcp/IPv4 public wifi");
    EXPECT_EQ(IceRoute::describeCandidate(&b, table), "?/?/IPv6 link-local");
    // An id without an entry, a value that is not text and a null pointer all end in the same "?".
    EXPECT_EQ(IceRoute::describeCandidate(&missing, table), "?");
    EXPECT_EQ(IceRoute::describeCandidate(&number, table), "?");
    EXPECT_EQ(IceRoute::describeCandidate(nullptr, table), "?");
    EXPECT_EQ(IceRoute::candidateKind(&a, table), "srflx");
    EXPECT_EQ(IceRoute::candidateKind(&b, table), std::nullopt);
}

TEST(IceLog, ExplainsTheDirectPairs) {
    auto table = report("P13");
    // A pair with a link that names nothing is left out.
    table.set("P19", pair("L1", "R9"));
    // P11 and P22 are the two host pairs, and the failed one is listed too. P13 ends at a relay
    // and P19 at an id without an entry, so neither counts. That P13 is the selected route makes
    // no difference here.
    EXPECT_EQ(IceLog::directPairs(table),
              (std::vector<std::string>{
                  "the device's candidates: 2 host, 1 relay; host × host pairs: 2",
                  "host/udp/IPv4 public → host/udp/IPv4 private: succeeded, 4 sent, 3 answered",
                  "host/udp/IPv6 private → host/udp/mDNS name: failed, 4 sent, 3 answered"}));

    // R1 has no type and is counted under "?". P13's links lead nowhere in this table, so no pair
    // is left to list.
    const StatsTable none{{"R1", {"remote-candidate", {}}}, {"P13", pair("L1", "R3")}};
    EXPECT_EQ(IceLog::directPairs(none),
              std::vector<std::string>{"the device's candidates: 1 ?; host × host pairs: 0"});
}

TEST(IceLog, APairLineShowsWhatTheChecksDid) {
    const auto table = report("P11");
    // Each missing field becomes its own "?", and a count stored as a fraction is printed as one.
    const StatsEntry bare{"candidate-pair", {{"requestsSent", 2.5}}};
    EXPECT_EQ(IceLog::pairLine(bare, table), "? → ?: ?, 2.5 sent, ? answered");
    EXPECT_EQ(IceLog::pairLine(pair("L2", "R3", "in-progress"), table),
              "host/udp/IPv6 private → relay/udp/IPv4 public: in-progress, 4 sent, 3 answered");
}

} // namespace
} // namespace orvanta
