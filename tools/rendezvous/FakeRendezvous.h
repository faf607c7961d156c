#pragma once

#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/rendezvous/RendezvousMessage.h"
#include "OrvantaKit/support/Bytes.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace orvanta::rendezvous {

// A rendezvous service for tests, on 127.0.0.1 only. Hosts sign in to their room at "/v1/host"
// (challenge, a checked raw signature, welcome), are answered pings with pongs and have every
// message recorded; a device knocks at the test-only door "/v1/device" with "mac=<room>" or
// "token=<hex>", the room hears "incoming", and the host's dial-back at "/v1/host/session/<id>"
// is challenged, checked, bridged and then piped to the device. Plain HTTP shares the port:
// requests without a WebSocket upgrade go to the routes added with `addHttpRoute`, and to the
// presence paths "/v1/presence" and "/v1/presence/batch": signed questions by a device on the
// room's signed list are answered online while the room's host is signed in, and in use as it
// last published.
//
// Scriptable through its public fields and the send and close calls. Main thread, under a
// QCoreApplication.
class FakeRendezvous : public QObject {
    Q_OBJECT
public:
    struct HttpRequest {
        std::string method;
        std::string path;
        std::map<std::string, std::string> query;
        Bytes body;
    };
    struct HttpResponse {
        int status = 200;
        std::string contentType = "application/json";
        Bytes body;
    };
    using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

    // One message a host sent on its control link.
    struct Heard {
        std::string room;
        RendezvousMessage message;
    };

    // A request's head, or a POST body, larger than this is no client of ours.
    static constexpr std::size_t longestRequest = 65'536;

    FakeRendezvous();
    ~FakeRendezvous() override;

    // Listens on 127.0.0.1 (a port the system picks for 0); whether it could.
    bool listen(std::uint16_t port = 0);
    std::uint16_t port() const;
    // "http://127.0.0.1:<port>".
    std::string baseURL() const;

    // Answers plain HTTP requests for this method and path.
    void addHttpRoute(std::string method, std::string path, HttpHandler handler);

    // The script.
    // Whether the welcome asks for keep-alive pings.
    bool keepAlive = true;
    // False: pings go unanswered (a silent service).
    bool answerPings = true;
    // False: a host's auth is answered by closing its link.
    bool admitHosts = true;
    // A dial-back's verdict: bridged (none), or refused with this reason.
    std::optional<std::string> refuseDialBacks;
    // False: a dial-back gets no verdict at all.
    bool bridgeDialBacks = true;
    // The servers a bridged dial-back gets: the relay provider's, which tests never reach.
    std::vector<Rendezvous::IceServer> ice;
    // How long a device waits at its door for the host's dial-back, in seconds.
    double deviceWait = 20;

    // Presence: false answers the batch path 404, as a service without it would; a status here
    // answers every presence request with it and no body (429, 503, ...).
    bool presenceBatches = true;
    std::optional<int> presenceStatus;
    // A question's minute further than this from the service's own is stale (or a replay).
    static constexpr std::int64_t presenceMinuteSlack = 5;

    // Sends to every signed-in host, or closes their control links.
    void sendToHosts(const RendezvousMessage& message);
    void sendRawToHosts(const Bytes& bytes);
    void closeHosts();

    // What happened.
    // The path and query of every host WebSocket, control links and dial-backs alike.
    std::vector<std::string> hostRequests;
    std::vector<Heard> heard;
    // The path of every presence request, in order.
    std::vector<std::string> presenceRequests;
    // Rooms whose host signed in and is still linked.
    std::vector<std::string> rooms() const;
    // Dial-backs that passed the handshake and were bridged.
    int bridged = 0;
    // One line per event ("host signed in to <room>", ...); also handed to `onEvent`.
    std::vector<std::string> events;
    std::function<void(const std::string&)> onEvent;

    // Messages heard of one type ("list", "pairing", ...), in order.
    std::vector<RendezvousMessage> heardOf(const std::string& type) const;

private:
    struct HostLink;
    struct Session;

    void accepted();
    void routeRequest(QTcpSocket* socket);
    void answerHttp(QTcpSocket* socket, const HttpRequest& request);
    void webSocketOpened();
    void hostLinked(QWebSocket* socket, const std::string& room);
    void hostSaid(HostLink& link, const QString& text);
    void deviceKnocked(QWebSocket* socket, const std::map<std::string, std::string>& query);
    void dialledBack(QWebSocket* socket, const std::string& id, const std::string& room);
    void dialBackSaid(Session& session, const QString& text);
    void endSession(const std::string& id);
    void refuseDevice(QWebSocket* socket, const std::string& reason);
    bool verifies(const RendezvousMessage::Auth& auth, const std::string& nonce,
                  const std::string& room) const;
    HttpResponse answerPresence(const HttpRequest& request, bool batch);
    std::optional<Rendezvous::Presence>
    presenceOf(const Rendezvous::PresenceRequest& question) const;
    void note(const std::string& event);
    static void send(QWebSocket* socket, const RendezvousMessage& message);

    std::unique_ptr<QTcpServer> tcp_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    std::map<std::pair<std::string, std::string>, HttpHandler> routes_;
    std::vector<std::unique_ptr<HostLink>> hosts_;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
    // Every connection upgraded to a WebSocket, before and after its handshake: neither the
    // WebSocket server nor a closed WebSocket frees them while no event loop runs, and a test
    // ends without one.
    std::vector<QPointer<QTcpSocket>> upgraded_;
    std::vector<QPointer<QWebSocket>> webSocketsOpened_;
};

} // namespace orvanta::rendezvous
