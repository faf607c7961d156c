#include "e2e/LocalNetwork.h"

#include <cstdlib>
#include <string_view>

namespace orvanta::e2e {

bool insidePrivateNetwork() {
    const char* where = std::getenv("ORVANTA_NETNS_AVAHI");
    return where != nullptr && std::string_view(where) == "inside";
}

} // namespace orvanta::e2e
