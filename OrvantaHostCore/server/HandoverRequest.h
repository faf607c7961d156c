#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/SessionTrust.h"
#include "OrvantaKit/transport/SignalingConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// A device that said hello with "takeover" while another device uses the Mac, waiting for the
// device in use to hand the session over. Main thread; the server keeps at most one.
struct HandoverRequest {
    // Drawn at random so the answer names this very question.
    static constexpr std::int32_t largestId = 2'147'483'647;

    std::shared_ptr<SignalingConnection> connection;
    std::string name;
    SessionTrust trust;
    // What the device sent after its hello.
    Bytes rest;
    std::optional<Timer> timeout;
    std::int32_t id = 0;
};

} // namespace orvanta
