#include "tools/testdevice/PrivateNetwork.h"

#include <fstream>
#include <string>

namespace orvanta::testdevice {

bool isolatedNetwork() {
    // /proc/self/net follows the process's own namespace (/sys/class/net follows the mount's).
    std::ifstream devices("/proc/self/net/dev");
    if (!devices)
        return false;
    std::string line;
    int interfaces = 0;
    while (std::getline(devices, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue; // the two header lines
        const auto start = line.find_first_not_of(' ');
        if (line.substr(start, colon - start) != "lo")
            return false;
        ++interfaces;
    }
    return interfaces == 1;
}

} // namespace orvanta::testdevice
