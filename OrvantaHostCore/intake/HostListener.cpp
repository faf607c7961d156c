/*
 * Accepts TCP connections, hands them to the owner and keeps the shared advertiser in step with
 * the listening port. State moves from setup to ready or failed through report(), which publishes
 * the advert on ready and posts the event to the loop; cancel() ends it without an event. A
 * listener starts once: after a failure or a cancel, start() does nothing.
 */
#include "OrvantaHostCore/intake/HostListener.h"

#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/runtime/Scheduler.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace orvanta {

TcpHostListener::TcpHostListener(std::shared_ptr<Advertiser> advertiser,
                                 std::shared_ptr<Scheduler> scheduler, std::uint16_t port)
    : advertiser_(std::move(advertiser)), scheduler_(std::move(scheduler)),
      server_(std::make_unique<QTcpServer>()), fixedPort_(port) {
    QObject::connect(server_.get(), &QTcpServer::newConnection, [this] {
        // One signal can stand for several pending sockets, so the queue is drained. A socket is
        // adopted even when it will be refused, since it is closed through the connection's
        // cancel().
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            auto connection = TcpSignalingConnection::adopt(socket);
            if (state_ != State::ready || !onConnection) {
                connection->cancel();
                continue;
            }
            onConnection(std::move(connection));
        }
    });
    QObject::connect(server_.get(), &QTcpServer::acceptError, [this](QAbstractSocket::SocketError) {
        // report() leaves the ready state, so errors after the first failure stop here.
        if (state_ == State::ready)
            report(State::failed, server_->errorString().toStdString());
    });
}

TcpHostListener::~TcpHostListener() {
    *alive_ = false;
    cancel();
}

void TcpHostListener::setService(std::optional<AdvertisedService> service) {
    ORVANTA_ASSERT_MAIN_THREAD();
    // Kept even before the listener is ready; report() publishes it once there is a port to name.
    service_ = std::move(service);
    if (state_ == State::ready)
        publish();
}

void TcpHostListener::publish() {
    if (!advertiser_)
        return;
    if (!service_) {
        advertiser_->setService(std::nullopt);
        advertised_ = false;
        return;
    }
    AdvertisedService service = *service_;
    // The port is filled into a copy at each publish, so whatever port the caller's service
    // carried is overwritten.
    service.port = port();
    advertiser_->setService(std::move(service));
    advertised_ = true;
}

void TcpHostListener::start() {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (state_ != State::setup)
        return;
    // The advertiser serves one listener at a time: this one, from now on.
    if (advertiser_) {
        // The advertiser outlives this listener and keeps these callbacks, so they check the weak
        // pointer before touching `this`.
        const std::weak_ptr<bool> alive = alive_;
        advertiser_->onRegistered = [this, alive](const std::string& name) {
            if (!alive.expired() && onRegistered)
                onRegistered(name);
        };
        advertiser_->onFailed = [this, alive](const std::string& error) {
            if (!alive.expired() && state_ == State::ready)
                report(State::failed, "advert: " + error);
        };
    }
    // Every address, IPv4 and IPv6; port 0 lets the system choose.
    if (!server_->listen(QHostAddress::Any, fixedPort_)) {
        report(State::failed, server_->errorString().toStdString());
        return;
    }
    report(State::ready);
}

void TcpHostListener::report(State state, std::optional<std::string> error) {
    state_ = state;
    if (state == State::ready)
        publish();
    // The advert is withdrawn when the owner cancels the failed listener, from the loop: a
    // failure may be reported from inside the advertiser's own callback.
    if (state == State::failed)
        server_->close();
    // The task holds its own copies of state and error, so two reports in quick succession each
    // arrive with their own values.
    scheduler_->post([this, alive = std::weak_ptr<bool>(alive_), state, error] {
        if (alive.expired() || !onState)
            return;
        onState(state, error);
    });
}

void TcpHostListener::cancel() {
    if (state_ == State::cancelled)
        return;
    state_ = State::cancelled;
    server_->close();
    // The advertiser is shared, so a listener that advertised nothing must leave it alone. For the
    // same reason, cancel an old listener before the next one publishes: a late cancel would
    // withdraw the newer advert.
    if (advertised_ && advertiser_)
        advertiser_->setService(std::nullopt);
    advertised_ = false;
}

std::optional<std::string> TcpHostListener::advertUnavailable() const {
    return advertiser_ ? advertiser_->unavailable() : std::nullopt;
}

std::uint16_t TcpHostListener::port() const {
    return server_->isListening() ? server_->serverPort() : 0;
}

} // namespace orvanta
