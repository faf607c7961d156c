/*
 * Checks through an environment variable whether the tests run inside the private namespace, and
 * browses repeatedly until a service type shows no adverts.
 */
#include "e2e/LocalNetwork.h"

#include <cstdlib>
#include <string_view>

namespace orvanta::e2e {

bool insidePrivateNetwork() {
    const char* where = std::getenv("ORVANTA_NETNS_AVAHI");
    return where != nullptr && std::string_view(where) == "inside";
}

bool noAdvertsOf(const std::string& type, double seconds) {
    return waitUntil([&type] { return browseOnce(type).empty(); }, seconds);
}

} // namespace orvanta::e2e
