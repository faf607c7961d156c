/*
 * Tallies ICE candidates by the type IceLog reads from each line and writes the tally as text.
 */
#include "OrvantaKit/media/CandidateKinds.h"

#include "OrvantaKit/media/IceLog.h"

namespace orvanta {

void CandidateKinds::note(std::string_view candidateLine) {
    // A type met for the first time is inserted at zero, then counted.
    ++counts_[IceLog::candidateType(candidateLine)];
}

std::string CandidateKinds::description() const {
    if (counts_.empty())
        return "none";
    std::string text;
    for (const auto& [type, count] : counts_) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + " " + type;
    }
    return text;
}

} // namespace orvanta
