#pragma once

#include "OrvantaHostCore/intake/HostListener.h"

#include <vector>

namespace orvanta::test {

// A listener that records what the server advertises and lets the test say when it is ready,
// when it fails and what connects. Main thread.
class FakeListener : public HostListener {
public:
    void setService(std::optional<AdvertisedService> service) override {
        services.push_back(std::move(service));
    }
    void start() override { started = true; }
    void cancel() override { cancelled = true; }
    std::uint16_t port() const override { return port_; }
    std::optional<std::string> advertUnavailable() const override { return unavailable; }

    void becomeReady(std::uint16_t port) {
        port_ = port;
        onState(State::ready, std::nullopt);
    }
    void fail(const std::string& error) { onState(State::failed, error); }

    // What is advertised now: the last service set, none before the first.
    std::optional<AdvertisedService> current() const {
        return services.empty() ? std::nullopt : services.back();
    }
    // The advert's TXT value for `key`, when an advert is published and has one.
    std::optional<std::string> txt(const std::string& key) const {
        const auto service = current();
        if (!service || !service->txt.contains(key))
            return std::nullopt;
        return service->txt.at(key);
    }

    std::vector<std::optional<AdvertisedService>> services;
    bool started = false;
    bool cancelled = false;
    std::optional<std::string> unavailable;

private:
    std::uint16_t port_ = 0;
};

} // namespace orvanta::test
