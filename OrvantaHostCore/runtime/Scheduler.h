#pragma once

#include <coroutine>
#include <functional>
#include <memory>

namespace orvanta {

// A handle on one scheduled timer. Copies share the timer; cancelling any of them stops it. An
// empty handle (default-made) is never active. Main thread.
class Timer {
public:
    Timer() = default;

    // Stops the timer: its work never runs again. Safe to call more than once, and from inside
    // the timer's own work.
    void cancel();
    // Whether the work is still to run: a one-shot timer stops being active once it fired.
    bool isActive() const;

    // For schedulers: the state a timer shares with its handles.
    struct State {
        bool active = true;
        // Frees what the scheduler keeps for the timer; called once, on cancel.
        std::function<void()> release;
    };
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

class Scheduler;

// Awaiting it suspends a coroutine for a number of seconds; it resumes on the main thread. A
// coroutine destroyed while asleep is never resumed.
class Sleep {
public:
    Sleep(Scheduler& scheduler, double seconds) : scheduler_(scheduler), seconds_(seconds) {}
    // The compiler may move the awaiter into the coroutine frame before it suspends.
    Sleep(Sleep&&) = default;
    Sleep& operator=(Sleep&&) = delete;
    ~Sleep() { timer_.cancel(); }

    // Even a sleep of 0 s lets the loop turn once.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting);
    void await_resume() const noexcept {}

private:
    Scheduler& scheduler_;
    double seconds_;
    Timer timer_;
};

// Runs the engine's work on the main thread: at once (post), after a delay, or repeatedly. Every
// wait in the engine goes through here, so tests replace it with virtual time. `post` is the one
// operation callable from any thread (it is how other threads hop to the main thread); timers and
// sleeps are made on the main thread. Work that throws is logged and dropped.
class Scheduler {
public:
    using Work = std::function<void()>;

    virtual ~Scheduler() = default;

    // Runs the work at the main loop's next turn, in the order posted. Any thread.
    virtual void post(Work work) = 0;
    // Runs the work once, `seconds` from now. A negative delay counts as 0.
    virtual Timer after(double seconds, Work work) = 0;
    // Runs the work every `seconds` (at least `shortestInterval`) until cancelled.
    virtual Timer every(double seconds, Work work) = 0;

    // `co_await scheduler.sleep(0.05)` inside a QCoro::Task coroutine.
    Sleep sleep(double seconds) { return Sleep(*this, seconds); }

    // A repeating timer faster than this would starve the loop; shorter intervals are raised to it.
    static constexpr double shortestInterval = 0.001;

protected:
    // Runs one piece of scheduled work, turning an escaped exception into one log line.
    static void runGuarded(const Work& work);
};

} // namespace orvanta
