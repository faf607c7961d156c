// The listener side of the server: the TCP listener and its advert on the local network, their
// retries, and the sleep and wake observers that withdraw and restore the advert.

#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/device/MacList.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/RetryBackoff.h"

namespace orvanta {
namespace {

// A broken network is retried at most once a minute: quiet in the log, and back soon after it
// heals.
constexpr std::int64_t longestListenerRetry = 60;
// The log lines below spell this type out themselves, so a new value here has to be written there
// too.
constexpr const char* advertType = "_orvanta._tcp";

} // namespace

void HostSignalingServer::startListener() {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (shuttingDown)
        return;
    auto made = environment.makeListener(environment.advertises);
    if (!made)
        return;
    // While the Mac sleeps, or when the host doesn't advertise, this passes no service: the
    // listener still starts, just without an advert.
    made->setService(advertisedService());
    made->onRegistered = [weak = weak_from_this()](const std::string& name) {
        if (const auto server = weak.lock())
            server->advertisedName = name;
    };
    made->onConnection = [weak = weak_from_this()](std::shared_ptr<SignalingConnection> newcomer) {
        if (const auto server = weak.lock())
            server->acceptConnection(std::move(newcomer));
    };
    // Only the current listener's events count: a failed one may still report.
    made->onState = [weak = weak_from_this(), which = std::weak_ptr<HostListener>(made)](
                        HostListener::State state, const std::optional<std::string>& error) {
        const auto server = weak.lock();
        const auto reporting = which.lock();
        if (!server || !reporting || server->listener != reporting)
            return;
        server->listenerStateChanged(state, error);
    };
    made->start();
    listener = std::move(made);
    Log::line("host: waiting for a client on the same network…");
}

void HostSignalingServer::listenerStateChanged(HostListener::State state,
                                               const std::optional<std::string>& error) {
    if (state == HostListener::State::failed) {
        retryListener(error.value_or("unknown error"));
        return;
    }
    if (state != HostListener::State::ready)
        return;
    std::string advert = ", not advertising";
    if (environment.advertises) {
        // An advert waiting for its daemon is not one a device can see yet.
        const auto unavailable = listener->advertUnavailable();
        advert = unavailable ? ", not advertised: " + *unavailable : ", advertising _orvanta._tcp";
    }
    Log::line("host: listening on port " + std::to_string(listener->port()) + advert);
    // Counting starts over, so a failure after a good start waits the first delay again and not
    // the one last reached.
    listenerFailures = 0;
    if (onConnectionChange)
        onConnectionChange(HostStatus::Connection::waiting());
}

// The failed listener is dropped before anything else; from then on the check in onState ignores
// whatever it still reports.
void HostSignalingServer::retryListener(const std::string& error) {
    if (listener) {
        listener->cancel();
        listener.reset();
    }
    // Counted before the delay is asked for, so the first failure asks with 1, and the log shows
    // that same number as the retry's.
    ++listenerFailures;
    const std::int64_t delay = RetryBackoff::delay(listenerFailures, longestListenerRetry);
    Log::line("host: Bonjour listener _orvanta._tcp failed (" + error + "); retry " +
              std::to_string(listenerFailures) + " in " + std::to_string(delay) + " s");
    if (onConnectionChange)
        onConnectionChange(HostStatus::Connection::advertiseFailed(error, delay));
    // At most one retry stays pending; a second timer would start another listener on top of the
    // first.
    if (listenerRetry_)
        listenerRetry_->cancel();
    listenerRetry_ =
        environment.scheduler->after(static_cast<double>(delay), [weak = weak_from_this()] {
            if (const auto server = weak.lock())
                server->startListener();
        });
}

// The retry has to go as well as the listener, or its timer could bring a new one up after the
// stop. With neither present this does nothing, so it can be called again.
void HostSignalingServer::stopListener() {
    if (listenerRetry_) {
        listenerRetry_->cancel();
        listenerRetry_.reset();
    }
    if (listener) {
        listener->cancel();
        listener.reset();
    }
}

void HostSignalingServer::advertiseInUse(bool inUse) {
    // Stored before the advert is rebuilt, since makeAdvert reads it. With no listener at the
    // moment, startListener picks the value up later; the rendezvous side is told either way.
    advertisedInUse = inUse;
    if (listener)
        listener->setService(advertisedService());
    tellRendezvousInUse(inUse);
}

std::optional<AdvertisedService> HostSignalingServer::advertisedService() const {
    if (!environment.advertises || asleep)
        return std::nullopt;
    return makeAdvert();
}

AdvertisedService HostSignalingServer::makeAdvert() const {
    AdvertisedService service;
    service.type = std::string(advertType);
    service.txt["inUse"] = advertisedInUse ? "1" : "0";
    if (const auto kind = environment.macKind())
        service.txt["kind"] = std::string(kind->rawValue());
    // The key, like the kind, goes in only when there is one, so a reader of the advert has to
    // accept its absence; inUse is always there.
    if (identity)
        service.txt["key"] = MacList::shortKey(identity->key()->publicKey().x963Representation());
    return service;
}

void HostSignalingServer::watchSleep() {
    // Without an advert there is nothing to withdraw, so sleep isn't followed and sleepChanged
    // isn't called from here.
    if (!environment.advertises)
        return;
    follows.push_back(environment.observeSleep([weak = weak_from_this()](bool goingToSleep) {
        if (const auto server = weak.lock())
            server->sleepChanged(goingToSleep);
    }));
}

void HostSignalingServer::sleepChanged(bool goingToSleep) {
    Log::line(goingToSleep ? "host: going to sleep — Bonjour advert withdrawn"
                           : "host: awake — advertising again");
    // Set before advertisedService is asked: true makes it return none, false brings the advert
    // back with the current inUse. The listener itself is kept, and one that a retry starts during
    // sleep stays without an advert too.
    asleep = goingToSleep;
    if (listener)
        listener->setService(advertisedService());
    tellRendezvousSleep(goingToSleep);
}

} // namespace orvanta
