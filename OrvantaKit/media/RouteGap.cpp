/*
 * Turns ICE state numbers into events, and events into one of three actions: wait, do nothing or
 * release. A gap opened by a disconnect is closed by whichever comes first: a connect, a loss or
 * its own deadline. The helpers further down share no state with it: they pace retries and pick
 * beats and carriers from flags and elapsed seconds.
 */
#include "OrvantaKit/media/RouteGap.h"

#include "OrvantaKit/support/RetryBackoff.h"

namespace orvanta {

std::optional<RouteGap::Event> RouteGap::event(int iceState) {
    switch (iceState) {
    case 2: // connected
    case 3: // completed
        return Connected{};
    case 4: // failed
    case 6: // closed
        return Lost{};
    case 5: // disconnected
        return Disconnected{};
    default:
        return std::nullopt;
    }
}

RouteGap::Action RouteGap::handle(const Event& event) {
    if (std::holds_alternative<Disconnected>(event)) {
        // A repeated disconnect keeps the gap's number, so the wait already running still matches.
        if (open_)
            return None{};
        ++gaps_;
        open_ = true;
        return Wait{gaps_};
    }
    if (std::holds_alternative<Connected>(event)) {
        open_ = false;
        return None{};
    }
    if (std::holds_alternative<Lost>(event)) {
        open_ = false;
        return Release{};
    }
    const auto& deadline = std::get<Deadline>(event);
    // After disconnect (gap 1), connect, disconnect (gap 2), the deadline for gap 1 finds gaps_ at
    // 2 and must not release.
    if (!open_ || deadline.gap != gaps_)
        return None{};
    open_ = false;
    return Release{};
}

std::optional<std::int64_t> ResumeAttempts::next() {
    // The count before this try sets the delay: the first call passes 0, and the sixth gets none.
    const std::int64_t tried = failures_;
    ++failures_;
    if (failures_ > limit)
        return std::nullopt;
    return RetryBackoff::delay(tried, longestDelay);
}

namespace SessionKeepAlive {

namespace {
// The room beat joins the channel beat once this many seconds have passed.
constexpr double roomAfter = 30.0;
} // namespace

bool isSilent(bool flag, double seconds) {
    return flag && seconds > silenceLimit;
}

bool isLive(bool flag, double seconds) {
    return flag && seconds <= silenceLimit;
}

std::vector<Carrier> carriers(bool flag, double seconds) {
    if (!flag)
        return {Carrier::session};
    if (seconds > sessionCarrierAfter)
        return {Carrier::motion, Carrier::session};
    return {Carrier::motion};
}

std::vector<Beat> beats(bool first, bool second, bool third, double seconds) {
    if (!first || !second)
        return {Beat::signaling};
    if (third && seconds >= roomAfter)
        return {Beat::channel, Beat::room};
    return {Beat::channel};
}

} // namespace SessionKeepAlive

} // namespace orvanta
