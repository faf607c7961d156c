/*
 * Follows the links of a WebRTC statistics table to the route in use and turns it into log text. A
 * transport entry names the selected pair, the pair names its local and remote candidates, and
 * each hop is a lookup that gives null when the link is missing. A missing candidate becomes "?"
 * in descriptions, none in optional results and false in the host checks. Addresses go through an
 * ordered rule table, so the text carries their class and not the address itself.
 */
#include "OrvantaKit/media/IceLog.h"

#include "OrvantaKit/media/CandidateKinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>

namespace orvanta {

namespace {

// Gives null alike for a missing identifier, a value that holds no string and a name the table
// lacks, so callers test one pointer. The entry belongs to the table and must not outlive it.
const StatsEntry* entryNamedBy(const StatsValue* identifier, const StatsTable& table) {
    const auto* name = identifier ? std::get_if<std::string>(identifier) : nullptr;
    return name ? table.find(*name) : nullptr;
}

const StatsEntry* selectedPair(const StatsTable& table) {
    const auto id = IceRoute::selectedPairID(table);
    return id ? table.find(*id) : nullptr;
}

// An address as the class rules read it.
struct Address {
    // A view of the caller's text, valid during the addressClass call that builds this; lowered is
    // a copy because it gets changed.
    std::string_view text;
    std::string lowered;
    // Set only when the text reads as exactly four numbers between dots.
    std::optional<std::array<std::int64_t, 4>> numbers;

    bool hasColon() const { return text.find(':') != std::string_view::npos; }
    bool loweredStartsWith(std::initializer_list<std::string_view> prefixes) const {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](std::string_view prefix) { return lowered.starts_with(prefix); });
    }
    bool ipv4(std::int64_t a) const { return numbers && (*numbers)[0] == a; }
    // Both bounds are inclusive. The test of the first number comes first because it also proves
    // that numbers is set before it is dereferenced.
    bool ipv4(std::int64_t a, std::int64_t lowestB, std::int64_t highestB) const {
        return ipv4(a) && (*numbers)[1] >= lowestB && (*numbers)[1] <= highestB;
    }
};

// A decimal integer with an optional sign, and nothing else.
std::optional<std::int64_t> integerOf(std::string_view piece) {
    // std::from_chars takes a minus sign but no plus, so the plus is stripped by hand. Without the
    // second check "+-5" would then pass as -5.
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        if (piece.starts_with('-'))
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The end test refuses trailing characters, as in "12a"; a number too big for 64 bits comes
    // back as an error and is refused too.
    if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

// The numbers among the text's dot-separated pieces; pieces that are not integers are left out,
// and the values are not checked against 0–255.
std::optional<std::array<std::int64_t, 4>> fourNumbers(std::string_view text) {
    std::array<std::int64_t, 4> numbers{};
    std::size_t count = 0;
    // Takes one piece per turn and empties the text after the last. "10..0.0.1" still gives 10, 0,
    // 0, 1, since the empty piece between the two dots is no integer and is skipped.
    while (!text.empty()) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
        const auto number = integerOf(piece);
        if (!number)
            continue;
        // A fifth number means this is no IPv4 address; the check also keeps the write below
        // inside the array.
        if (count == numbers.size())
            return std::nullopt;
        numbers[count++] = *number;
    }
    if (count != numbers.size())
        return std::nullopt;
    return numbers;
}

struct AddressRule {
    const char* addressClass;
    std::function<bool(const Address&)> applies;
};

// The first rule that applies names the class.
const std::vector<AddressRule>& addressRules() {
    static const std::vector<AddressRule> rules = {
        {"mDNS name", [](const Address& a) { return a.text.ends_with(".local"); }},
        {"IPv6 link-local",
         [](const Address& a) {
             return a.hasColon() && a.loweredStartsWith({"fe8", "fe9", "fea", "feb"});
         }},
        {"IPv6 private",
         [](const Address& a) {
             // The colon is required so that a host name that merely begins with "fd" is not taken
             // for IPv6.
             return a.hasColon() && a.loweredStartsWith({"fc", "fd"});
         }},
        {"IPv6 public", [](const Address& a) { return a.hasColon(); }},
        {"IPv4 shared (CGNAT)", [](const Address& a) { return a.ipv4(100, 64, 127); }},
        {"IPv4 link-local", [](const Address& a) { return a.ipv4(169, 254, 254); }},
        {"IPv4 private",
         [](const Address& a) {
             return a.ipv4(10) || a.ipv4(172, 16, 31) || a.ipv4(192, 168, 168);
         }},
        {"IPv4 public", [](const Address& a) { return a.numbers.has_value(); }},
    };
    return rules;
}

std::string textOrUnknown(const StatsEntry& entry, std::string_view key) {
    const auto* text = entry.text(key);
    return text ? *text : "?";
}

std::string valueTextOrUnknown(const StatsEntry& entry, std::string_view key) {
    const auto* value = entry.value(key);
    return value ? statsValueText(*value) : "?";
}

bool isHostCandidate(const StatsValue* identifier, const StatsTable& table) {
    return IceRoute::candidateKind(identifier, table) == "host";
}

} // namespace

