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

// How the H.265 check answers: by measuring this machine, or a fixed answer without measuring.
enum class Check { measure, yes, no };

// The "hevcCheck" setting: "yes" and "no" fix the answer (for tests); anything else measures.
Check checkSetting(const std::optional<std::string>& value);

void bind(HostEnvironment& environment, Check check);

} // namespace LiveCodecs
} // namespace orvanta
