/*
 * Picks the route from the kind of action and whether its key equals the session's; with no
 * session no key matches, so the answer is ownConnection.
 */
#include "OrvantaKit/trust/AdminRoute.h"

namespace orvanta {

AdminRoute AdminRoute::route(const Action& action, const std::optional<Bytes>& sessionKey) {
    const auto isSessionKey = [&](const Bytes& key) { return sessionKey && key == *sessionKey; };
    if (const auto* remove = std::get_if<Remove>(&action))
        return isSessionKey(remove->key) ? disconnectAndReview : ownConnection;
    if (const auto* forget = std::get_if<Forget>(&action))
        return isSessionKey(forget->key) ? ownConnectionEndingTheSession : ownConnection;
    return ownConnection;
}

} // namespace orvanta
