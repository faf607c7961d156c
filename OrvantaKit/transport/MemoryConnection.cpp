/*
 * Joins two in-memory ends so that a send on one puts bytes in the other's inbox. Sends, new
 * reads, cancellation and failure all lead to one delivery step, which answers the waiting read
 * when there is data, an end or an error. State and inbox change at once, but handlers are posted,
 * so a caller may see a new state before its handler hears of it.
 */
#include "OrvantaKit/transport/MemoryConnection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace orvanta {

MemoryConnection::Pair MemoryConnection::pair(bool webSocket, Post post) {
    if (!post)
        post = [](std::function<void()> work) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                                      Qt::QueuedConnection);
        };
    auto a = std::make_shared<MemoryConnection>(webSocket, post);
    auto b = std::make_shared<MemoryConnection>(webSocket, post);
    // Each end refers to the other weakly, so the pair does not keep itself alive: the caller must
    // hold both ends for as long as they should talk.
    a->peer_ = b;
    b->peer_ = a;
    return {a, b};
}

MemoryConnection::MemoryConnection(bool webSocket, Post post)
    : webSocket_(webSocket), post_(std::move(post)) {}

void MemoryConnection::later(std::function<void()> work) {
    // Work posted for an end that has since been destroyed is dropped, send completions included.
    // This is also what makes the captured `this` in setState usable.
    post_([weak = weak_from_this(), work = std::move(work)] {
        // Held for the work's length: the work may drop the owner's last reference.
        if (const auto strong = weak.lock())
            work();
    });
}

void MemoryConnection::setState(State state, std::optional<std::string> error) {
    state_ = state;
    later([this, state, error = std::move(error)] {
        if (stateHandler_)
            stateHandler_(state, error);
    });
}

void MemoryConnection::start() {
    if (state_ == State::setup)
        setState(State::ready);
}

void MemoryConnection::cancel() {
    if (state_ == State::cancelled)
        return;
    // The error is set before delivery so that a waiting read is answered with it; from then on
    // unread inbox data is no longer handed out.
    readError_ = "the connection was cancelled";
    setState(State::cancelled);
    if (const auto peer = peer_.lock())
        peer->peerEnded();
    tryDeliver();
}

void MemoryConnection::fail(const std::string& error) {
    readError_ = error;
    setState(State::failed, error);
    if (const auto peer = peer_.lock())
        peer->peerEnded();
    tryDeliver();
}

void MemoryConnection::receiveSignal(ReceiveHandler handler) {
    // Only one read waits at a time: a second request replaces the first, whose handler is then
    // never called.
    pendingRead_ = std::move(handler);
    tryDeliver();
}

void MemoryConnection::sendSignal(Bytes data, SendCompletion completion) {
    const auto peer = peer_.lock();
    if (state_ != State::ready || !peer || peer->state_ == State::cancelled) {
        if (completion)
            later([completion = std::move(completion)] {
                completion(std::string("the connection is not open"));
            });
        return;
    }
    // The record takes a copy first, since the next line moves the bytes away.
    sent_.push_back(data);
    peer->arrive(std::move(data));
    if (completion)
        later([completion = std::move(completion)] { completion(std::nullopt); });
}

void MemoryConnection::arrive(Bytes data) {
    inbox_.push_back(std::move(data));
    tryDeliver();
}

void MemoryConnection::peerEnded() {
    // Data that arrived before the end stays readable; the end is reported once the inbox is
    // drained.
    ended_ = true;
    tryDeliver();
}

void MemoryConnection::tryDeliver() {
    if (!pendingRead_)
        return;
    std::optional<Bytes> data;
    if (!readError_ && !inbox_.empty()) {
        if (webSocket_) {
            data = std::move(inbox_.front());
            inbox_.pop_front();
        } else {
            // A stream read takes what has arrived, up to the read limit.
            data.emplace();
            // Chunks of 3 and 4 bytes waiting together come out as one read of 7 if the limit
            // allows; a chunk that exceeds the room left is split and its rest stays first in
            // line.
            while (!inbox_.empty() && data->size() < readLimit) {
                Bytes& chunk = inbox_.front();
                const std::size_t take = std::min(chunk.size(), readLimit - data->size());
                data->insert(data->end(), chunk.begin(), chunk.begin() + take);
                chunk.erase(chunk.begin(), chunk.begin() + take);
                if (chunk.empty())
                    inbox_.pop_front();
            }
        }
    }
    // A stream's last bytes carry the end flag with them. A WebSocket's last message comes without
    // it, and the next read reports the end with no data.
    const bool ended = ended_ && inbox_.empty() && (!webSocket_ || !data);
    if (!data && !ended && !readError_)
        return;
    // Clearing the waiting read before posting keeps one request from being answered twice if more
    // data arrives before the handler runs.
    auto handler = std::move(pendingRead_);
    pendingRead_ = nullptr;
    std::optional<std::string> error = data ? std::nullopt : readError_;
    later([handler = std::move(handler), data = std::move(data), ended,
           error = std::move(error)]() mutable { handler(std::move(data), ended, error); });
}

} // namespace orvanta
