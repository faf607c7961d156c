#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvanta {

// Counts ICE candidates by type for the gathering log line. A value; its owner (the session
// peer) keeps it on the main thread.
class CandidateKinds {
public:
    // Counts one candidate under the type its line names ("?" when it names none).
    void note(std::string_view candidateLine);

    // "none", or the counts by type in ascending order of the type: "2 host, 1 srflx".
    std::string description() const;

    const std::map<std::string, int>& counts() const { return counts_; }

    bool operator==(const CandidateKinds&) const = default;

private:
    // Ordered by type text, which is the order the description lists them in.
    std::map<std::string, int> counts_;
};

} // namespace orvanta
