#pragma once

#include "OrvantaKit/transport/SignalingConnection.h"

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvanta {

// Two connected ends of a signaling connection in memory, for tests: what one end sends the
// other reads, as whole messages (WebSocket kind) or as a byte stream (TCP kind); cancelling one
// end ends the other's reads. Handlers run through `post` (a manual scheduler's, for virtual
// time; the Qt loop by default), never inside the call that set them up. Main thread.
class MemoryConnection final : public SignalingConnection {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Pair = std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>>;

    static Pair pair(bool webSocket, Post post = nullptr);

    // Every message this end sent, in order.
    const std::vector<Bytes>& sent() const { return sent_; }
    // The network fails this end: reads end with the error, the state handler hears `failed`.
    void fail(const std::string& error);
    void setRemoteEndpoint(Endpoint endpoint) { remote_ = std::move(endpoint); }

    bool isWebSocket() const override { return webSocket_; }
    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void start() override;
    void cancel() override;
    State state() const override { return state_; }
    std::optional<Endpoint> remoteEndpoint() const override { return remote_; }
    void receiveSignal(ReceiveHandler handler) override;
    void sendSignal(Bytes data, SendCompletion completion = nullptr) override;

    MemoryConnection(bool webSocket, Post post);

private:
    void setState(State state, std::optional<std::string> error = std::nullopt);
    void arrive(Bytes data);
    void peerEnded();
    void tryDeliver();
    void later(std::function<void()> work);

    bool webSocket_;
    Post post_;
    std::weak_ptr<MemoryConnection> peer_;
    State state_ = State::setup;
    StateHandler stateHandler_;
    ReceiveHandler pendingRead_;
    std::deque<Bytes> inbox_; // whole messages, or stream chunks
    bool ended_ = false;
    std::optional<std::string> readError_;
    std::vector<Bytes> sent_;
    std::optional<Endpoint> remote_ = Endpoint{"127.0.0.1", 50000};
};

} // namespace orvanta
