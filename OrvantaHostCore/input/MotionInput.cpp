/*
 * Feeds scroll messages to the synth and posts the events it returns, in order, through one
 * callback. When a gesture's end leaves a coast, a repeating timer steps it by measured time until
 * a tick finds no coast left.
 */
#include "OrvantaHostCore/input/MotionInput.h"

#include "OrvantaHostCore/input/CursorMirror.h"
#include "OrvantaKit/wire/ChannelMessage.h"

namespace orvanta {

std::shared_ptr<MotionInput>
MotionInput::make(std::function<void(ScrollEvent)> post,
                  std::function<std::optional<std::pair<double, double>>()> screen,
                  std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<MotionInput>(new MotionInput(std::move(post), std::move(screen),
                                                        std::move(clock), std::move(scheduler)));
}

MotionInput::MotionInput(std::function<void(ScrollEvent)> post,
                         std::function<std::optional<std::pair<double, double>>()> screen,
                         std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler)
    : post_(std::move(post)), screen_(std::move(screen)), clock_(std::move(clock)),
      scheduler_(std::move(scheduler)) {}

MotionInput::~MotionInput() {
    if (timer_)
        timer_->cancel();
}

void MotionInput::postAll(const std::vector<ScrollEvent>& events) {
    for (const auto& event : events)
        post_(event);
}

void MotionInput::handle(const ChannelMessage& message) {
    const auto size = screen_();
    // Totals are fractions of the screen, so without a size the message is dropped and no state
    // moves.
    if (!size)
        return;
    const auto [w, h] = *size;
    std::vector<ScrollEvent> events;
    if (const auto* motion = message.as<ChannelMessage::ScrollMotion>()) {
        // Motion may arrive before its gesture's opening phase, so it can open the gesture itself.
        // begin refuses old gestures, and the next test then drops their motion.
        if (!synth.current || *synth.current != motion->gesture)
            events = synth.begin(motion->gesture);
        // After sequence 7, a late 6 or a repeated 7 is ignored. Totals are cumulative, so the
        // next motion makes up for a lost one.
        if (synth.current == motion->gesture && motion->seq > synth.seq) {
            synth.seq = motion->seq;
            const auto moved = synth.motion(motion->totalX, motion->totalY, w, h);
            events.insert(events.end(), moved.begin(), moved.end());
        }
    } else if (const auto* phase = message.as<ChannelMessage::ScrollPhase>()) {
        events = synth.phase(*phase, w, h);
    } else {
        return;
    }
    postAll(events);
    // A timer left from a coast that was cut short is reused, never doubled.
    if (synth.coast && !timer_)
        startCoast();
}

void MotionInput::startCoast() {
    lastTick_ = clock_->uptime();
    timer_ = scheduler_->every(coastTick, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->coastTickNow();
    });
}

void MotionInput::coastTickNow() {
    const double now = clock_->uptime();
    // Stepping by elapsed time lets a late tick cover the distance it missed.
    postAll(synth.coastStep(now - lastTick_));
    lastTick_ = now;
    // A gesture begun since the last tick has also cleared the coast, and the timer then ends
    // here.
    if (synth.coast)
        return;
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

void MotionInput::stop() {
    postAll(synth.stop());
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

} // namespace orvanta
