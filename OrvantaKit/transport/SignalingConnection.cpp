/*
 * Carries signaling bytes over a Qt TCP socket or a WebSocket, both behind one interface. Socket
 * signals and public calls update a few fields and then call tryDeliver, which answers the one
 * pending read once bytes, an end or an error are at hand. State changes, read results and send
 * failures are posted through deliverLater, so a handler may call straight back in. Connections
 * are made by adopt or dial, which take the socket and connect its signals; the state handler has
 * to be set before start to hear the first change.
 */
#include "OrvantaKit/transport/SignalingConnection.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace orvanta {
namespace {

const char* stateName(SignalingConnection::State state) {
    switch (state) {
    case SignalingConnection::State::setup:
        return "setup";
    case SignalingConnection::State::preparing:
        return "preparing";
    case SignalingConnection::State::ready:
        return "ready";
    case SignalingConnection::State::failed:
        return "failed";
    case SignalingConnection::State::cancelled:
        return "cancelled";
    }
    return "unknown";
}

// Runs work at the main loop's next turn, only while the connection still exists: handlers are
// never called from inside the call that asked for them.
void deliverLater(const std::weak_ptr<SignalingConnection>& weak, std::function<void()> work) {
    // Work queued to the one application object runs in the order it was posted, so a handler
    // hears `preparing` before `ready`.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, work = std::move(work)] {
            // Held for the work's length: the work may drop the owner's last reference.
            if (const auto strong = weak.lock())
                work();
        },
        Qt::QueuedConnection);
}

// A socket handler holds its connection for the handler's length: a completion or handler it
// calls may hold the connection's last reference and drop it, and the handler reads the
// connection again after. None while the connection is being destroyed.
template <class Connection> std::shared_ptr<Connection> holdFor(Connection* connection) {
    return std::static_pointer_cast<Connection>(connection->weak_from_this().lock());
}

constexpr const char* cancelledError = "the connection was cancelled";
constexpr const char* notConnectedError = "the connection is not open";

} // namespace

std::string SignalingConnection::stateDescription() const {
    return stateName(state());
}

// A plain TCP stream.

std::shared_ptr<TcpSignalingConnection> TcpSignalingConnection::adopt(QTcpSocket* socket) {
    // A socket taken from a server is that server's child and would be deleted with it; without a
    // parent it belongs to the connection alone.
    socket->setParent(nullptr);
    auto connection = std::make_shared<TcpSignalingConnection>(socket);
    connection->connectSignals();
    return connection;
}

std::shared_ptr<TcpSignalingConnection> TcpSignalingConnection::dial(std::string host,
                                                                     std::uint16_t port) {
    auto connection = std::make_shared<TcpSignalingConnection>(new QTcpSocket());
    connection->dialTo_ = std::make_pair(std::move(host), port);
    connection->connectSignals();
    return connection;
}

// Use adopt or dial instead: without connectSignals the connection hears nothing, and without a
// shared pointer deliverLater drops all its work.
TcpSignalingConnection::TcpSignalingConnection(QTcpSocket* socket) : socket_(socket) {}

TcpSignalingConnection::~TcpSignalingConnection() {
    // The signal handlers capture a raw `this`, so they are cut off before the close below can
    // emit `disconnected`. deleteLater is needed because the last reference may go while the
    // socket is still emitting a signal.
    socket_->disconnect();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->disconnectFromHost();
    socket_->deleteLater();
}

// Work may capture a raw `this`: deliverLater runs it only while holding a strong reference, and
// drops it if the connection has gone.
void TcpSignalingConnection::later(std::function<void()> work) {
    deliverLater(weak_from_this(), std::move(work));
}

