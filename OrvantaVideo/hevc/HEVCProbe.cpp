/*
 * Finds out whether this machine encodes H.265 fast enough and keeps the yes or no for readers.
 * start() adopts a remembered answer if it was measured under the same inputs, and otherwise hands
 * a check to the injected runner; runCheck tries the sizes in turn, stores the answer and has it
 * saved. A no leads to timed rechecks, paced by idleness and by how many checks ran lately, while
 * a yes or stop() ends them. Queued work holds the probe weakly, so it does nothing once the probe
 * is gone.
 */
#include "OrvantaVideo/hevc/HEVCProbe.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/hevc/X265Session.h"

#include <x265.h>

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace orvanta {

// One decimal is kept: 41.26 gives "tooSlow(41.3)".
HEVCProbe::TooSlow::TooSlow(double ms) : ms_(ms) {
    char text[48];
    std::snprintf(text, sizeof text, "tooSlow(%.1f)", ms);
    text_ = text;
}

std::shared_ptr<HEVCProbe> HEVCProbe::make(Open open, Schedule schedule, Check check, Now now,
                                           std::optional<Memory> memory) {
    return std::make_shared<HEVCProbe>(PrivateTag{}, std::move(open), std::move(schedule),
                                       std::move(check), std::move(now), std::move(memory));
}

HEVCProbe::HEVCProbe(PrivateTag, Open open, Schedule schedule, Check check, Now now,
                     std::optional<Memory> memory)
    : open_(std::move(open)), schedule_(std::move(schedule)), check_(std::move(check)),
      now_(std::move(now)), memory_(std::move(memory)) {}

// The result is compared as a whole string with the one saved beside an answer, so a change of
// processor, core count, library version or even of this wording makes the saved answer count as
// unknown.
std::string HEVCProbe::machineInputs() {
    std::string processor = "an unnamed processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0)
            continue;
        const auto colon = line.find(':');
        // The value starts two characters after the colon: in "model name\t: Foo" the colon is at
        // 11 and the name at 13. The length test keeps substr from throwing on a line that ends at
        // the colon. The first such line is enough.
        if (colon != std::string::npos && colon + 2 <= line.size())
            processor = line.substr(colon + 2);
        break;
    }
    // The cores this process may run on (taskset, a container's cpuset), not the machine's: an
    // answer measured on eight is no answer for two.
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the call fails, the online count from sysconf stands; should that have failed too with
    // -1, the maximum below makes it 1.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = CPU_COUNT(&allowed);
    return processor + ", " + std::to_string(std::max(cores, 1L)) + " cores, libx265 " +
           x265_version_str;
}

// Throws Cancelled, a session fault or TooSlow, and returns normally when the speed suffices.
// Cancellation is looked at between frames, so an encode in progress is finished first.
void HEVCProbe::measure(int width, int height, const std::function<bool()>& cancelled) {
    std::vector<double> times;
    {
        X265Session session(width, height);
        for (int index = 0; index < measuredFrames; ++index) {
            if (cancelled())
                throw Cancelled();
            const auto frame = MovingPattern::frame(width, height, index);
            // The clock starts after the test picture is made, so only the encode call is timed.
            const auto start = std::chrono::steady_clock::now();
            const auto status = session.encode(
                frame, 0, index == 0, [](std::int32_t, std::optional<std::vector<Bytes>>) {});
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (status != 0)
                throw X265Session::Fault::refused("frame " + std::to_string(index), status);
        }
    }
    // libx265's pictures and look-ahead buffers are freed by now, but the allocator keeps the
    // pages: an idle host should not carry a hundred megabytes it used once.
    ::malloc_trim(0);
    // The median keeps a few slow frames, such as the opening key frame, from deciding the result.
    // nth_element puts just the middle value in place: of 10 times, index 5, the sixth smallest. A
    // median equal to the budget still passes.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double median = times[times.size() / 2];
    if (median > frameBudgetMs)
        throw TooSlow(median);
}

void HEVCProbe::start(std::function<bool()> isIdle) {
    {
        const std::lock_guard lock(lock_);
        // A repeated start() replaces the idle test but begins no second check. Starting after
        // stop() only marks the probe as started.
        isIdle_ = std::move(isIdle);
        if (started_)
            return;
        started_ = true;
        if (stopped_)
            return;
    }
    if (!memory_) {
        checkIn("");
        return;
    }
    auto inputs = memory_->inputs();
    // With measureAtStart set, the kept answer is passed over and the machine is measured anew.
    if (!memory_->measureAtStart && adoptKept(inputs))
        return;
    checkIn(std::move(inputs));
}

