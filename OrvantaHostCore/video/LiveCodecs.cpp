#include "OrvantaHostCore/video/LiveCodecs.h"

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"
#include "OrvantaVideo/hevc/HEVCEncoder.h"
#include "OrvantaVideo/hevc/HEVCProbe.h"
#include "OrvantaVideo/hevc/X265Session.h"

#include <atomic>
#include <stdexcept>

namespace orvanta {
namespace {

// Where the checks run: a queue of their own, since measuring takes seconds of every core and
// must never hold up the main thread. When the environment's record goes (the process ends), a
// measurement under way is given up after its current frame rather than holding up the exit.
struct CheckQueue {
    explicit CheckQueue(std::shared_ptr<Scheduler> main) : queue("hevc-check", std::move(main)) {}
    ~CheckQueue() { cancelled = true; }

    std::atomic<bool> cancelled = false;
    // Destroyed first, waiting for the work in hand.
    SerialQueue queue;
};

} // namespace

LiveCodecs::Check LiveCodecs::checkSetting(const std::optional<std::string>& value) {
    if (value == "yes")
        return Check::yes;
    if (value == "no")
        return Check::no;
    if (value == "measure")
        return Check::measure;
    return Check::kept;
}

void LiveCodecs::bind(HostEnvironment& environment, Check check) {
    const auto clock = environment.clock;
    const auto now = [clock] { return clock->uptime(); };

    const auto checks = std::make_shared<CheckQueue>(environment.scheduler);
    HEVCProbe::Open open = [weak = std::weak_ptr<CheckQueue>(checks)](int width, int height) {
        HEVCProbe::measure(width, height, [weak] {
            const auto queue = weak.lock();
            return queue == nullptr || queue->cancelled;
        });
    };
    if (check == Check::yes)
        open = [](int, int) {};
    if (check == Check::no)
        open = [](int, int) { throw std::runtime_error("turned off by the hevcCheck setting"); };
    // A fixed "no" never changes: nothing to check again.
    HEVCProbe::Schedule schedule = [](double, std::function<void()>) {};
    if (check != Check::no)
        // Called from the check's queue; timers are made on the main thread.
        schedule = [weak = std::weak_ptr<Scheduler>(environment.scheduler)](
                       double delay, std::function<void()> work) {
            if (const auto scheduler = weak.lock())
                scheduler->post([weak, delay, work = std::move(work)] {
                    if (const auto main = weak.lock())
                        main->after(delay, work);
                });
        };
    std::optional<HEVCProbe::Memory> memory;
    if (check == Check::kept || check == Check::measure)
        memory = HEVCProbe::Memory{
            [settings = environment.settings]() -> std::optional<HEVCProbe::Kept> {
                const auto answer = settings->text(answerKey);
                const auto measuredOn = settings->text(measuredOnKey);
                if (!measuredOn || (answer != "yes" && answer != "no"))
                    return std::nullopt;
                return HEVCProbe::Kept{answer == "yes", *measuredOn};
            },
            [settings = environment.settings](const HEVCProbe::Kept& kept) {
                settings->setText(answerKey, kept.answer ? "yes" : "no");
                settings->setText(measuredOnKey, kept.measuredOn);
            },
            &HEVCProbe::machineInputs, check == Check::measure};
    const auto probe = HEVCProbe::make(
        std::move(open), std::move(schedule),
        [weak = std::weak_ptr<CheckQueue>(checks)](std::function<void()> work) {
            if (const auto queue = weak.lock())
                queue->queue.async(std::move(work));
        },
        now, std::move(memory));

    // The record's closures keep the queue; the probe's own closures only reach it.
    environment.hevcEncodes = [probe, checks] { return probe->readAnswer(); };
    environment.startHEVCCheck = [probe, checks](std::function<bool()> idleTest) {
        probe->start(std::move(idleTest));
    };
    environment.isAppleSilicon = HEVCProbe::isAppleSilicon();
    environment.makeHEVCEncoder = [now] {
        return HEVCEncoder::make(
            [](int width, int height, ColourMatrix matrix) {
                return std::make_shared<X265Session>(width, height, matrix);
            },
            now);
    };
}

} // namespace orvanta
