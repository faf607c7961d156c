#pragma once

#include <string>

namespace orvanta {

// The phase of the one session the host serves, and which events may move it. Every handler that
// starts, advances or ends a session submits its event first and does the event's work only when
// the machine accepts it. A plain value with a pure transition function; the server keeps one,
// on the main thread.
struct ConnectionStateMachine {
    enum class State { idle, grace, negotiating, connecting, connected };

    struct Event {
        enum class Kind { began, answered, channelOpened, ended, graceExpired };
        Kind kind;
        // For `ended`: true ends the session for good, false leaves it in the grace period.
        bool teardown = false;

        static Event began() { return {Kind::began}; }
        static Event answered() { return {Kind::answered}; }
        static Event channelOpened() { return {Kind::channelOpened}; }
        static Event ended(bool teardown) { return {Kind::ended, teardown}; }
        static Event graceExpired() { return {Kind::graceExpired}; }

        bool operator==(const Event& other) const {
            return kind == other.kind && (kind != Kind::ended || teardown == other.teardown);
        }
    };

    State state = State::idle;

    // Moves to the event's state and answers true, or, for an event that does not fit the
    // current state, logs "host: illegal transition — <event> while <state>, ignored" and
    // answers false, leaving the state as it was.
    bool apply(Event event);

    // negotiating, connecting or connected.
    bool isLive() const;

    static std::string text(State state);
    static std::string text(Event event);
};

} // namespace orvanta
