#include "tools/rendezvous/FakeRendezvous.h"

#include "OrvantaKit/device/PresenceAsking.h"
#include "OrvantaKit/trust/Crypto.h"
#include "OrvantaKit/trust/DeviceList.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>

namespace orvanta::rendezvous {
namespace {

constexpr const char* hostPath = "/v1/host";
constexpr const char* sessionPrefix = "/v1/host/session/";
constexpr const char* devicePath = "/v1/device";
constexpr const char* presencePath = "/v1/presence";
constexpr const char* presenceBatchPath = "/v1/presence/batch";
// A session id: 16 random bytes as 32 hex digits, the shape the host accepts.
constexpr std::size_t sessionBytes = 16;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::map<std::string, std::string> queryOf(const QUrl& url) {
    std::map<std::string, std::string> items;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        items[key.toStdString()] = value.toStdString();
    return items;
}

std::optional<RendezvousMessage> decode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    try {
        return WireCodec::decodeRendezvous(Bytes(bytes.begin(), bytes.end()));
    } catch (...) {
        return std::nullopt;
    }
}

std::string reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

template <typename Socket>
void keepTrack(std::vector<QPointer<Socket>>& sockets, Socket* socket) {
    std::erase_if(sockets, [](const QPointer<Socket>& kept) { return kept.isNull(); });
    sockets.emplace_back(socket);
}

} // namespace

struct FakeRendezvous::HostLink {
    QWebSocket* socket = nullptr;
    std::string room;
    std::string nonce;
    bool admitted = false;
    // The room's pairing token (hex) and its end, while Add a Device is open.
    std::optional<std::string> token;
    std::int64_t until = 0;
    // The host's key from its sign-in, the devices its last verified list names, and whether it
    // last said it is in use.
    Bytes key;
    std::vector<Bytes> listed;
    bool inUse = false;
};

struct FakeRendezvous::Session {
    std::string id;
    std::string room;
    QWebSocket* device = nullptr;
    QWebSocket* host = nullptr;
    std::string nonce;
    bool bridged = false;
    // What the device said before the bridge stood.
    std::vector<QString> early;
    std::unique_ptr<QTimer> wait;
};

FakeRendezvous::FakeRendezvous()
    : ice{Rendezvous::IceServer{
          {"stun:stun." + std::string(Rendezvous::relayDomain()) + ":3478",
           "turn:turn." + std::string(Rendezvous::relayDomain()) + ":3478?transport=udp"},
          "fake",
          "fake"}},
      tcp_(std::make_unique<QTcpServer>()),
      webSockets_(std::make_unique<QWebSocketServer>(QStringLiteral("orvanta-rendezvous"),
                                                     QWebSocketServer::NonSecureMode)) {
    connect(tcp_.get(), &QTcpServer::newConnection, this, &FakeRendezvous::accepted);
    connect(webSockets_.get(), &QWebSocketServer::newConnection, this,
            &FakeRendezvous::webSocketOpened);
}

FakeRendezvous::~FakeRendezvous() {
    // The sockets go with their server; none of their last signals may reach this half-gone
    // object.
    webSockets_->disconnect(this);
    for (auto* socket : webSockets_->findChildren<QWebSocket*>())
        socket->disconnect(this);
    for (const auto& socket : webSocketsOpened_)
        if (socket)
            socket->disconnect(this);
    sessions_.clear();
    hosts_.clear();
    // A WebSocket lets go of its connection only later, so what is left of the connections goes
    // after the WebSockets and their server.
    for (const auto& socket : webSocketsOpened_)
        delete socket.data();
    webSockets_.reset();
    for (const auto& socket : upgraded_)
        delete socket.data();
}

bool FakeRendezvous::listen(std::uint16_t port) {
    return tcp_->listen(QHostAddress::LocalHost, port);
}

std::uint16_t FakeRendezvous::port() const {
    return tcp_->serverPort();
}

std::string FakeRendezvous::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

void FakeRendezvous::addHttpRoute(std::string method, std::string path, HttpHandler handler) {
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeRendezvous::note(const std::string& event) {
    events.push_back(event);
    if (onEvent)
        onEvent(event);
}

void FakeRendezvous::send(QWebSocket* socket, const RendezvousMessage& message) {
    const Bytes bytes = WireCodec::encodeRendezvous(message);
    socket->sendTextMessage(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size())));
}

std::vector<std::string> FakeRendezvous::rooms() const {
    std::vector<std::string> linked;
    for (const auto& host : hosts_)
        if (host->admitted)
            linked.push_back(host->room);
    return linked;
}

