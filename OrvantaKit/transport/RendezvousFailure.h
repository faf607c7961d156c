#pragma once

#include <string>
#include <variant>

namespace orvanta {

// Why a rendezvous dial-back handshake failed: the service refused it with a reason word
// ("offline", "busy", "untrusted", "expired", "rate", or one this program does not know), or the
// exchange was lost (time limit, closed connection, unreadable or out-of-order message, or no
// answer to give). A value and an error value; any thread.
class RendezvousFailure {
public:
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };
    struct Lost {
        bool operator==(const Lost&) const = default;
    };

    static RendezvousFailure refused(std::string reason) { return {Refused{std::move(reason)}}; }
    static RendezvousFailure lost() { return {Lost{}}; }

    // The refusal's reason word, or null when the exchange was lost.
    const std::string* refusal() const;
    bool isLost() const { return std::holds_alternative<Lost>(value_); }

    // Whether another attempt makes sense. `macAway` decides for the two refusals that describe
    // the Mac's own state ("offline", "busy"); the service refuses "untrusted", "expired" and
    // "rate" for good; a lost exchange or an unknown word may pass next time.
    bool worthRetrying(bool macAway) const;

    bool operator==(const RendezvousFailure&) const = default;

private:
    RendezvousFailure(std::variant<Refused, Lost> value) : value_(std::move(value)) {}

    std::variant<Refused, Lost> value_;
};

// The rendezvous records keep their failure beside them: `Rendezvous::Failure`.
namespace Rendezvous {
using Failure = RendezvousFailure;
}

} // namespace orvanta
