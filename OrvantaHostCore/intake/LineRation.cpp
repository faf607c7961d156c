#include "OrvantaHostCore/intake/LineRation.h"

#include "OrvantaKit/support/Log.h"

namespace orvanta {

struct LineRation::State {
    std::size_t burst = 1;
    // Lines printed in full this period; none while no period runs.
    std::size_t printed = 0;
    std::uint64_t held = 0;
    std::string lastHeld;
    Timer timer;
};

LineRation::LineRation(Scheduler& scheduler, std::size_t burst)
    : scheduler_(scheduler), state_(std::make_shared<State>()) {
    state_->burst = burst == 0 ? 1 : burst;
}

LineRation::~LineRation() {
    state_->timer.cancel();
}

void LineRation::line(std::string text) {
    auto& s = *state_;
    if (!s.timer.isActive()) {
        s.printed = 0;
        s.timer = scheduler_.after(period, [weak = std::weak_ptr<State>(state_), this] {
            if (weak.lock())
                endOfPeriod();
        });
    }
    if (s.printed < s.burst) {
        ++s.printed;
        Log::line(text);
        return;
    }
    ++s.held;
    s.lastHeld = std::move(text);
}

void LineRation::endOfPeriod() {
    auto& s = *state_;
    if (s.held == 0)
        return;
    Log::line(s.lastHeld + " (" + std::to_string(s.held) + " more in the last minute)");
    s.held = 0;
    s.lastHeld.clear();
    // The repeats may go on: the next minute prints nothing in full, only its count.
    s.printed = s.burst;
    s.timer = scheduler_.after(period, [weak = std::weak_ptr<State>(state_), this] {
        if (weak.lock())
            endOfPeriod();
    });
}

} // namespace orvanta
