#pragma once

#include "platform/sim/SimDesktop.h"

#include <functional>
#include <map>
#include <utility>

namespace orvanta::test {

// Virtual time for the simulated desktop's own tests, which have no scheduler: work runs when
// `advance` passes its time, in order.
class SimTimeline {
public:
    SimDesktop::Timing timing() {
        return {[this] { return now_; },
                [this](double seconds, std::function<void()> work) {
                    queue_.emplace(std::make_pair(now_ + seconds, order_++), std::move(work));
                }};
    }

    void advance(double seconds) {
        const double until = now_ + seconds;
        while (!queue_.empty() && queue_.begin()->first.first <= until) {
            auto next = queue_.extract(queue_.begin());
            now_ = next.key().first;
            next.mapped()();
        }
        now_ = until;
    }

    double now() const { return now_; }

private:
    double now_ = 0;
    unsigned long order_ = 0;
    std::map<std::pair<double, unsigned long>, std::function<void()>> queue_;
};

} // namespace orvanta::test
