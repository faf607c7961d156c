#pragma once

#include <optional>
#include <variant>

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

} // namespace orvanta
