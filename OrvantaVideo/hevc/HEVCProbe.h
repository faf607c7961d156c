#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

// Whether this machine can encode H.265 at the display sizing's largest pictures fast enough:
// asked once per run in the background, the answer (yes, no, or not yet) kept under a lock for
// anyone to read. A "no" is checked again, 200 s after each check, but only while the host is
// idle and never more than three times in ten minutes. With a software encoder the question is
// whether it keeps up: the measured check encodes a short moving pattern at each size and says
// no when the median frame takes longer than a 60th of a second. That answer changes only with
// the machine or the encoder library, and measuring costs seconds of every core: with a `Memory`
// the answer is kept with what it was measured on, and a start or re-check while those are the
// same takes the kept answer instead of measuring again.
//
// Made once by the live environment's binding, held through a shared pointer (checks and
// re-checks hold it weakly) (the "hevcCheck" setting picks a measured check,
// or a fixed yes or no for tests). `start` runs on the main thread; checks run on `check`'s
// background thread; re-check pacing on `schedule`'s main thread, where `isIdle` is asked;
// `readAnswer` from any thread.
class HEVCProbe : public std::enable_shared_from_this<HEVCProbe> {
public:
    // Opens, uses and closes one session of that size; throws what stops it.
    using Open = std::function<void(int width, int height)>;
    using Schedule = std::function<void(double delay, std::function<void()> work)>;
    using Check = std::function<void(std::function<void()> work)>;
    // Seconds on the monotonic clock.
    using Now = std::function<double()>;

    // Why the measured check said no: the median frame took this many milliseconds.
    class TooSlow : public std::exception {
    public:
        explicit TooSlow(double ms);
        double ms() const { return ms_; }
        // "tooSlow(21.3)"
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        double ms_;
        std::string text_;
    };

    // The largest pictures a device's display gets (1180 × 820 points at 2×), both ways round.
    static constexpr std::array<std::pair<int, int>, 2> sizes = {{{2360, 1640}, {1640, 2360}}};
    // Frames the measured check encodes at each size.
    static constexpr int measuredFrames = 20;
    // The longest a frame may take at full pace.
    static constexpr double frameBudgetMs = 1000.0 / 60;
    // A "no" is checked again this long after the check that said it.
    static constexpr double recheckAfter = 200;
    // While a session runs, a re-check waits this long and asks again.
    static constexpr double idleRetry = 30;
    // At most `triesPerWindow` checks within any `window` seconds: each costs seconds of every
    // core.
    static constexpr double window = 600;
    static constexpr std::size_t triesPerWindow = 3;

    // Where a measured answer is kept between runs, and what it depends on. Main thread.
    struct Kept {
        bool answer = false;
        // `Memory::inputs` when it was measured.
        std::string measuredOn;
        bool operator==(const Kept&) const = default;
    };
    struct Memory {
        std::function<std::optional<Kept>()> load;
        std::function<void(const Kept&)> save;
        // What the answer depends on, as one text; a different text means measure again.
        std::function<std::string()> inputs;
        // Measure at start even when the kept answer still holds (the user asked).
        bool measureAtStart = false;
    };

    // Without a memory every check measures.
    static std::shared_ptr<HEVCProbe> make(Open open, Schedule schedule, Check check, Now now,
                                           std::optional<Memory> memory = std::nullopt);

    // A check given up half-way (the process is ending): no answer, no line.
    class Cancelled : public std::exception {
    public:
        const char* what() const noexcept override { return "cancelled"; }
    };

    // The measured check: `measuredFrames` frames of a moving pattern through an `X265Session`;
    // `cancelled` is asked before each frame.
    static void measure(
        int width, int height, const std::function<bool()>& cancelled = [] { return false; });
    // This machine's processor, its number of cores and libx265's version: "<model>, <n> cores,
    // libx265 <version>".
    static std::string machineInputs();
    // The software encoder stands in for Apple's hardware one here, so the machine counts as
    // Apple silicon: whether H.265 is offered is left to the check alone.
    static bool isAppleSilicon() { return true; }

    void start(std::function<bool()> isIdle);
    std::optional<bool> readAnswer() const;
    void stop();

private:
    struct PrivateTag {};

public:
    HEVCProbe(PrivateTag, Open open, Schedule schedule, Check check, Now now,
              std::optional<Memory> memory);

private:
    // Hands one check to `check_`, measured on `inputs`.
    void checkIn(std::string inputs);
    void runCheck(const std::string& inputs);
    // Main thread: takes the kept answer; false when there is none for these inputs.
    bool adoptKept(const std::string& inputs);
    void scheduleRecheck();
    void recheck();
    // The pacing rule, under the lock: a negative delay ends the re-checks, 0 checks now.
    double pace();

    const Open open_;
    const Schedule schedule_;
    const Check check_;
    const Now now_;
    const std::optional<Memory> memory_;
    mutable std::mutex lock_;
    std::optional<bool> answer_;
    std::vector<double> tries_;
    bool started_ = false;
    bool stopped_ = false;
    std::function<bool()> isIdle_ = [] { return false; };
};

} // namespace orvanta
