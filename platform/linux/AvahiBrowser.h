#pragma once

#include "platform/linux/ServiceBrowser.h"

#include <memory>
#include <string>

namespace orvanta {

// Browses through the Avahi daemon, in the default domain, over every interface and protocol. Its
// client runs on GLib's default main context, which Qt's event loop dispatches, so the handlers
// run on the main thread. Without a daemon it waits for one. Nothing here refuses the local
// network to a process, so it never reports `refused`.
class AvahiBrowser final : public ServiceBrowser {
public:
    explicit AvahiBrowser(std::string type);
    ~AvahiBrowser() override;
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start() override;

    // The Avahi objects; they may outlive the browser by a turn of the loop.
    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace orvanta
