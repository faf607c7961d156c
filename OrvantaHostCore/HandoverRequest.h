#pragma once

#include "OrvantaHostCore/Scheduler.h"
#include "OrvantaKit/Bytes.h"
#include "OrvantaKit/SessionTrust.h"
#include "OrvantaKit/transport/SignalingConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// A paired device that asked to take over the session in use and waits for the answer. The
// server keeps at most one (`pendingHandover`); main thread.
struct HandoverRequest {
    // The waiting device's connection, past its challenge and hello.
    std::shared_ptr<SignalingConnection> connection;
    // Its name from its hello.
    std::string name;
    // What its hello proved.
    SessionTrust trust;
    // What it sent after its hello, for the session that may begin on its connection.
    Bytes rest;
    // The question's time-out; none until the question is asked.
    std::optional<Timer> timeout;
    // Goes out with the question and must come back with the answer: 1 to 2,147,483,647.
    std::int64_t id = 0;
};

} // namespace orvanta