namespace IceRoute {

std::optional<std::string> selectedPairID(const StatsTable& table) {
    // Only the first transport in the table's own order is looked at; if it has no selected pair,
    // later ones are not tried.
    const auto transport = std::find_if(table.begin(), table.end(), [](const auto& entry) {
        return entry.second.type == "transport";
    });
    if (transport == table.end())
        return std::nullopt;
    const auto* id = transport->second.text("selectedCandidatePairId");
    if (!id)
        return std::nullopt;
    return *id;
}

std::string addressClass(std::optional<std::string_view> address) {
    if (!address || address->empty())
        return "?";
    Address read{*address, std::string(*address), fourNumbers(*address)};
    // Lets "FE80::1" match the lower-case prefixes. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values.
    std::transform(read.lowered.begin(), read.lowered.end(), read.lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& rule : addressRules()) {
        if (rule.applies(read))
            return rule.addressClass;
    }
    return "?";
}

std::string describeCandidate(const StatsValue* identifier, const StatsTable& table) {
    const auto* candidate = entryNamedBy(identifier, table);
    if (!candidate)
        return "?";
    const auto* address = candidate->text("address");
    // Falls back to the "ip" key when the entry has no text under "address"; with neither, the
    // class reads "?".
    if (!address)
        address = candidate->text("ip");
    std::string description =
        textOrUnknown(*candidate, "candidateType") + "/" + textOrUnknown(*candidate, "protocol") +
        "/" + addressClass(address ? std::optional<std::string_view>(*address) : std::nullopt);
    if (const auto* network = candidate->text("networkType"))
        description += " " + *network;
    return description;
}

std::optional<std::string> candidateKind(const StatsValue* identifier, const StatsTable& table) {
    const auto* candidate = entryNamedBy(identifier, table);
    const auto* kind = candidate ? candidate->text("candidateType") : nullptr;
    if (!kind)
        return std::nullopt;
    return *kind;
}

} // namespace IceRoute

namespace IceLog {

std::string stateName(int state) {
    // The position in this array is the state number, so the order must not change.
    static constexpr std::array<const char*, 7> names{
        "new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    if (state < 0 || state >= static_cast<int>(names.size()))
        return "state " + std::to_string(state);
    return names[static_cast<std::size_t>(state)];
}

std::string candidateType(std::string_view line) {
    static constexpr std::string_view marker = " typ ";
    const auto at = line.find(marker);
    if (at == std::string_view::npos)
        return "?";
    const auto rest = line.substr(at + marker.size());
    // When the type ends the line, find gives npos and substr keeps all the rest; "typ srflx
    // raddr" is cut at the space to "srflx".
    return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<std::string> candidateType(std::string_view identifier, const StatsTable& table) {
    // Wrapped as a string value because the lookup accepts an identifier only in that form.
    const StatsValue id{std::string(identifier)};
    return IceRoute::candidateKind(&id, table);
}

std::optional<std::string> pairSummary(const StatsTable& table) {
    const auto* pair = selectedPair(table);
    if (!pair)
        return std::nullopt;
    return IceRoute::describeCandidate(pair->value("localCandidateId"), table) + " → " +
           IceRoute::describeCandidate(pair->value("remoteCandidateId"), table);
}

bool isHostPair(const StatsTable& table) {
    const auto* pair = selectedPair(table);
    // A candidate of unknown kind is an empty optional, which never equals "host", so missing data
    // counts as not direct.
    return pair && isHostCandidate(pair->value("localCandidateId"), table) &&
           isHostCandidate(pair->value("remoteCandidateId"), table);
}

std::optional<RouteKinds> routeKinds(const StatsTable& table) {
    const auto* pair = selectedPair(table);
    if (!pair)
        return std::nullopt;
    auto local = IceRoute::candidateKind(pair->value("localCandidateId"), table);
    auto remote = IceRoute::candidateKind(pair->value("remoteCandidateId"), table);
    if (!local || !remote)
        return std::nullopt;
    return RouteKinds{std::move(*local), std::move(*remote)};
}

std::vector<std::string> directPairs(const StatsTable& table) {
    CandidateKinds deviceCandidates;
    std::vector<std::string> pairLines;
    for (const auto& [id, entry] : table) {
        // The type gets the same " typ " marker that candidateType searches for in a candidate
        // line.
        if (entry.type == "remote-candidate")
            deviceCandidates.note(" typ " + textOrUnknown(entry, "candidateType"));
        if (entry.type == "candidate-pair" &&
            isHostCandidate(entry.value("localCandidateId"), table) &&
            isHostCandidate(entry.value("remoteCandidateId"), table))
            pairLines.push_back(pairLine(entry, table));
    }
    // Sorted before the heading is put in front, so the heading stays first and the pair lines
    // don't depend on the table's order.
    std::sort(pairLines.begin(), pairLines.end());
    std::vector<std::string> lines{"the device's candidates: " + deviceCandidates.description() +
                                   "; host × host pairs: " + std::to_string(pairLines.size())};
    lines.insert(lines.end(), pairLines.begin(), pairLines.end());
    return lines;
}

std::string pairLine(const StatsEntry& pair, const StatsTable& table) {
    // The two counts go through valueTextOrUnknown because they need not be stored as text, unlike
    // the state.
    return IceRoute::describeCandidate(pair.value("localCandidateId"), table) + " → " +
           IceRoute::describeCandidate(pair.value("remoteCandidateId"), table) + ": " +
           textOrUnknown(pair, "state") + ", " + valueTextOrUnknown(pair, "requestsSent") +
           " sent, " + valueTextOrUnknown(pair, "responsesReceived") + " answered";
}

} // namespace IceLog

} // namespace orvanta
