#include "OrvantaVideo/hevc/HEVCProbe.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/hevc/X265Session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvanta {

HEVCProbe::TooSlow::TooSlow(double ms) : ms_(ms) {
    char text[48];
    std::snprintf(text, sizeof text, "tooSlow(%.1f)", ms);
    text_ = text;
}

std::shared_ptr<HEVCProbe> HEVCProbe::make(Open open, Schedule schedule, Check check, Now now) {
    return std::make_shared<HEVCProbe>(PrivateTag{}, std::move(open), std::move(schedule),
                                       std::move(check), std::move(now));
}

HEVCProbe::HEVCProbe(PrivateTag, Open open, Schedule schedule, Check check, Now now)
    : open_(std::move(open)), schedule_(std::move(schedule)), check_(std::move(check)),
      now_(std::move(now)) {}

void HEVCProbe::measure(int width, int height, const std::function<bool()>& cancelled) {
    X265Session session(width, height);
    std::vector<double> times;
    for (int index = 0; index < measuredFrames; ++index) {
        if (cancelled())
            throw Cancelled();
        const auto frame = MovingPattern::frame(width, height, index);
        const auto start = std::chrono::steady_clock::now();
        const auto status = session.encode(frame, 0, index == 0,
                                           [](std::int32_t, std::optional<std::vector<Bytes>>) {});
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (status != 0)
            throw X265Session::Fault::refused("frame " + std::to_string(index), status);
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double median = times[times.size() / 2];
    if (median > frameBudgetMs)
        throw TooSlow(median);
}

void HEVCProbe::start(std::function<bool()> isIdle) {
    {
        const std::lock_guard lock(lock_);
        isIdle_ = std::move(isIdle);
        if (started_)
            return;
        started_ = true;
        if (stopped_)
            return;
    }
    check_([weak = weak_from_this()] {
        if (const auto probe = weak.lock())
            probe->runCheck();
    });
}

std::optional<bool> HEVCProbe::readAnswer() const {
    const std::lock_guard lock(lock_);
    return answer_;
}

void HEVCProbe::stop() {
    const std::lock_guard lock(lock_);
    stopped_ = true;
}

void HEVCProbe::runCheck() {
    bool result = true;
    for (const auto& [width, height] : sizes) {
        try {
            open_(width, height);
        } catch (const Cancelled&) {
            return;
        } catch (const std::exception& error) {
            Log::line("video: this Mac can't encode HEVC in hardware at " + std::to_string(width) +
                      "×" + std::to_string(height) + ": " + error.what());
            result = false;
            break;
        }
    }
    bool recheckDue = false;
    {
        const std::lock_guard lock(lock_);
        tries_.push_back(now_());
        answer_ = result;
        recheckDue = !result && !stopped_;
    }
    Log::line(std::string("video: HEVC check: ") + (result ? "yes" : "no") +
              (isAppleSilicon() ? "" : " (an Intel Mac: H.264 stays on)"));
    if (recheckDue)
        schedule_(recheckAfter, [weak = weak_from_this()] {
            if (const auto probe = weak.lock())
                probe->recheck();
        });
}

void HEVCProbe::recheck() {
    double delay = -1;
    {
        const std::lock_guard lock(lock_);
        delay = pace();
    }
    if (delay < 0)
        return;
    const auto weak = weak_from_this();
    if (delay == 0) {
        check_([weak] {
            if (const auto probe = weak.lock())
                probe->runCheck();
        });
        return;
    }
    schedule_(delay, [weak] {
        if (const auto probe = weak.lock())
            probe->recheck();
    });
}

double HEVCProbe::pace() {
    if (stopped_ || answer_ == true)
        return -1;
    if (!isIdle_())
        return idleRetry;
    const double now = now_();
    std::vector<double> recent;
    std::copy_if(tries_.begin(), tries_.end(), std::back_inserter(recent),
                 [now](double at) { return now - at < window; });
    if (recent.size() < triesPerWindow)
        return 0;
    const double oldestAge = now - *std::min_element(recent.begin(), recent.end());
    return std::max(window - oldestAge, 1.0);
}

} // namespace orvanta