void HEVCProbe::checkIn(std::string inputs) {
    check_([weak = weak_from_this(), inputs = std::move(inputs)] {
        if (const auto probe = weak.lock())
            probe->runCheck(inputs);
    });
}

// Returns false, changing nothing, when no answer is kept or it was measured under other inputs. A
// kept no is adopted as well, but rechecks are scheduled for it.
bool HEVCProbe::adoptKept(const std::string& inputs) {
    const auto kept = memory_->load();
    if (!kept || kept->measuredOn != inputs)
        return false;
    bool recheckDue = false;
    {
        const std::lock_guard lock(lock_);
        answer_ = kept->answer;
        recheckDue = !kept->answer && !stopped_;
    }
    Log::line("video: HEVC check: " + std::string(kept->answer ? "yes" : "no") +
              (isAppleSilicon() ? "" : " (an Intel Mac: H.264 stays on)") +
              ", as measured before on " + inputs);
    if (recheckDue)
        scheduleRecheck();
    return true;
}

std::optional<bool> HEVCProbe::readAnswer() const {
    const std::lock_guard lock(lock_);
    return answer_;
}

// Only sets the flag. A timer already scheduled still fires and finds pace() answering -1; a check
// in progress may still store its answer but schedules no recheck.
void HEVCProbe::stop() {
    const std::lock_guard lock(lock_);
    stopped_ = true;
}

void HEVCProbe::runCheck(const std::string& inputs) {
    bool result = true;
    for (const auto& [width, height] : sizes) {
        try {
            open_(width, height);
        } catch (const Cancelled&) {
            // A cancelled check leaves no trace: the answer stays as it was, nothing is saved and
            // it does not count as a try.
            return;
        } catch (const std::exception& error) {
            Log::line("video: this Mac can't encode HEVC in hardware at " + std::to_string(width) +
                      "×" + std::to_string(height) + ": " + error.what());
            // One failing size settles the answer, so the remaining ones are not tried.
            result = false;
            break;
        }
    }
    bool recheckDue = false;
    {
        const std::lock_guard lock(lock_);
        // Only finished checks are recorded, and pace() counts them against its limit.
        tries_.push_back(now_());
        answer_ = result;
        recheckDue = !result && !stopped_;
    }
    Log::line(std::string("video: HEVC check: ") + (result ? "yes" : "no") +
              (isAppleSilicon() ? "" : " (an Intel Mac: H.264 stays on)"));
    if (memory_)
        // The settings are the main thread's.
        schedule_(0, [weak = weak_from_this(), kept = Kept{result, inputs}] {
            if (const auto probe = weak.lock())
                probe->memory_->save(kept);
        });
    if (recheckDue)
        scheduleRecheck();
}

void HEVCProbe::scheduleRecheck() {
    schedule_(recheckAfter, [weak = weak_from_this()] {
        if (const auto probe = weak.lock())
            probe->recheck();
    });
}

// Acts on pace(): a negative delay ends the rechecks, zero goes ahead now, and a positive one asks
// again after that time.
void HEVCProbe::recheck() {
    double delay = -1;
    {
        const std::lock_guard lock(lock_);
        delay = pace();
    }
    if (delay < 0)
        return;
    if (delay == 0 && !memory_) {
        checkIn("");
        return;
    }
    if (delay == 0) {
        // Measuring again on the same machine and library would only repeat the answer.
        auto inputs = memory_->inputs();
        const auto kept = memory_->load();
        if (kept && kept->measuredOn == inputs && !kept->answer) {
            scheduleRecheck();
            return;
        }
        // The saved answer may have changed since the last look; one that matches these inputs is
        // adopted, and otherwise the machine is measured.
        if (!adoptKept(inputs))
            checkIn(std::move(inputs));
        return;
    }
    schedule_(delay, [weak = weak_from_this()] {
        if (const auto probe = weak.lock())
            probe->recheck();
    });
}

// Called with lock_ held, and isIdle_ runs under it too. An answer not yet known does not equal
// true, so it lets the rechecks continue.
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
    // Waits until the oldest counted try leaves the window: were the window 100 seconds and that
    // try 40 old, the delay would be 60. The floor of 1 keeps a tiny remainder from causing a
    // burst of timers.
    const double oldestAge = now - *std::min_element(recent.begin(), recent.end());
    return std::max(window - oldestAge, 1.0);
}

} // namespace orvanta
