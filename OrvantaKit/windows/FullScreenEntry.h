#pragma once

namespace orvanta {

// The timing rule for switching a window into or out of full screen. Pure; any thread.
namespace FullScreenEntry {

// Entering full screen sometimes drops a request made while the app is busy; one second is well
// past its animation, so the request is made once more then.
inline constexpr double askAgainAfter = 1.0;
// How long a change of full screen is waited for, in seconds from the first request.
inline constexpr double deadline = 4.0;

// Whether to make the request once more: not reached yet, not asked again yet, and at least
// `askAgainAfter` seconds since the first request.
bool shouldAskAgain(bool reached, bool askedAgain, double elapsed);

} // namespace FullScreenEntry

} // namespace orvanta
