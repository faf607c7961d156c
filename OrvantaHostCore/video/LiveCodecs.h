#pragma once

#include <optional>
#include <string>

namespace orvanta {

struct HostEnvironment;

// Binds an environment's codec fields to this machine: the H.265 check (`hevcEncodes`,
// `startHEVCCheck`), the Apple-silicon flag and the H.265 encoder on libx265
// (`makeHEVCEncoder`). The check runs on a queue of its own and paces its re-checks on the
// environment's scheduler; times come from its clock. Main thread, while an environment is built
// (after its clock and scheduler).
namespace LiveCodecs {

// How the H.265 check answers: by the answer measured before on this machine and libx265 (kept
// in the settings, measured when there is none), by measuring at every start, or a fixed answer
// without measuring.
enum class Check { kept, measure, yes, no };

// The "hevcCheck" setting: "yes" and "no" fix the answer (for tests), "measure" measures at every
// start; anything else keeps the measured answer.
Check checkSetting(const std::optional<std::string>& value);

// The settings that keep the measured answer ("yes" or "no") and what it was measured on.
inline constexpr const char* answerKey = "hevcCheckAnswer";
inline constexpr const char* measuredOnKey = "hevcCheckMeasuredOn";

void bind(HostEnvironment& environment, Check check);

} // namespace LiveCodecs
} // namespace orvanta
