#pragma once

#include "OrvantaKit/stats/StatsTable.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Reading the route in use out of a WebRTC statistics report: the selected candidate pair, each
// candidate's description and address class. Pure; any thread (the session peer reads reports on
// WebRTC's thread).
namespace IceRoute {

// The "selectedCandidatePairId" of the first "transport" entry; none when that entry lacks it.
std::optional<std::string> selectedPairID(const StatsTable& table);

// "mDNS name", "IPv6 link-local" / "private" / "public", "IPv4 shared (CGNAT)" / "link-local" /
// "private" / "public", or "?" for none, an empty text or anything else.
std::string addressClass(std::optional<std::string_view> address);

// "type/protocol/address class", plus " " and the network type when the report gives one; "?"
// when `identifier` (null: missing) is not a text naming an entry.
std::string describeCandidate(const StatsValue* identifier, const StatsTable& table);

// The "candidateType" of the entry `identifier` names; none when it names none or has no type.
std::optional<std::string> candidateKind(const StatsValue* identifier, const StatsTable& table);

} // namespace IceRoute

// Names for ICE log lines: connection states by their number, candidate types out of candidate
// lines, and the lines that explain the route in use. Pure; any thread.
namespace IceLog {

// The ICE connection state numbers 0 to 6 ("new" … "closed"); any other number as
// "state <n>".
std::string stateName(int state);

// The word after the first " typ " of a candidate line ("host", "srflx", "prflx", "relay"), or
// "?" when the line has none.
std::string candidateType(std::string_view line);

// The candidate types at the two ends of the route in use.
struct RouteKinds {
    std::string local;
    std::string remote;
    bool operator==(const RouteKinds&) const = default;
};

inline std::optional<std::string> selectedPairID(const StatsTable& table) {
    return IceRoute::selectedPairID(table);
}

inline std::string addressClass(std::optional<std::string_view> address) {
    return IceRoute::addressClass(address);
}

// The "candidateType" of the entry with that identifier, or none.
std::optional<std::string> candidateType(std::string_view identifier, const StatsTable& table);

// "<local candidate> → <remote candidate>" of the selected pair; none without a selected pair.
std::optional<std::string> pairSummary(const StatsTable& table);

// Whether both ends of the selected pair are host candidates; false for any missing link.
bool isHostPair(const StatsTable& table);

// The selected pair's two candidate types, only when both are known.
std::optional<RouteKinds> routeKinds(const StatsTable& table);

// Why there is no direct route: first "the device's candidates: <counts>; host × host pairs: <n>",
// then one line per host × host pair, sorted.
std::vector<std::string> directPairs(const StatsTable& table);

// "<local> → <remote>: <state>, <n> sent, <n> answered" for one "candidate-pair" entry.
std::string pairLine(const StatsEntry& pair, const StatsTable& table);

} // namespace IceLog

} // namespace orvanta
