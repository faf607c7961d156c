#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvanta {

// Turns SIGTERM and SIGINT into a call on the Qt main loop. The signals are blocked in every
// thread and read from a signalfd: a handler would run at an arbitrary point of the engine, and
// an ignored SIGTERM would never be delivered at all. Main thread.
class TerminationSignals {
public:
    // Blocks both signals in the calling thread. Call it first thing in main, before any thread
    // starts: threads inherit the mask of the thread that makes them, so a signal can then reach
    // the process only through the signalfd. False when the mask could not be set.
    static bool block();

    // Calls `terminate` with the signal's number, on the main loop, for each signal that arrives.
    explicit TerminationSignals(std::function<void(int signal)> terminate);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the signals are watched (the signalfd could be made).
    bool watching() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> terminate_;
};

} // namespace orvanta