void TcpSignalingConnection::connectSignals() {
    QObject::connect(socket_, &QTcpSocket::connected, socket_, [this] {
        const auto self = holdFor(this);
        // A late `connected` must not bring a cancelled or failed connection back to ready.
        if (self && state_ == State::preparing)
            setState(State::ready);
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
        if (const auto self = holdFor(this))
            tryDeliver();
    });
    QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] {
        const auto self = holdFor(this);
        if (!self)
            return;
        // Set before tryDeliver, which needs it to report the end. Sends still listed fail here,
        // while bytes already received stay readable.
        remoteClosed_ = true;
        failSends(notConnectedError);
        tryDeliver();
    });
    QObject::connect(socket_, &QTcpSocket::bytesWritten, socket_, [this](qint64 bytes) {
        const auto self = holdFor(this);
        if (!self)
            return;
        // written_ is a running total, and each entry of sends_ holds the total at which it is
        // complete. After sends of 10 and 5 bytes the marks are 10 and 15: a report of 12
        // completes only the first, 3 more the second.
        written_ += bytes;
        while (!sends_.empty() && sends_.front().first <= written_) {
            // The entry is taken out before its completion runs, because the completion is called
            // directly here and may send again, which appends to sends_.
            auto completion = std::move(sends_.front().second);
            sends_.erase(sends_.begin());
            if (completion)
                completion(std::nullopt);
        }
    });
    QObject::connect(
        socket_, &QTcpSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError error) {
            const auto self = holdFor(this);
            if (!self)
                return;
            // The other side closing is a normal end, not a failure: setting readError_ would stop
            // tryDeliver from handing out the bytes still buffered.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                remoteClosed_ = true;
                tryDeliver();
                return;
            }
            const std::string text = socket_->errorString().toStdString();
            readError_ = text;
            failSends(text);
            if (state_ == State::setup || state_ == State::preparing || state_ == State::ready)
                setState(State::failed, text);
            tryDeliver();
        });
}

void TcpSignalingConnection::setState(State state, std::optional<std::string> error) {
    // state_ changes at once, while the report follows with the value captured here, so two quick
    // changes are both heard. A change made while no handler is set is not reported afterwards.
    state_ = state;
    if (!stateHandler_)
        return;
    later([this, state, error = std::move(error)] {
        if (stateHandler_)
            stateHandler_(state, error);
    });
}

void TcpSignalingConnection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void TcpSignalingConnection::start() {
    if (state_ != State::setup)
        return;
    if (!dialTo_) {
        setState(socket_->state() == QAbstractSocket::ConnectedState ? State::ready : State::failed,
                 socket_->state() == QAbstractSocket::ConnectedState
                     ? std::nullopt
                     : std::optional<std::string>(notConnectedError));
        // Bytes that arrived before anyone listened are waiting in the socket.
        tryDeliver();
        return;
    }
    // `preparing` comes before the dial because the `connected` handler moves to ready only from
    // that state.
    setState(State::preparing);
    socket_->connectToHost(QString::fromStdString(dialTo_->first), dialTo_->second);
}

void TcpSignalingConnection::cancel() {
    if (state_ == State::cancelled)
        return;
    // Set before the close, since disconnectFromHost can emit `disconnected` at once and its
    // handler calls tryDeliver: a pending read then gets this error instead of unread bytes.
    readError_ = cancelledError;
    // Bytes already written leave before the stream closes.
    socket_->disconnectFromHost();
    setState(State::cancelled);
    tryDeliver();
}

std::optional<SignalingConnection::Endpoint> TcpSignalingConnection::remoteEndpoint() const {
    if (socket_->peerAddress().isNull())
        return std::nullopt;
    return Endpoint{socket_->peerAddress().toString().toStdString(), socket_->peerPort()};
}

void TcpSignalingConnection::receiveSignal(ReceiveHandler handler) {
    pendingRead_ = std::move(handler);
    tryDeliver();
}

// Called after each event that might answer the pending read. Bytes stay in the socket until a
// read asks for them, and once readError_ is set they are no longer handed out.
void TcpSignalingConnection::tryDeliver() {
    if (!pendingRead_)
        return;
    std::optional<Bytes> data;
    if (readError_ == std::nullopt && socket_->bytesAvailable() > 0) {
        const qint64 take =
            std::min<qint64>(socket_->bytesAvailable(), static_cast<qint64>(readLimit));
        const QByteArray bytes = socket_->read(take);
        data = Bytes(bytes.begin(), bytes.end());
    }
    // Checked after the read above, so the end is told only with or after the last bytes. With
    // 70,000 bytes buffered after the close, one read gets 65,536 with `ended` false, the next
    // 4,464 with `ended` true.
    const bool ended = remoteClosed_ && socket_->bytesAvailable() == 0;
    if (!data && !ended && !readError_)
        return; // wait for bytes, the end or an error
    // The slot is emptied before the handler is posted, so the handler can ask for the next read
    // and no second event can answer this one.
    auto handler = std::move(pendingRead_);
    pendingRead_ = nullptr;
    std::optional<std::string> error = data ? std::nullopt : readError_;
    later([handler = std::move(handler), data = std::move(data), ended,
           error = std::move(error)]() mutable { handler(std::move(data), ended, error); });
}

