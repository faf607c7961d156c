#include "OrvantaKit/windows/WindowMatch.h"

namespace orvanta::WindowMatch {

std::optional<std::size_t> pick(WindowNumber wanted, const std::vector<Candidate>& candidates,
                                bool numbersKnown) {
    if (numbersKnown) {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].number == wanted)
                return i;
        return std::nullopt;
    }
    // Two windows of the same frame cannot be told apart: moving either might move the wrong one.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!candidates[i].sameFrame)
            continue;
        if (found)
            return std::nullopt;
        found = i;
    }
    return found;
}

} // namespace orvanta::WindowMatch
