#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace orvanta {

// Which of an app's accessibility windows is a given window server window. Pure; any thread.
namespace WindowMatch {

struct Candidate {
    std::optional<WindowNumber> number; // when the system numbers accessibility windows
    bool sameFrame = false;             // its frame is the wanted window's, within 2 points
    bool operator==(const Candidate&) const = default;
};

// With numbers known, the first candidate of the wanted number (frames are not looked at);
// without, the one candidate of the same frame, none when several share it.
std::optional<std::size_t> pick(WindowNumber wanted, const std::vector<Candidate>& candidates,
                                bool numbersKnown);

} // namespace WindowMatch

} // namespace orvanta