std::vector<RendezvousMessage> FakeRendezvous::heardOf(const std::string& type) const {
    std::vector<RendezvousMessage> found;
    for (const auto& entry : heard)
        if (entry.message.type() == type)
            found.push_back(entry.message);
    return found;
}

// Plain connections: HTTP, or a WebSocket upgrade handed to the WebSocket server.

void FakeRendezvous::accepted() {
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { routeRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeRendezvous::routeRequest(QTcpSocket* socket) {
    // Only peek: an upgrade's request must stay unread for the WebSocket server.
    const QByteArray held = socket->peek(static_cast<qint64>(longestRequest) + 1);
    const auto headEnd = held.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (held.size() > static_cast<qsizetype>(longestRequest))
            socket->abort();
        return;
    }
    const QList<QByteArray> lines = held.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    bool upgrade = false;
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade" && value.toLower() == "websocket")
            upgrade = true;
        if (name == "content-length")
            length = value.toLongLong();
    }
    if (upgrade) {
        socket->disconnect(this);
        socket->disconnect(socket);
        socket->setParent(nullptr);
        keepTrack(upgraded_, socket);
        webSockets_->handleConnection(socket);
        return;
    }
    if (length < 0 || length > static_cast<qsizetype>(longestRequest)) {
        socket->abort();
        return;
    }
    if (held.size() < headEnd + 4 + length)
        return; // the body is still on its way
    socket->disconnect(this);
    socket->read(headEnd + 4);
    const QByteArray body = socket->read(length);
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    HttpRequest request{requestLine.value(0).toStdString(), target.path().toStdString(),
                        queryOf(target), Bytes(body.begin(), body.end())};
    answerHttp(socket, request);
}

void FakeRendezvous::answerHttp(QTcpSocket* socket, const HttpRequest& request) {
    HttpResponse response{404, "text/plain", bytesOf("not found\n")};
    const auto route = routes_.find({request.method, request.path});
    if (route != routes_.end())
        response = route->second(request);
    else if (request.method == "POST" &&
             (request.path == presencePath || request.path == presenceBatchPath))
        response = answerPresence(request, request.path == presenceBatchPath);
    const std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                             reasonPhrase(response.status) +
                             "\r\nContent-Type: " + response.contentType +
                             "\r\nContent-Length: " + std::to_string(response.body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    socket->write(head.data(), static_cast<qint64>(head.size()));
    socket->write(reinterpret_cast<const char*>(response.body.data()),
                  static_cast<qint64>(response.body.size()));
    socket->disconnectFromHost();
}

void FakeRendezvous::webSocketOpened() {
    while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        keepTrack(webSocketsOpened_, socket);
        const QUrl url = socket->requestUrl();
        const std::string path = url.path().toStdString();
        const auto query = queryOf(url);
        const auto mac = query.find("mac");
        if (path == devicePath) {
            deviceKnocked(socket, query);
            continue;
        }
        if (path.rfind(hostPath, 0) == 0)
            hostRequests.push_back(path + (url.hasQuery() ? "?" + url.query().toStdString() : ""));
        if (path == hostPath && mac != query.end()) {
            hostLinked(socket, mac->second);
            continue;
        }
        if (path.rfind(sessionPrefix, 0) == 0 && mac != query.end()) {
            dialledBack(socket, path.substr(std::string(sessionPrefix).size()), mac->second);
            continue;
        }
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    }
}

// Presence questions.

std::optional<Rendezvous::Presence>
FakeRendezvous::presenceOf(const Rendezvous::PresenceRequest& question) const {
    const auto now = std::chrono::duration_cast<std::chrono::minutes>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto key = P256::PublicKey::fromX963(question.key);
    const auto der = P256::derSignature(question.sig);
    if (!key || !der || question.minute < now - presenceMinuteSlack ||
        question.minute > now + presenceMinuteSlack ||
        !key->isValidSignature(*der,
                               SignedInput::presence(question.room, question.key, question.minute)))
        return std::nullopt;
    // Only a device the room's own list names may learn about it; to anyone else a room is as
    // good as unknown.
    for (const auto& host : hosts_) {
        if (host->room != question.room)
            continue;
        if (std::find(host->listed.begin(), host->listed.end(), question.key) == host->listed.end())
            return std::nullopt;
        return Rendezvous::Presence{host->admitted, host->inUse};
    }
    return Rendezvous::Presence{false, false};
}

