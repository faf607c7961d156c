/*
 * Runs a challenge, reply and verdict exchange over a signaling connection and reports one
 * outcome. Two reads follow each other, the second requested only after the reply is sent, while a
 * time limit runs beside them. Whichever path gets to the outcome first empties the stored
 * completion, and that empty completion is how the later paths know to do nothing.
 */
#include "OrvantaKit/transport/Handshake.h"

#include "OrvantaKit/wire/WireCodec.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace orvanta {
namespace {

// The one-answer rule rests on everything running on one thread; anything else is a programming
// error, never a reachable input.
void requireMainThread() {
    // Without an application object there is no main thread to compare with, so the check passes.
    const auto* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread())
        std::abort();
}

void qtAfter(double seconds, std::function<void()> work) {
    // Negative times count as zero; 0.0126 s becomes 13 ms.
    const int ms = static_cast<int>(std::lround(std::max(seconds, 0.0) * 1000.0));
    QTimer::singleShot(ms, QCoreApplication::instance(), std::move(work));
}

} // namespace

void Handshake::start(std::shared_ptr<SignalingConnection> connection, Answer answer,
                      Completion completion, double timeLimit, After after) {
    // Shared ownership must exist before the first read, because the reads call shared_from_this()
    // to keep the handshake alive in their handlers.
    auto handshake = std::make_shared<Handshake>(std::move(connection), std::move(answer),
                                                 std::move(completion));
    if (!after)
        after = qtAfter;
    // The time-limit step keeps the handshake alive until it has run; a finished one ignores it.
    after(timeLimit, [handshake] { handshake->finish(Rendezvous::Failure::lost()); });
    handshake->readChallenge();
}

Handshake::Handshake(std::shared_ptr<SignalingConnection> connection, Answer answer,
                     Completion completion)
    : connection_(std::move(connection)), answer_(std::move(answer)),
      completion_(std::move(completion)) {}

std::optional<RendezvousMessage> Handshake::message(const std::optional<Bytes>& data) {
    if (!data)
        return std::nullopt;
    // Decoding throws on bytes it cannot accept; turning that into an empty result lets callers
    // treat bad bytes and no bytes alike.
    try {
        return WireCodec::decodeRendezvous(*data);
    } catch (...) {
        return std::nullopt;
    }
}

void Handshake::readChallenge() {
    connection_->receiveSignal([self = shared_from_this()](std::optional<Bytes> data, bool,
                                                           const auto&) {
        requireMainThread();
        // The time limit may have ended the exchange while this read was waiting; the nonce must
        // then go unanswered.
        if (!self->completion_)
            return;
        const auto received = message(data);
        const auto* challenge = received ? received->as<RendezvousMessage::Challenge>() : nullptr;
        if (challenge == nullptr) {
            self->finish(Rendezvous::Failure::lost());
            return;
        }
        const auto reply = self->answer_(challenge->nonce);
        if (!reply) {
            self->finish(Rendezvous::Failure::lost());
            return;
        }
        // No send completion is passed, so a failed send is not noticed here: the exchange then
        // ends through the verdict read or the time limit.
        self->connection_->sendSignal(WireCodec::encodeRendezvous(*reply));
        self->readVerdict();
    });
}

void Handshake::readVerdict() {
    connection_->receiveSignal(
        [self = shared_from_this()](std::optional<Bytes> data, bool, const auto&) {
            requireMainThread();
            if (!self->completion_)
                return;
            const auto received = message(data);
            if (received) {
                if (const auto* refused = received->as<RendezvousMessage::Refused>()) {
                    self->finish(Rendezvous::Failure::refused(refused->reason));
                    return;
                }
                // Any other message, even a second challenge, falls through to the lost outcome
                // below.
                if (const auto* bridged = received->as<RendezvousMessage::Bridged>()) {
                    self->finish(bridged->ice);
                    return;
                }
            }
            self->finish(Rendezvous::Failure::lost());
        });
}

void Handshake::finish(const Outcome& outcome) {
    requireMainThread();
    if (!completion_)
        return;
    // The member is emptied before the call, so a completion that leads back here finds nothing to
    // run. The explicit null is needed because a moved-from std::function is not guaranteed to be
    // empty.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    completion(outcome);
}

} // namespace orvanta
