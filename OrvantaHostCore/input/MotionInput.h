#pragma once

#include "OrvantaHostCore/input/ScrollSynth.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvanta {

struct ChannelMessage;
class CursorMirror;

// One session's trackpad scrolling on the Mac: feeds the device's scroll messages to the synth,
// posts its steps, and runs the momentum coast at 120 Hz on measured time. The server keeps at
// most one, made when the session's peer is, with its cursor mirror. Main thread; its timer holds
// it weakly.
class MotionInput : public std::enable_shared_from_this<MotionInput> {
public:
    // The coast's pace: the rate the Mac's own displays refresh at, at their fastest.
    static constexpr double coastTick = 1.0 / 120;

    // `screen` gives the device's display in points, none before it has a size.
    static std::shared_ptr<MotionInput>
    make(std::function<void(ScrollEvent)> post,
         std::function<std::optional<std::pair<double, double>>()> screen,
         std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler);
    MotionInput(const MotionInput&) = delete;
    MotionInput& operator=(const MotionInput&) = delete;
    ~MotionInput();

    // A "scroll-phase" or "scroll-motion" message; others are not this object's.
    void handle(const ChannelMessage& message);
    // Ends any gesture and coast with their closing events and stops the coast.
    void stop();

    std::shared_ptr<CursorMirror> cursor;
    ScrollSynth synth;
    // The highest pointer-motion sequence number passed on.
    std::int64_t pointerSeq = -1;

private:
    MotionInput(std::function<void(ScrollEvent)> post,
                std::function<std::optional<std::pair<double, double>>()> screen,
                std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler);
    void postAll(const std::vector<ScrollEvent>& events);
    void startCoast();
    void coastTickNow();

    std::function<void(ScrollEvent)> post_;
    std::function<std::optional<std::pair<double, double>>()> screen_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;
    std::optional<Timer> timer_;
    double lastTick_ = 0;
};

} // namespace orvanta
