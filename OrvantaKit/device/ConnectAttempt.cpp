/*
 * Tracks one connection attempt as a small state machine: note records events and decide reads the
 * record without changing it. Until a route or channel is up, the time limit runs from the Mac's
 * answer; afterwards it runs from pictureClock.
 */
#include "OrvantaKit/device/ConnectAttempt.h"

namespace orvanta {

void ConnectAttempt::note(Event event, double now) {
    switch (event) {
    case Event::iceConnected:
        iceConnected = true;
        // Whichever of route and channel comes up first starts the clock; the second must not
        // extend the wait.
        if (!pictureClock)
            pictureClock = now;
        return;
    case Event::iceFailed:
        if (!iceConnected)
            failedBeforeConnecting = true;
        return;
    case Event::channelOpened:
        channelOpen = true;
        if (!pictureClock)
            pictureClock = now;
        return;
    case Event::macHolding:
        // With a clock started at 100 the limit is 115; a hold noted at 110 moves it to 125, and
        // further holds change nothing.
        if (pictureClock && !reArmed && !shown) {
            pictureClock = now;
            reArmed = true;
        }
        return;
    case Event::pictureShown:
        shown = true;
        return;
    }
}

ConnectAttempt::Decision ConnectAttempt::decide(double now) const {
    if (shown)
        return Done{};
    // An early failure outranks a running picture clock, and no later event clears it.
    if (!pictureClock || failedBeforeConnecting) {
        if (path == Path::room) {
            const double deadline = answeredAt + ConnectionDeadline::answerThroughRoom;
            if (!failedBeforeConnecting && now < deadline)
                return Wait{deadline};
            // Only a first attempt through the room earns a fresh one, so retries cannot go round
            // forever.
            if (isRetry)
                return GiveUp{Failure::noPath};
            return RetryFresh{};
        }
        if (failedBeforeConnecting)
            return ThroughRoom{};
        const double deadline = answeredAt + ConnectionDeadline::answerOnNetwork;
        if (now < deadline)
            return Wait{deadline};
        return ThroughRoom{};
    }
    const double deadline = *pictureClock + pictureWait;
    if (now < deadline)
        return Wait{deadline};
    return GiveUp{Failure::noPicture};
}

namespace ConnectionDeadline {

double answerWait(ConnectAttempt::Path path) {
    return path == ConnectAttempt::Path::room ? answerThroughRoom : answerOnNetwork;
}

double routeWait(bool flag, std::optional<std::string_view> firstType,
                 std::string_view secondType) {
    if (flag)
        return relayedRoute;
    if (!firstType)
        return directRoute;
    if (*firstType == "relay" || secondType == "relay")
        return relayedRoute;
    return directRoute;
}

} // namespace ConnectionDeadline

} // namespace orvanta
