#pragma once

namespace orvanta {

// Keeps the machine from falling asleep while idle, for the rest of the run: a logind
// "idle:sleep" inhibitor, held by keeping its descriptor open. Where logind can't be asked (no
// system bus, no logind) one line says so and the host runs on without it. Main thread; once at
// launch.
namespace IdleSleep {

// Answers the inhibitor's descriptor, -1 when there is none.
int hold();

} // namespace IdleSleep
} // namespace orvanta