void TcpSignalingConnection::sendSignal(Bytes data, SendCompletion completion) {
    // A disconnect does not change state_, so the socket's own state is checked as well.
    if (state_ != State::ready || socket_->state() != QAbstractSocket::ConnectedState) {
        if (completion)
            later([completion = std::move(completion)] { completion(notConnectedError); });
        return;
    }
    const qint64 wrote = socket_->write(reinterpret_cast<const char*>(data.data()),
                                        static_cast<qint64>(data.size()));
    if (wrote != static_cast<qint64>(data.size())) {
        if (completion)
            later([completion = std::move(completion),
                   error = socket_->errorString().toStdString()] { completion(error); });
        return;
    }
    queued_ += wrote;
    // No bytesWritten signal follows an empty write, so its completion could be left waiting for
    // some later send; it is posted at once instead.
    if (data.empty()) {
        if (completion)
            later([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    sends_.emplace_back(queued_, std::move(completion));
}

void TcpSignalingConnection::failSends(const std::string& error) {
    // The list is moved out first, so each completion is posted at most once and a `disconnected`
    // after an error finds nothing left to fail.
    auto sends = std::move(sends_);
    sends_.clear();
    for (auto& [_, completion] : sends)
        if (completion)
            later([completion = std::move(completion), error] { completion(error); });
}

// A WebSocket.

std::shared_ptr<WebSocketSignalingConnection> WebSocketSignalingConnection::dial(QUrl url) {
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13);
    auto connection = std::make_shared<WebSocketSignalingConnection>(socket, std::move(url), false);
    connection->connectSignals();
    return connection;
}

std::shared_ptr<WebSocketSignalingConnection>
WebSocketSignalingConnection::adopt(QWebSocket* socket) {
    socket->setParent(nullptr);
    auto connection =
        std::make_shared<WebSocketSignalingConnection>(socket, socket->requestUrl(), true);
    connection->connectSignals();
    return connection;
}

WebSocketSignalingConnection::WebSocketSignalingConnection(QWebSocket* socket, QUrl url, bool open)
    : socket_(socket), url_(std::move(url)), open_(open) {
    socket_->setMaxAllowedIncomingMessageSize(maximumMessage);
    socket_->setMaxAllowedIncomingFrameSize(maximumMessage);
}

WebSocketSignalingConnection::~WebSocketSignalingConnection() {
    socket_->disconnect();
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->close();
    socket_->deleteLater();
}

void WebSocketSignalingConnection::later(std::function<void()> work) {
    deliverLater(weak_from_this(), std::move(work));
}

void WebSocketSignalingConnection::connectSignals() {
    QObject::connect(socket_, &QWebSocket::connected, socket_, [this] {
        const auto self = holdFor(this);
        if (self && state_ == State::preparing)
            setState(State::ready);
    });
    QObject::connect(socket_, &QWebSocket::textMessageReceived, socket_,
                     [this](const QString& text) {
                         const auto self = holdFor(this);
                         if (!self)
                             return;
                         const QByteArray bytes = text.toUtf8();
                         received_.push_back({Bytes(bytes.begin(), bytes.end()), false});
                         tryDeliver();
                     });
    QObject::connect(socket_, &QWebSocket::binaryMessageReceived, socket_,
                     [this](const QByteArray& bytes) {
                         const auto self = holdFor(this);
                         if (!self)
                             return;
                         received_.push_back({Bytes(bytes.begin(), bytes.end()), false});
                         tryDeliver();
                     });
    QObject::connect(socket_, &QWebSocket::disconnected, socket_, [this] {
        const auto self = holdFor(this);
        if (!self)
            return;
        // The end is queued as an entry without data, so it is read only after the messages that
        // came before it.
        received_.push_back({std::nullopt, true});
        tryDeliver();
    });
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket_,
                     [this](QAbstractSocket::SocketError error) {
                         const auto self = holdFor(this);
                         if (!self || error == QAbstractSocket::RemoteHostClosedError)
                             return; // the close arrives as `disconnected`
                         const std::string text = socket_->errorString().toStdString();
                         // The first error is kept, so the one set by cancel is not overwritten by
                         // what closing the socket may raise.
                         if (!readError_)
                             readError_ = text;
                         if (state_ == State::setup || state_ == State::preparing ||
                             state_ == State::ready)
                             setState(State::failed, text);
                         tryDeliver();
                     });
}

void WebSocketSignalingConnection::setState(State state, std::optional<std::string> error) {
    state_ = state;
    if (!stateHandler_)
        return;
    later([this, state, error = std::move(error)] {
        if (stateHandler_)
            stateHandler_(state, error);
    });
}

void WebSocketSignalingConnection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void WebSocketSignalingConnection::start() {
    if (state_ != State::setup)
        return;
    if (open_) {
        setState(socket_->state() == QAbstractSocket::ConnectedState ? State::ready : State::failed,
                 socket_->state() == QAbstractSocket::ConnectedState
                     ? std::nullopt
                     : std::optional<std::string>(notConnectedError));
        return;
    }
    setState(State::preparing);
    socket_->open(QNetworkRequest(url_));
}

void WebSocketSignalingConnection::cancel() {
    if (state_ == State::cancelled)
        return;
    readError_ = cancelledError;
    // tryDeliver hands out queued messages before an error, so unread ones are dropped here to let
    // them not come ahead of the cancel error.
    received_.clear();
    // The close frame follows the messages already sent.
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        socket_->close();
    else
        socket_->abort();
    setState(State::cancelled);
    tryDeliver();
}

std::optional<SignalingConnection::Endpoint> WebSocketSignalingConnection::remoteEndpoint() const {
    if (socket_->peerAddress().isNull())
        return std::nullopt;
    return Endpoint{socket_->peerAddress().toString().toStdString(), socket_->peerPort()};
}

void WebSocketSignalingConnection::receiveSignal(ReceiveHandler handler) {
    pendingRead_ = std::move(handler);
    tryDeliver();
}

// Each read takes one whole queue entry. Unlike in the TCP version, queued messages go before
// readError_, so what arrived ahead of a failure can still be read; with the queue empty, reads
// get the error.
void WebSocketSignalingConnection::tryDeliver() {
    if (!pendingRead_)
        return;
    std::optional<Message> message;
    if (!received_.empty()) {
        message = std::move(received_.front());
        received_.erase(received_.begin());
    }
    if (!message && !readError_)
        return;
    auto handler = std::move(pendingRead_);
    pendingRead_ = nullptr;
    if (!message) {
        later([handler = std::move(handler), error = readError_] {
            handler(std::nullopt, false, error);
        });
        return;
    }
    later([handler = std::move(handler), message = std::move(*message)]() mutable {
        handler(std::move(message.data), message.ended, std::nullopt);
    });
}

void WebSocketSignalingConnection::sendSignal(Bytes data, SendCompletion completion) {
    if (state_ != State::ready || socket_->state() != QAbstractSocket::ConnectedState) {
        if (completion)
            later([completion = std::move(completion)] { completion(notConnectedError); });
        return;
    }
    // The bytes go out as a text message, so they should be valid UTF-8: fromUtf8 replaces
    // sequences that are not.
    socket_->sendTextMessage(QString::fromUtf8(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size())));
    socket_->flush();
    if (completion)
        later([completion = std::move(completion)] { completion(std::nullopt); });
}

// The rendezvous service's address.

std::shared_ptr<WebSocketSignalingConnection>
rendezvousConnection(const std::string& base, const std::string& path, const std::string& mac) {
    // StrictMode turns down a malformed base instead of repairing it. A base with scheme https,
    // port 8443 and path /old, given path /dial and mac m1, becomes wss with the same host and
    // port and /dial?mac=m1.
    QUrl url(QString::fromStdString(base), QUrl::StrictMode);
    if (!url.isValid())
        return nullptr;
    url.setScheme(url.scheme() == QStringLiteral("https") ? QStringLiteral("wss")
                                                          : QStringLiteral("ws"));
    // DecodedMode takes the path literally, so a `%` or `?` in it is encoded and cannot start an
    // escape or the query.
    url.setPath(QString::fromStdString(path), QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mac"), QString::fromStdString(mac));
    url.setQuery(query);
    // A WebSocket address cannot carry a fragment.
    url.setFragment(QString());
    // Checked again because a path without a leading slash is invalid next to a host, and a base
    // that is a bare word leaves the host empty.
    if (!url.isValid() || url.host().isEmpty())
        return nullptr;
    return WebSocketSignalingConnection::dial(std::move(url));
}

} // namespace orvanta
