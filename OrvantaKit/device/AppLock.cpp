/*
 * Decides what stands between the person and the open app, and how long wrong passcodes hold them
 * up. AppLockPolicy::answer returns at the first rule that matches, so the order of its checks is
 * itself the policy. The functions keep no state and work only from the values passed in. A time
 * that cannot be measured becomes an empty optional or counts as no time away, never as a reason
 * to open.
 */
#include "OrvantaKit/device/AppLock.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

AppLockPolicy::Answer AppLockPolicy::answer(const Facts& facts) {
    using A = Answer;
    if (facts.passcode == Passcode::notSet)
        return facts.lockOn ? A{A::SetUpPasscode{}} : A{A::Open{}};
    if (facts.passcode == Passcode::lost)
        return A{A::ResetRequired{}};
    if (!facts.lockOn)
        return A{A::Open{}};
    const bool waiting = facts.passcodeWait > 0;
    // Changed enrolment and a failed Face ID are settled before the time away and before Face ID
    // is offered, so neither a short absence nor another face scan gets round the passcode.
    if (facts.enrolmentChanged)
        return waiting ? A{A::Wait{facts.passcodeWait}}
                       : A{A::Passcode{PasscodeReason::enrolmentChanged}};
    if (facts.faceIDFailed)
        return waiting ? A{A::Wait{facts.passcodeWait}}
                       : A{A::Passcode{PasscodeReason::faceIDFailed}};
    // A time away that is negative (the clock was set back) or no number is no time away: it
    // must never open the app on its own.
    const bool awayKnown = facts.awayFor && std::isfinite(*facts.awayFor) && *facts.awayFor >= 0;
    // The comparison is strict: with 60 allowed, 59 seconds away opens and 60 does not, and with 0
    // allowed no absence is short enough. A running passcode wait also rules this shortcut out.
    if (awayKnown && facts.requireAfter > *facts.awayFor && facts.passcodeWait == 0)
        return A{A::Open{}};
    if (facts.faceIDUsable)
        return A{A::FaceID{facts.iPhonePasscodeAllowed}};
    if (facts.iPhonePasscodeAllowed)
        return A{A::FaceID{true}};
    if (waiting)
        return A{A::Wait{facts.passcodeWait}};
    return A{A::Passcode{PasscodeReason::noFaceID}};
}

AppLockPolicy::StateRead AppLockPolicy::stateRead(std::int32_t status,
                                                  bool protectedDataAvailable) {
    if (status == statusSuccess)
        return StateRead::found;
    // Tested before the not-found status: while protected data is unavailable, even that status
    // means "ask again later", not that there is no state.
    if (status == statusInteractionNotAllowed || !protectedDataAvailable)
        return StateRead::notYet;
    if (status == statusItemNotFound)
        return StateRead::notFound;
    return StateRead::unreadable;
}

double AppLockPolicy::requireAfter(std::optional<double> stored, bool fiveMinutesByDefault) {
    if (!stored)
        return fiveMinutesByDefault ? 300 : 0;
    const bool choice = std::find(requireAfterChoices.begin(), requireAfterChoices.end(),
                                  *stored) != requireAfterChoices.end();
    return choice ? *stored : 0;
}

namespace PasscodeWaits {

json::Json Moment::toJson() const {
    return json::Json{{"boot", boot}, {"uptime", uptime}};
}

Moment Moment::fromJson(const json::Json& object) {
    return Moment{json::requiredDouble(object, "boot"), json::requiredDouble(object, "uptime")};
}

std::optional<double> Moment::elapsed(const Moment& earlier, const Moment& later) {
    // Both tests are negated so that a NaN fails them. Boot times of 1000 and 1004 count as one
    // start, 1000 and 1005 do not.
    if (!(std::abs(later.boot - earlier.boot) < sameBootWithin) ||
        !(later.uptime >= earlier.uptime))
        return std::nullopt;
    const double seconds = later.uptime - earlier.uptime;
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

double wait(std::int64_t failures) {
    if (failures < 5)
        return 0;
    switch (failures) {
    case 5:
        return 60;
    case 6:
        return 300;
    case 7:
        return 900;
    default:
        return 3600;
    }
}

std::optional<double> remaining(std::int64_t failures, const Moment& since, const Moment& now) {
    if (failures < 5)
        return 0;
    const auto elapsed = Moment::elapsed(since, now);
    if (!elapsed)
        return std::nullopt;
    // Six failures ask for 300 seconds; with 120 gone, 180 are left, and after 300 or more the
    // answer stays at 0.
    return std::max(0.0, wait(failures) - *elapsed);
}

} // namespace PasscodeWaits

SavedPasswordRead savedPasswordReadFrom(std::int32_t status) {
    switch (status) {
    case -25308: // interaction not allowed
    case -25291: // not available
        return SavedPasswordRead::notNow;
    case -25293: // authentication failed
    case -128:   // the person cancelled
        return SavedPasswordRead::cancelled;
    default:
        return SavedPasswordRead::gone;
    }
}

PasswordToSave PasswordToSave::make(std::string password, Bytes macKey) {
    return PasswordToSave{std::move(password), std::move(macKey), false};
}

std::optional<std::string> PasswordToSave::passwordFor(ByteView key) const {
    // Both ranges are given with their ends, so a key that is merely the beginning of the other
    // does not match.
    if (!typed || !std::equal(key.begin(), key.end(), macKey.begin(), macKey.end()))
        return std::nullopt;
    return password;
}

} // namespace orvanta
