#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvanta {

// The device app's own lock: from the facts of the moment, what opening the app shows (Face ID,
// the passcode, a wait, the app, the passcode setup or a reset), how a read of the lock's stored
// state is judged, and how long the app may be away. No passcode is part of these rules. Pure;
// any thread.
struct AppLockPolicy {
    enum class Passcode { notSet, set, lost };
    enum class PasscodeReason { noFaceID, enrolmentChanged, faceIDFailed };
    enum class StateRead { found, notFound, notYet, unreadable };

    struct Facts {
        bool lockOn = false;
        Passcode passcode = Passcode::notSet;
        bool faceIDUsable = false;
        bool enrolmentChanged = false;
        bool faceIDFailed = false;
        // The person allows the device's own passcode in place of Face ID.
        bool iPhonePasscodeAllowed = false;
        // Seconds still to wait before the next passcode attempt; 0 when none.
        double passcodeWait = 0;
        // How long the app was away; none when unknown. A negative time (the clock was set back)
        // or one that is no finite number counts as unknown.
        std::optional<double> awayFor;
        // How long the app may be away before the lock is required.
        double requireAfter = 0;

        bool operator==(const Facts&) const = default;
    };

    struct Answer {
        struct FaceID {
            // The device's passcode may stand in.
            bool passcodeAllowed = false;
            bool operator==(const FaceID&) const = default;
        };
        struct Passcode {
            PasscodeReason reason = PasscodeReason::noFaceID;
            bool operator==(const Passcode&) const = default;
        };
        struct Wait {
            double seconds = 0;
            bool operator==(const Wait&) const = default;
        };
        struct Open {
            bool operator==(const Open&) const = default;
        };
        struct SetUpPasscode {
            bool operator==(const SetUpPasscode&) const = default;
        };
        struct ResetRequired {
            bool operator==(const ResetRequired&) const = default;
        };
        using Value = std::variant<FaceID, Passcode, Wait, Open, SetUpPasscode, ResetRequired>;

        Value value;
        bool operator==(const Answer&) const = default;
    };

    // The keychain's statuses these rules tell apart.
    static constexpr std::int32_t statusSuccess = 0;
    static constexpr std::int32_t statusItemNotFound = -25300;
    static constexpr std::int32_t statusInteractionNotAllowed = -25308;

    // The choices of how long the app may be away, in seconds.
    static constexpr std::array<double, 4> requireAfterChoices = {0, 60, 300, 900};

    static Answer answer(const Facts& facts);
    static StateRead stateRead(std::int32_t status, bool protectedDataAvailable);
    // A stored choice when it is one of the four; the default when nothing is stored; 0 otherwise.
    static double requireAfter(std::optional<double> stored, bool fiveMinutesByDefault);
};

// The growing waits after wrong passcodes, on a clock that survives the app being closed but
// notices a restart of the device. An unknown wait stays unknown: it never reads as 0.
namespace PasscodeWaits {

// A reading of the device's clocks: when it last started (wall-clock seconds) and the seconds
// since.
struct Moment {
    double boot = 0;
    double uptime = 0;

    // {"boot", "uptime"}; reading needs both.
    json::Json toJson() const;
    static Moment fromJson(const json::Json& object);
    // The seconds between two moments of one start of the device; none across a restart, for
    // moments out of order, or when the clocks give no finite answer.
    static std::optional<double> elapsed(const Moment& earlier, const Moment& later);

    bool operator==(const Moment&) const = default;
};

// Start times this close count as one start: the wall clock is read twice to derive them.
inline constexpr double sameBootWithin = 5;

// Seconds to wait after this many failures: none for up to four, then a minute, five minutes, a
// quarter of an hour, and an hour from the eighth on.
double wait(std::int64_t failures);
// What is left of the wait; none when the time since the last failure is unknown.
std::optional<double> remaining(std::int64_t failures, const Moment& since, const Moment& now);

} // namespace PasscodeWaits

// How a failed read of a saved Mac password is reported.
enum class SavedPasswordRead { cancelled, notNow, gone };

// The report for a keychain status of a failed read.
SavedPasswordRead savedPasswordReadFrom(std::int32_t status);

// A Mac's login password the person may save for unlocking that Mac: offered only once it was
// typed, and only for the Mac it was typed for. A value; any thread.
struct PasswordToSave {
    std::string password;
    Bytes macKey;
    bool typed = false;

    static PasswordToSave make(std::string password, Bytes macKey);
    void markTyped() { typed = true; }
    // The password, only when typed and the key is the same Mac's, byte for byte.
    std::optional<std::string> passwordFor(ByteView macKey) const;

    bool operator==(const PasswordToSave&) const = default;
};

} // namespace orvanta
