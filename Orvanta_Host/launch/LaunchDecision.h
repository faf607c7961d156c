#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace orvanta {

class LaunchAgent;
class RunningCopies;

// The launch's first question, asked before anything is started or shown: may this copy run?
// It gives superseded copies up to 60 s to quit (then stops them), refuses to run beside another
// copy of the same data folder, which it asks to show itself, and, once it may run, points Start
// at Login at this copy where it should. Answers none when this copy runs, otherwise the line to print before
// exiting with status 0. `agent` is null for a copy on a data folder of its own, which never
// touches it. Main thread; the caller keeps both alive until the answer comes.
QCoro::Task<std::optional<std::string>> decideLaunch(LaunchAgent* agent, RunningCopies& copies);

// How long superseded copies have to quit before they are stopped, and how long another copy
// may take to go before this one gives up.
inline constexpr double supersededGrace = 60.0;
inline constexpr double aloneWait = 3.0;

// Switches Start at Login on or off from the menu or the setup window; a failure is one log line.
void setStartAtLogin(LaunchAgent& agent, bool on);

} // namespace orvanta
