#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvanta {

// Decides, from the ICE connection's ups and downs, when a break in the route has lasted long
// enough that input held down on the Mac must be let go. A value; the session peer keeps one on
// the main thread.
class RouteGap {
public:
    struct Deadline {
        int gap = 0;
        bool operator==(const Deadline&) const = default;
    };
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    struct Connected {
        bool operator==(const Connected&) const = default;
    };
    struct Lost {
        bool operator==(const Lost&) const = default;
    };
    using Event = std::variant<Deadline, Disconnected, Connected, Lost>;

    // Wait the allowance, then feed `Deadline` with this gap's number.
    struct Wait {
        int gap = 0;
        bool operator==(const Wait&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    // Let go of everything held.
    struct Release {
        bool operator==(const Release&) const = default;
    };
    using Action = std::variant<Wait, None, Release>;

    // The event an ICE connection state number stands for, if any.
    static std::optional<Event> event(int iceState);

    Action handle(const Event& event);

    int gaps() const { return gaps_; }
    bool isOpen() const { return open_; }

    bool operator==(const RouteGap&) const = default;

private:
    // Only grows, so a deadline can be matched to the one gap it was set for.
    int gaps_ = 0;
    bool open_ = false;
};

// Paces tries of an operation: no wait before the first, then a doubling delay, and no more
// tries after five. A value; its owner keeps it on one thread. A fresh value allows five again.
class ResumeAttempts {
public:
    static constexpr std::int64_t limit = 5;
    // Bounds the doubling even if the limit grows.
    static constexpr std::int64_t longestDelay = 60;

    // Whole seconds to wait before this try (0, 1, 2, 4, 8); none once the tries are used up.
    std::optional<std::int64_t> next();

    std::int64_t failures() const { return failures_; }

    bool operator==(const ResumeAttempts&) const = default;

private:
    // Keeps counting past the limit.
    std::int64_t failures_ = 0;
};

// Which keep-alive beats to send and on which channels. Pure; any thread.
namespace SessionKeepAlive {

enum class Beat { channel, signaling, room };
enum class Carrier { motion, session };

// How long without a word before a link counts as silent.
inline constexpr double silenceLimit = 10.0;
// After this long, a channel beat goes out on the session channel as well.
inline constexpr double sessionCarrierAfter = 4.5;
inline constexpr double shortStep = 0.1;

// The flag holds and more than `silenceLimit` seconds passed.
bool isSilent(bool flag, double seconds);
// The flag holds and at most `silenceLimit` seconds passed.
bool isLive(bool flag, double seconds);

// `motion` while the flag holds, joined by `session` after `sessionCarrierAfter` seconds;
// `session` alone when the flag does not hold.
std::vector<Carrier> carriers(bool flag, double seconds);

// `channel` when the first two flags hold, else `signaling`; `room` after `channel` when the
// third holds too and 30 seconds or more passed.
std::vector<Beat> beats(bool first, bool second, bool third, double seconds);

} // namespace SessionKeepAlive

} // namespace orvanta