FakeRendezvous::HttpResponse FakeRendezvous::answerPresence(const HttpRequest& request,
                                                            bool batch) {
    presenceRequests.push_back(request.path);
    if (presenceStatus)
        return {*presenceStatus, "text/plain", {}};
    if (batch && !presenceBatches)
        return {404, "text/plain", bytesOf("not found\n")};
    const HttpResponse unreadable{400, "text/plain", bytesOf("unreadable question\n")};
    try {
        const json::Json body = WireCodec::readJson(request.body, longestRequest);
        if (!batch) {
            const auto answer = presenceOf(Rendezvous::PresenceRequest::fromJson(body));
            if (!answer)
                return {401, "text/plain", bytesOf("unverified\n")};
            return {200, "application/json", WireCodec::writeJson(answer->toJson())};
        }
        const auto questions = PresenceAsking::Batch::fromJson(body).questions;
        PresenceAsking::Answers answers;
        for (const auto& question : questions)
            answers.answers.push_back(presenceOf(question));
        return {200, "application/json", WireCodec::writeJson(answers.toJson())};
    } catch (...) {
        return unreadable;
    }
}

// The host's control link.

void FakeRendezvous::hostLinked(QWebSocket* socket, const std::string& room) {
    auto link = std::make_unique<HostLink>();
    link->socket = socket;
    link->room = room;
    link->nonce = base64Encode(Crypto::randomBytes(32));
    HostLink* raw = link.get();
    hosts_.push_back(std::move(link));
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& text) { hostSaid(*raw, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, raw] {
        note("host left room " + raw->room);
        std::erase_if(hosts_, [raw](const auto& host) { return host.get() == raw; });
    });
    note("host knocks at room " + room);
    send(socket, RendezvousMessage::Challenge{raw->nonce});
}

bool FakeRendezvous::verifies(const RendezvousMessage::Auth& auth, const std::string& nonce,
                              const std::string& room) const {
    const auto key = P256::PublicKey::fromX963(auth.key);
    const auto der = P256::derSignature(auth.signature);
    return key && der && Rendezvous::room(auth.key) == room &&
           key->isValidSignature(*der, SignedInput::rendezvousMac(nonce, room));
}

void FakeRendezvous::hostSaid(HostLink& link, const QString& text) {
    const auto message = decode(text);
    if (!message) {
        note("host sent an unreadable message");
        return;
    }
    heard.push_back({link.room, *message});
    if (const auto* auth = message->as<RendezvousMessage::Auth>()) {
        if (link.admitted)
            return;
        if (!admitHosts || !verifies(*auth, link.nonce, link.room)) {
            note("host refused at room " + link.room);
            link.socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            return;
        }
        link.admitted = true;
        link.key = auth->key;
        note("host signed in to room " + link.room);
        send(link.socket, RendezvousMessage::Welcome{keepAlive});
        return;
    }
    if (!link.admitted)
        return;
    if (message->is<RendezvousMessage::Ping>()) {
        if (answerPings)
            send(link.socket, RendezvousMessage::Pong{});
        return;
    }
    if (const auto* pairing = message->as<RendezvousMessage::Pairing>()) {
        link.token = digestPrefixHex(pairing->token);
        link.until = pairing->until;
        note("room " + link.room + " is pairing");
        return;
    }
    if (message->is<RendezvousMessage::PairingClosed>())
        link.token.reset();
    if (const auto* inUse = message->as<RendezvousMessage::InUse>())
        link.inUse = inUse->inUse;
    if (const auto* list = message->as<RendezvousMessage::List>()) {
        try {
            const auto key = P256::PublicKey::fromX963(link.key);
            if (!key)
                throw std::runtime_error("no key");
            const DeviceList devices = SignedDeviceList::verify(list->list, *key, 0);
            link.listed.clear();
            for (const auto& device : devices.devices)
                link.listed.push_back(device.key);
        } catch (...) {
            note("room " + link.room + " sent a list that does not verify");
        }
    }
}

void FakeRendezvous::sendToHosts(const RendezvousMessage& message) {
    for (const auto& host : hosts_)
        if (host->admitted)
            send(host->socket, message);
}

