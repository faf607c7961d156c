#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvanta {

// One DNS-SD service as the host advertises it: published under the computer's name in the
// default domain.
struct AdvertisedService {
    std::string type;
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt;

    bool operator==(const AdvertisedService&) const = default;
};

// Publishes, replaces and withdraws the host's one advert while the listener stays open. Main
// thread; owned by the signaling server for its lifetime. Callbacks run on the main thread and
// must not destroy the advertiser.
class Advertiser {
public:
    virtual ~Advertiser() = default;

    // Publishes `service` in place of what was published; none withdraws the advert.
    virtual void setService(std::optional<AdvertisedService> service) = 0;
    // Why no advert can be up now, when that is known ("no Avahi daemon is running — …"); none
    // while it is up or on its way.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }

    // The name under which the advert was registered (it may differ from the computer's name
    // after a name conflict).
    std::function<void(const std::string& name)> onRegistered;
    // The advert could not be published; the text says why. Setting a service again retries.
    std::function<void(const std::string& error)> onFailed;
};

} // namespace orvanta
