#pragma once

#include "tools/testdevice/SignalingDevice.h"

#include <QProcess>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// What a device sees of the Macs on its network: the adverts avahi-browse resolves. Main thread,
// under a QCoreApplication.

// One service as avahi-browse resolved it.
struct BrowsedService {
    std::string name;
    std::string address;
    int port = 0;
    std::map<std::string, std::string> txt;
};

// Follows the services of one type through a running avahi-browse: services appear once
// resolved and vanish when withdrawn. A TXT change after the first resolution is not seen; use
// `browseOnce` for that.
class Browser {
public:
    explicit Browser(const std::string& type);
    ~Browser();

    // The services seen now, by name.
    const std::map<std::string, BrowsedService>& services() const { return services_; }
    // Waits until the services seen satisfy `condition`.
    bool waitFor(const std::function<bool(const std::map<std::string, BrowsedService>&)>& condition,
                 double seconds);

private:
    void read();

    std::unique_ptr<QProcess> process_;
    std::string pending_;
    std::map<std::string, BrowsedService> services_;
};

// Browses once (about a second), resolving every service of `type` found.
std::map<std::string, BrowsedService> browseOnce(const std::string& type);

} // namespace orvanta::testdevice
