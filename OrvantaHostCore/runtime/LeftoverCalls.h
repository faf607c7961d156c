#pragma once

namespace orvanta {

// Made on the main thread right after the Qt application, so it ends after everything made later
// and before the application: drops the queued calls the ended main loop never ran, and carries
// out the deletions they ask for as they go.
//
// A queued call can hold an object's last reference (a connection's pending completion holds its
// connection), and such an object's end posts an event (its socket's deletion). Qt frees the
// events left at its own end while holding the lock that posting takes, so that post never
// returned and the program hung on its way out.
class LeftoverCalls {
public:
    LeftoverCalls() = default;
    ~LeftoverCalls();
    LeftoverCalls(const LeftoverCalls&) = delete;
    LeftoverCalls& operator=(const LeftoverCalls&) = delete;
};

} // namespace orvanta
