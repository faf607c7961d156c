#pragma once

#include "platform/linux/Advertiser.h"

#include <vector>

namespace orvanta::test {

// Records what the server publishes, for tests; publishes nothing. Main thread.
class FakeAdvertiser : public Advertiser {
public:
    void setService(std::optional<AdvertisedService> service) override {
        services.push_back(std::move(service));
    }

    // What is published now: the last service set, none before the first.
    std::optional<AdvertisedService> current() const {
        return services.empty() ? std::nullopt : services.back();
    }
    // The advert's TXT value for `key`, when an advert is published and has one.
    std::optional<std::string> txt(const std::string& key) const {
        const auto service = current();
        if (!service)
            return std::nullopt;
        const auto found = service->txt.find(key);
        if (found == service->txt.end())
            return std::nullopt;
        return found->second;
    }

    // Every service set, in order.
    std::vector<std::optional<AdvertisedService>> services;
};

} // namespace orvanta::test
