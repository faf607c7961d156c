#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace orvanta {

// Every signaling line the host reads or writes crosses one of these: a plain TCP stream a
// device opened to the listener, or a WebSocket the host dialled to the rendezvous service. The
// transport does no line framing and no JSON; it reads the next piece of bytes and sends bytes.
// Held by shared pointer; the pointer is the connection's identity.
//
// Main thread: made, started, read, written and cancelled there, and every handler is called
// there, never from inside the call that set it up.
class SignalingConnection : public std::enable_shared_from_this<SignalingConnection> {
public:
    enum class State { setup, preparing, ready, failed, cancelled };

    // `error` is set only with `failed`.
    using StateHandler = std::function<void(State state, const std::optional<std::string>& error)>;
    // One read: the bytes (absent when there are none), whether the other side ended the
    // conversation, and the read error if any.
    using ReceiveHandler = std::function<void(std::optional<Bytes> data, bool ended,
                                              const std::optional<std::string>& error)>;
    // Called once the bytes were handed to the network, with the send error if any.
    using SendCompletion = std::function<void(const std::optional<std::string>& error)>;

    struct Endpoint {
        std::string host; // an address in its usual text form, or a name
        std::uint16_t port = 0;
        bool operator==(const Endpoint&) const = default;
    };

    // A plain stream's read takes at most this many bytes.
    static constexpr std::size_t readLimit = 65'536;

    virtual ~SignalingConnection() = default;

    // The connection's identity as a number, unique in the process: what records kept per
    // connection are keyed by. Never 0.
    std::uint64_t id() const { return id_; }

    // Whether this is a WebSocket connection (a rendezvous dial-back or control link) rather
    // than a plain TCP stream from the local network.
    virtual bool isWebSocket() const = 0;

    virtual void setStateHandler(StateHandler handler) = 0;
    // Starts the connection; its state handler hears `ready` (or `failed`) later.
    virtual void start() = 0;
    // Ends the connection for good. Data already sent leaves first; a pending read ends with an
    // error; the state handler hears `cancelled`. Safe to call more than once.
    virtual void cancel() = 0;
    virtual State state() const = 0;
    // The state in words, for log lines ("ready", "failed (connection refused)", ...).
    std::string stateDescription() const;
    // The other side's address and port; none before it is known.
    virtual std::optional<Endpoint> remoteEndpoint() const = 0;

    // Issues exactly one read and calls the handler once. A WebSocket read is one whole message
    // (`ended` when the other side closed); a stream read is 1 to 65,536 bytes (`ended` when the
    // other side closed its half and nothing more is to come). Callers read in a loop by calling
    // again from the handler; one read is pending at a time.
    virtual void receiveSignal(ReceiveHandler handler) = 0;
    // Sends the bytes as one message: a WebSocket text message, or bytes on the stream.
    virtual void sendSignal(Bytes data, SendCompletion completion = nullptr) = 0;

private:
    static inline std::atomic<std::uint64_t> nextId_{1};
    const std::uint64_t id_ = nextId_++;
};

// A plain TCP signaling connection over a Qt socket: one a listener accepted, or one dialled.
class TcpSignalingConnection final : public SignalingConnection {
public:
    // Takes over a socket that is already connected (from a listener); `start` reports ready.
    static std::shared_ptr<TcpSignalingConnection> adopt(QTcpSocket* socket);
    // Dials a host and port when started.
    static std::shared_ptr<TcpSignalingConnection> dial(std::string host, std::uint16_t port);
    ~TcpSignalingConnection() override;

    bool isWebSocket() const override { return false; }
    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    State state() const override { return state_; }
    std::optional<Endpoint> remoteEndpoint() const override;
    void receiveSignal(ReceiveHandler handler) override;
    void sendSignal(Bytes data, SendCompletion completion = nullptr) override;

    explicit TcpSignalingConnection(QTcpSocket* socket);

private:
    void connectSignals();
    void setState(State state, std::optional<std::string> error = std::nullopt);
    void tryDeliver();
    void failSends(const std::string& error);
    void later(std::function<void()> work);

    QTcpSocket* socket_;
    std::optional<std::pair<std::string, std::uint16_t>> dialTo_;
    State state_ = State::setup;
    StateHandler stateHandler_;
    ReceiveHandler pendingRead_;
    bool remoteClosed_ = false;
    std::optional<std::string> readError_;
    std::int64_t queued_ = 0;
    std::int64_t written_ = 0;
    std::vector<std::pair<std::int64_t, SendCompletion>> sends_;
};

// A WebSocket signaling connection over a QWebSocket: one the host dials (see
// `rendezvousConnection`), or one a test server accepted.
class WebSocketSignalingConnection final : public SignalingConnection {
public:
    // A message larger than the rendezvous service ever sends closes the connection.
    static constexpr std::uint64_t maximumMessage = 65'536;

    // A connection to `url`, made when started.
    static std::shared_ptr<WebSocketSignalingConnection> dial(QUrl url);
    // Takes over a WebSocket that is already open; `start` reports ready.
    static std::shared_ptr<WebSocketSignalingConnection> adopt(QWebSocket* socket);
    ~WebSocketSignalingConnection() override;

    const QUrl& url() const { return url_; }
    // Whether the connection runs over TLS ("wss").
    bool usesTLS() const { return url_.scheme() == QStringLiteral("wss"); }

    bool isWebSocket() const override { return true; }
    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    State state() const override { return state_; }
    std::optional<Endpoint> remoteEndpoint() const override;
    void receiveSignal(ReceiveHandler handler) override;
    void sendSignal(Bytes data, SendCompletion completion = nullptr) override;

    WebSocketSignalingConnection(QWebSocket* socket, QUrl url, bool open);

private:
    void connectSignals();
    void setState(State state, std::optional<std::string> error = std::nullopt);
    void tryDeliver();
    void later(std::function<void()> work);

    QWebSocket* socket_;
    QUrl url_;
    bool open_;
    State state_ = State::setup;
    StateHandler stateHandler_;
    ReceiveHandler pendingRead_;
    struct Message {
        std::optional<Bytes> data;
        bool ended = false;
    };
    std::vector<Message> received_;
    std::optional<std::string> readError_;
};

// Makes, but does not start, a WebSocket connection to the rendezvous service: the base
// address's host and port, scheme "wss" when the base is "https" and "ws" otherwise, `path` as
// the whole path and "mac" = `mac` as the whole query. None when no address can be formed.
std::shared_ptr<WebSocketSignalingConnection>
rendezvousConnection(const std::string& base, const std::string& path, const std::string& mac);

} // namespace orvanta
