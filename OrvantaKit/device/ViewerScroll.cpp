/*
 * Turns scroll events into ordered gesture steps, and separately decides whether a swipe with
 * Option held scrolls or presses a Space command. In the first part a gesture is open while its
 * total is set; recent samples are kept beside it to work out the release velocity. In the second
 * part the gesture's fate is fixed at its beginning and kept until the next one, so later events,
 * momentum included, get a consistent answer.
 */
#include "OrvantaKit/device/ViewerScroll.h"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

bool isFinite(const Vector& v) {
    return std::isfinite(v.dx) && std::isfinite(v.dy);
}

bool isZero(const Vector& v) {
    return v.dx == 0 && v.dy == 0;
}

Vector plus(const Vector& a, const Vector& b) {
    return Vector{a.dx + b.dx, a.dy + b.dy};
}

Vector times(double k, const Vector& v) {
    return Vector{k * v.dx, k * v.dy};
}

} // namespace

WindowScroll::Phase WindowScroll::phase(std::uint64_t bits) {
    // Compares the whole value, so two bits set at once give none, which handle treats as a
    // complete wheel scroll.
    switch (bits) {
    case 1:
        return Phase::began;
    case 4:
        return Phase::changed;
    case 8:
        return Phase::ended;
    case 16:
        return Phase::cancelled;
    case 32:
        return Phase::mayBegin;
    default:
        return Phase::none;
    }
}

// Leaves the start time alone; start sets it again before handle next reads it for a velocity.
void WindowScroll::reset() {
    total.reset();
    recent.clear();
}

std::vector<WindowScroll::Step> WindowScroll::start(double time) {
    total = Vector{};
    began = time;
    return {Began{}};
}

std::vector<WindowScroll::Step> WindowScroll::add(const Event& event) {
    if (!total || isZero(event.delta))
        return {};
    if (!isFinite(event.delta) || !std::isfinite(event.time))
        return {};
    // The sum is checked before anything is stored, so a delta that would overflow the total
    // leaves both the total and the samples as they were.
    const Vector next = plus(*total, event.delta);
    if (!isFinite(next))
        return {};
    total = next;
    recent.push_back(Sample{event.time, event.delta});
    std::erase_if(recent, [&](const Sample& s) { return event.time - s.time > velocityWindow; });
    return {Moved{next}};
}

std::vector<WindowScroll::Step> WindowScroll::handle(const Event& event) {
    if (event.momentum)
        return {};
    std::vector<Step> out;
    const auto append = [&out](std::vector<Step> steps) {
        out.insert(out.end(), steps.begin(), steps.end());
    };
    switch (event.phase) {
    case Phase::none: {
        // An event without a phase is a whole gesture in itself. Three wheel lines become 30
        // points, sent as a beginning, a move and an end with zero velocity, after cancelling any
        // gesture still open.
        const Vector d = event.precise ? event.delta : times(lineHeight, event.delta);
        if (isZero(d) || !isFinite(d))
            return {};
        if (total)
            out.push_back(Cancelled{*total});
        reset();
        append({Began{}, Moved{d}, Ended{d, Vector{}}});
        return out;
    }
    case Phase::mayBegin:
        return {};
    case Phase::began:
        if (total)
            out.push_back(Cancelled{*total});
        reset();
        append(start(event.time));
        append(add(event));
        return out;
    case Phase::changed:
        // A change with no beginning before it opens the gesture itself, so each move follows a
        // Began.
        if (!total)
            append(start(event.time));
        append(add(event));
        return out;
    case Phase::ended: {
        if (!total)
            return {};
        Vector sum;
        for (const auto& sample : recent)
            if (event.time - sample.time <= velocityWindow)
                sum = plus(sum, sample.delta);
        const double elapsed = event.time - began;
        // A gesture younger than the window is divided by its own age: 20 points in 0.05 seconds
        // give 400 points a second. The lower bound avoids dividing by zero when beginning and end
        // share a time.
        const double divisor =
            elapsed < velocityWindow ? std::max(shortestGesture, elapsed) : velocityWindow;
        Vector velocity = times(1 / divisor, sum);
        if (!isFinite(velocity))
            velocity = Vector{};
        out.push_back(Ended{*total, velocity});
        reset();
        return out;
    }
    case Phase::cancelled:
        if (total)
            out.push_back(Cancelled{*total});
        reset();
        return out;
    }
    return out;
}

OptionSwipe::Answer OptionSwipe::travel(Vector travelled, const Vector& delta, bool sign) {
    const Vector next = plus(travelled, times(sign ? 1 : -1, delta));
    const auto command = MacSpaceCommand::swipe(next.dx, next.dy);
    // Until the total amounts to a command the event is swallowed and the total carried on. The
    // first command spends the gesture, so one swipe cannot press twice.
    if (!command) {
        gesture = Travelling{next};
        return Held{};
    }
    gesture = Spent{};
    return Press{*command};
}

OptionSwipe::Answer OptionSwipe::handle(const WindowScroll::Event& event, bool optionHeld,
                                        bool sign) {
    const bool scrolling = std::holds_alternative<Scrolling>(gesture);
    // Momentum follows the gesture it came from, so it is swallowed after a swipe and passed on
    // after a scroll.
    if (event.momentum)
        return scrolling ? Answer(Scroll{}) : Answer(Held{});
    switch (event.phase) {
    case WindowScroll::Phase::none:
        gesture = Scrolling{};
        return Scroll{};
    case WindowScroll::Phase::mayBegin:
    case WindowScroll::Phase::began:
        // Option is read only here; pressing or releasing it mid-gesture changes nothing.
        if (!optionHeld) {
            gesture = Scrolling{};
            return Scroll{};
        }
        return travel(Vector{}, event.delta, sign);
    case WindowScroll::Phase::changed:
        if (scrolling)
            return Scroll{};
        if (const auto* travelling = std::get_if<Travelling>(&gesture))
            return travel(travelling->travel, event.delta, sign);
        return Held{};
    case WindowScroll::Phase::ended:
    case WindowScroll::Phase::cancelled:
        // The state stays Scrolling after the end so that the momentum that follows still answers
        // Scroll.
        if (scrolling)
            return Scroll{};
        gesture = Spent{};
        return Held{};
    }
    return Held{};
}

} // namespace orvanta