void FakeRendezvous::sendRawToHosts(const Bytes& bytes) {
    for (const auto& host : hosts_)
        if (host->admitted)
            host->socket->sendTextMessage(QString::fromUtf8(
                reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void FakeRendezvous::closeHosts() {
    for (const auto& host : hosts_)
        host->socket->close();
}

// The device's door and the host's dial-back.

void FakeRendezvous::refuseDevice(QWebSocket* socket, const std::string& reason) {
    note("device refused (" + reason + ")");
    send(socket, RendezvousMessage::Refused{reason});
    socket->close();
}

void FakeRendezvous::deviceKnocked(QWebSocket* socket,
                                   const std::map<std::string, std::string>& query) {
    const auto mac = query.find("mac");
    const auto token = query.find("token");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    HostLink* room = nullptr;
    for (const auto& host : hosts_) {
        if (!host->admitted)
            continue;
        if (mac != query.end() && host->room == mac->second)
            room = host.get();
        if (token != query.end() && host->token && *host->token == lower(token->second) &&
            host->until >= now)
            room = host.get();
    }
    if (!room) {
        refuseDevice(socket, mac != query.end() ? "offline" : "expired");
        return;
    }
    auto session = std::make_unique<Session>();
    session->id = digestPrefixHex(Crypto::randomBytes(sessionBytes));
    session->room = room->room;
    session->device = socket;
    session->wait = std::make_unique<QTimer>();
    session->wait->setSingleShot(true);
    const std::string id = session->id;
    connect(session->wait.get(), &QTimer::timeout, this, [this, id] {
        const auto found = sessions_.find(id);
        if (found == sessions_.end() || found->second->bridged)
            return;
        note("no dial-back for session " + id);
        QWebSocket* device = found->second->device;
        found->second->device = nullptr;
        endSession(id);
        refuseDevice(device, "offline");
    });
    session->wait->start(static_cast<int>(deviceWait * 1000));
    connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
        const auto found = sessions_.find(id);
        if (found == sessions_.end())
            return;
        Session& s = *found->second;
        if (s.bridged && s.host)
            s.host->sendTextMessage(text);
        else
            s.early.push_back(text);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, id] {
        const auto found = sessions_.find(id);
        if (found == sessions_.end())
            return;
        found->second->device = nullptr;
        endSession(id);
    });
    sessions_[id] = std::move(session);
    note("device waits in session " + id + " for room " + room->room);
    send(room->socket, RendezvousMessage::Incoming{id});
}

void FakeRendezvous::dialledBack(QWebSocket* socket, const std::string& id,
                                 const std::string& room) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second->host || found->second->room != room) {
        note("dial-back for no waiting session");
        send(socket, RendezvousMessage::Challenge{"none"});
        send(socket, RendezvousMessage::Refused{"expired"});
        socket->close();
        return;
    }
    Session& session = *found->second;
    session.host = socket;
    session.nonce = base64Encode(Crypto::randomBytes(32));
    connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
        const auto at = sessions_.find(id);
        if (at != sessions_.end())
            dialBackSaid(*at->second, text);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, id] {
        const auto at = sessions_.find(id);
        if (at == sessions_.end())
            return;
        at->second->host = nullptr;
        endSession(id);
    });
    send(socket, RendezvousMessage::Challenge{session.nonce});
}

void FakeRendezvous::dialBackSaid(Session& session, const QString& text) {
    if (session.bridged) {
        if (session.device)
            session.device->sendTextMessage(text);
        return;
    }
    const auto message = decode(text);
    const auto* auth = message ? message->as<RendezvousMessage::Auth>() : nullptr;
    if (!auth || !verifies(*auth, session.nonce, session.room)) {
        note("dial-back refused for session " + session.id);
        send(session.host, RendezvousMessage::Refused{"untrusted"});
        session.host->close();
        return;
    }
    if (refuseDialBacks) {
        note("dial-back refused for session " + session.id);
        send(session.host, RendezvousMessage::Refused{*refuseDialBacks});
        session.host->close();
        return;
    }
    if (!bridgeDialBacks) {
        note("dial-back left waiting for session " + session.id);
        return;
    }
    session.bridged = true;
    ++bridged;
    note("bridged session " + session.id);
    send(session.host, RendezvousMessage::Bridged{ice});
    for (const auto& early : session.early)
        session.host->sendTextMessage(early);
    session.early.clear();
}

void FakeRendezvous::endSession(const std::string& id) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end())
        return;
    auto session = std::move(found->second);
    sessions_.erase(found);
    if (session->device) {
        session->device->disconnect(this);
        session->device->close();
    }
    if (session->host) {
        session->host->disconnect(this);
        session->host->close();
    }
    note("session " + id + " ended");
}

} // namespace orvanta::rendezvous
