#pragma once

#include "OrvantaKit/device/PresenceAsking.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/trust/IdentityKey.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// Asks a rendezvous service whether Macs are online and in use, as a device away from home does:
// one signed question per room, put into requests by `PresenceAsking` (batches, and single
// requests once the service shows it has no batch path). Plain HTTP to 127.0.0.1 only. Blocks on
// a local event loop; main thread, under a QCoreApplication.
class PresenceQuestions {
public:
    PresenceQuestions(std::string baseURL, std::shared_ptr<const IdentityKey> identity);

    struct Result {
        // One per room asked about, in order; absent where the service gave no answer.
        std::vector<std::optional<Rendezvous::Presence>> answers;
        // The service was busy or failing: the rest went unasked, to be tried again later.
        bool noAnswer = false;
    };

    // Throws `malformedMessage` for a reply the service should never give (an unreadable 200, a
    // batch answer of another length).
    Result ask(const std::vector<std::string>& rooms);

    // The signed question about one room, for the current minute.
    Rendezvous::PresenceRequest question(const std::string& room) const;

    // Kept across calls, so a service without the batch path is asked one question at a time.
    PresenceAsking asking;
    // A request unanswered for this long counts as a failing service.
    static constexpr int replyWaitMs = 10'000;

private:
    // The HTTP status and body of one POST; status 0 when nothing came back.
    std::pair<int, Bytes> post(const std::string& path, const Bytes& body) const;

    std::string base_;
    std::shared_ptr<const IdentityKey> identity_;
};

} // namespace orvanta::testdevice
