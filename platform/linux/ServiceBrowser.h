#pragma once

#include <cstddef>
#include <functional>

namespace orvanta {

// Looks for the DNS-SD services of one type on the local network, for as long as it lives. Main
// thread; handlers run on the main thread, and a handler may destroy the browser.
class ServiceBrowser {
public:
    enum class State {
        // Browsing, with the network's answers coming in.
        ready,
        // The system refuses this process the local network: no answer will come.
        refused,
        // Browsing stopped for another reason.
        failed,
    };

    virtual ~ServiceBrowser() = default;

    // Begins browsing; the handlers must be set first.
    virtual void start() = 0;

    // The number of services now seen, each time it changes.
    std::function<void(std::size_t services)> onResultsChanged;
    std::function<void(State state)> onStateChanged;
};

} // namespace orvanta
