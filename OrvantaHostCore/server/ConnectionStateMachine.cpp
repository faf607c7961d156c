/*
 * Decides which session events are accepted. apply asks the pure function next for a target state,
 * then either stores it or logs the refusal and leaves the state alone. A session climbs from idle
 * through negotiating and connecting to connected, and its end drops it to grace or idle.
 */
#include "OrvantaHostCore/server/ConnectionStateMachine.h"

#include "OrvantaKit/support/Log.h"

#include <optional>

namespace orvanta {
namespace {

using State = ConnectionStateMachine::State;
using Kind = ConnectionStateMachine::Event::Kind;

std::optional<State> next(State state, ConnectionStateMachine::Event event) {
    switch (event.kind) {
    case Kind::began:
        // A session starts afresh or returns from grace. While one is live a second start is
        // refused, so the first has to end before it.
        if (state == State::idle || state == State::grace)
            return State::negotiating;
        return std::nullopt;
    case Kind::answered:
        if (state == State::negotiating)
            return State::connecting;
        return std::nullopt;
    case Kind::channelOpened:
        if (state == State::connecting)
            return State::connected;
        return std::nullopt;
    case Kind::ended:
        // From connected, an end with teardown goes to idle and one without goes to grace. In
        // grace any end is refused, so only an expiry or a new start leads out.
        if (state == State::negotiating || state == State::connecting || state == State::connected)
            return event.teardown ? State::idle : State::grace;
        return std::nullopt;
    case Kind::graceExpired:
        // An expiry that comes after the device has returned finds a live state and is refused, so
        // it cannot end the resumed session.
        if (state == State::grace)
            return State::idle;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

bool ConnectionStateMachine::apply(Event event) {
    const auto to = next(state, event);
    if (!to) {
        Log::line("host: illegal transition — " + text(event) + " while " + text(state) +
                  ", ignored");
        return false;
    }
    state = *to;
    return true;
}

bool ConnectionStateMachine::isLive() const {
    return state == State::negotiating || state == State::connecting || state == State::connected;
}

std::string ConnectionStateMachine::text(State state) {
    switch (state) {
    case State::idle:
        return "idle";
    case State::grace:
        return "grace";
    case State::negotiating:
        return "negotiating";
    case State::connecting:
        return "connecting";
    case State::connected:
        return "connected";
    }
    return "idle";
}

std::string ConnectionStateMachine::text(Event event) {
    switch (event.kind) {
    case Kind::began:
        return "began";
    case Kind::answered:
        return "answered";
    case Kind::channelOpened:
        return "channelOpened";
    case Kind::ended:
        return event.teardown ? "ended(teardown: true)" : "ended(teardown: false)";
    case Kind::graceExpired:
        return "graceExpired";
    }
    return "began";
}

} // namespace orvanta
