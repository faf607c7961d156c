#pragma once

#include "OrvantaKit/rendezvous/RendezvousMessage.h"
#include "OrvantaKit/transport/RendezvousFailure.h"
#include "OrvantaKit/transport/SignalingConnection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// The short first exchange on a rendezvous dial-back: the service challenges the host, the host
// answers with its signed authentication, and the service either bridges the connection to a
// device (giving the ICE servers to use) or refuses. One per dial-back; it lives until its time
// limit has passed, even when it finished earlier. It never cancels the connection: on failure
// the caller does.
//
// Main thread: started there, and its reads and time limit run there.
class Handshake : public std::enable_shared_from_this<Handshake> {
public:
    // Gives the reply to the challenge's nonce, or none when the host cannot answer.
    using Answer = std::function<std::optional<RendezvousMessage>(const std::string& nonce)>;
    // The bridged message's ICE servers, or why the exchange failed.
    using Outcome = std::variant<std::vector<Rendezvous::IceServer>, Rendezvous::Failure>;
    using Completion = std::function<void(const Outcome& outcome)>;
    // Runs work on the main thread `seconds` from now.
    using After = std::function<void(double seconds, std::function<void()> work)>;

    // Runs one exchange on a connection that is already ready; returns at once. The completion
    // runs exactly once: with the outcome, or with `lost` when `timeLimit` seconds pass first.
    // Without `after`, the time limit runs on a Qt timer.
    static void start(std::shared_ptr<SignalingConnection> connection, Answer answer,
                      Completion completion, double timeLimit, After after = nullptr);

    Handshake(std::shared_ptr<SignalingConnection> connection, Answer answer,
              Completion completion);

private:
    void readChallenge();
    void readVerdict();
    void finish(const Outcome& outcome);
    // The one message of a read: none when the read brought no bytes or bytes that are not a
    // rendezvous message within its limit.
    static std::optional<RendezvousMessage> message(const std::optional<Bytes>& data);

    std::shared_ptr<SignalingConnection> connection_;
    Answer answer_;
    Completion completion_;
};

} // namespace orvanta
