#pragma once

#include "OrvantaKit/transport/SignalingConnection.h"
#include "platform/linux/Advertiser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;

namespace orvanta {

class Scheduler;

// The host's door on the local network: a TCP listener on a port the system chooses (or one the
// person fixed), and the DNS-SD advert that names that port, which can be replaced or withdrawn
// while the listener stays open. Its events arrive on the main loop, never inside the call that
// caused them. Main thread; the server owns one at a time and makes a new one after a failure.
class HostListener {
public:
    enum class State { setup, ready, failed, cancelled };

    virtual ~HostListener() = default;

    // Every accepted connection, not yet started.
    std::function<void(std::shared_ptr<SignalingConnection>)> onConnection;
    // `ready` once listening; `failed` with the error's text when it cannot listen, accept or
    // advertise.
    std::function<void(State, const std::optional<std::string>& error)> onState;
    // The name under which the advert was registered.
    std::function<void(const std::string& name)> onRegistered;

    // The advert's type and TXT, or none for no advert; published with the listener's port once
    // it is ready.
    virtual void setService(std::optional<AdvertisedService> service) = 0;
    virtual void start() = 0;
    // Stops listening and withdraws the advert. Safe to call more than once.
    virtual void cancel() = 0;
    // The port the system gave; 0 before the listener is ready.
    virtual std::uint16_t port() const = 0;
    // Why the advert can't be up now, when that is known; none otherwise.
    virtual std::optional<std::string> advertUnavailable() const { return std::nullopt; }
};

// The live listener: a Qt TCP server on every address, advertised through `advertiser`, which
// outlives it (one advertiser serves the listeners of the whole run). It listens on `port`, one
// the person fixed for their firewall, or on one the system chooses when that is 0.
class TcpHostListener final : public HostListener {
public:
    TcpHostListener(std::shared_ptr<Advertiser> advertiser, std::shared_ptr<Scheduler> scheduler,
                    std::uint16_t port = 0);
    ~TcpHostListener() override;
    TcpHostListener(const TcpHostListener&) = delete;
    TcpHostListener& operator=(const TcpHostListener&) = delete;

    void setService(std::optional<AdvertisedService> service) override;
    void start() override;
    void cancel() override;
    std::uint16_t port() const override;
    std::optional<std::string> advertUnavailable() const override;

private:
    void report(State state, std::optional<std::string> error = std::nullopt);
    void publish();

    std::shared_ptr<Advertiser> advertiser_;
    std::shared_ptr<Scheduler> scheduler_;
    std::unique_ptr<QTcpServer> server_;
    std::optional<AdvertisedService> service_;
    std::uint16_t fixedPort_ = 0;
    State state_ = State::setup;
    bool advertised_ = false;
    // Work posted to the loop checks it, so a listener that is gone hears nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvanta
