#pragma once

#include "OrvantaKit/device/ViewerKeyboard.h"
#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

namespace orvanta {

// A viewer window's scroll-wheel and trackpad events turned into gesture steps: a beginning, the
// running total, an end with its release velocity, or a cancel. The local system's momentum is
// dropped: the Mac coasts by itself from the velocity of the end. Times are seconds of one
// monotonic clock, distances points. A value owned by its window.
struct WindowScroll {
    enum class Phase { none, mayBegin, began, changed, ended, cancelled };

    struct Event {
        Phase phase = Phase::none;
        bool momentum = false;
        Vector delta;
        // The delta is in points (a trackpad); otherwise in lines (a classic wheel).
        bool precise = false;
        double time = 0;
    };

    struct Began {
        bool operator==(const Began&) const = default;
    };
    // The total since the gesture began.
    struct Moved {
        Vector total;
        bool operator==(const Moved&) const = default;
    };
    struct Ended {
        Vector total;
        // Points per second.
        Vector velocity;
        bool operator==(const Ended&) const = default;
    };
    struct Cancelled {
        Vector total;
        bool operator==(const Cancelled&) const = default;
    };
    using Step = std::variant<Began, Moved, Ended, Cancelled>;

    struct Sample {
        double time = 0;
        Vector delta;
        bool operator==(const Sample&) const = default;
    };

    // The release velocity is measured over the gesture's last tenth of a second.
    static constexpr double velocityWindow = 0.1;
    // A gesture shorter than one frame at 120 Hz is measured as one frame.
    static constexpr double shortestGesture = 1.0 / 120;
    // Points a classic wheel's line scrolls.
    static constexpr double lineHeight = 10;

    // The phase of the platform's scroll-event phase bits; `none` for any other value.
    static Phase phase(std::uint64_t bits);

    // The gesture under way; none between gestures.
    std::optional<Vector> total;
    double began = 0;
    std::deque<Sample> recent;

    // The steps to send, in order. Nothing that is not a finite number is ever sent: an event
    // whose delta or time is not one adds nothing, and a velocity that would not be one is
    // (0, 0).
    std::vector<Step> handle(const Event& event);

    bool operator==(const WindowScroll&) const = default;

private:
    std::vector<Step> add(const Event& event);
    std::vector<Step> start(double time);
    void reset();
};

// Per gesture, whether a two-finger swipe made while Option is held becomes a Space command
// instead of a scroll. A value owned by its window.
struct OptionSwipe {
    struct Travelling {
        Vector travel;
        bool operator==(const Travelling&) const = default;
    };
    struct Scrolling {
        bool operator==(const Scrolling&) const = default;
    };
    // The gesture pressed its command, or ended: it neither scrolls nor swipes any more.
    struct Spent {
        bool operator==(const Spent&) const = default;
    };
    using Gesture = std::variant<Travelling, Scrolling, Spent>;

    struct Press {
        MacSpaceCommand command;
        bool operator==(const Press&) const = default;
    };
    struct Scroll {
        bool operator==(const Scroll&) const = default;
    };
    // The event is swallowed: neither scrolled nor pressed.
    struct Held {
        bool operator==(const Held&) const = default;
    };
    using Answer = std::variant<Press, Scroll, Held>;

    // Every gesture sets it when it begins; until the first, events scroll.
    Gesture gesture = Scrolling{};

    // `sign` true counts deltas as they come; false negates them.
    Answer handle(const WindowScroll::Event& event, bool optionHeld, bool sign);

    bool operator==(const OptionSwipe&) const = default;

private:
    Answer travel(Vector travelled, const Vector& delta, bool sign);
};

} // namespace orvanta
