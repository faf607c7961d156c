/*
 * Checks which route an admin action takes, given the key of the current session if there is one.
 * Removing or forgetting the session's own key has a route of its own for each; another key, no
 * session at all, or pairing goes over a separate connection. The second test covers equality of
 * the actions themselves.
 */
#include "OrvantaKit/trust/AdminRoute.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Same length but different content, so a route that compared only sizes would fail.
const Bytes sessionKey(65, 7);
const Bytes otherKey(65, 8);

TEST(AdminRoute, RoutesEachActionBySessionKey) {
    struct Case {
        AdminRoute::Action action;
        std::optional<Bytes> session;
        AdminRoute expected;
    };
    const Case cases[] = {
        {AdminRoute::Remove{sessionKey}, sessionKey, AdminRoute::disconnectAndReview},
        {AdminRoute::Remove{otherKey}, sessionKey, AdminRoute::ownConnection},
        {AdminRoute::Remove{sessionKey}, std::nullopt, AdminRoute::ownConnection},
        {AdminRoute::Forget{sessionKey}, sessionKey, AdminRoute::ownConnectionEndingTheSession},
        {AdminRoute::Forget{otherKey}, sessionKey, AdminRoute::ownConnection},
        {AdminRoute::Forget{sessionKey}, std::nullopt, AdminRoute::ownConnection},
        {AdminRoute::Pair{}, sessionKey, AdminRoute::ownConnection},
        {AdminRoute::Pair{}, std::nullopt, AdminRoute::ownConnection},
        // A prefix of the session's key is another key.
        {AdminRoute::Remove{Bytes(64, 7)}, sessionKey, AdminRoute::ownConnection},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdminRoute::route(c.action, c.session), c.expected) << "case " << (&c - cases);
}

TEST(AdminRoute, ActionsEqualByCaseAndKey) {
    // Both sides carry the same key, so only the kind of action can make them differ.
    EXPECT_NE(AdminRoute::Action(AdminRoute::Remove{sessionKey}),
              AdminRoute::Action(AdminRoute::Forget{sessionKey}));
    EXPECT_NE(AdminRoute::Action(AdminRoute::Remove{sessionKey}),
              AdminRoute::Action(AdminRoute::Remove{otherKey}));
    EXPECT_EQ(AdminRoute::Action(AdminRoute::Pair{}), AdminRoute::Action(AdminRoute::Pair{}));
}

} // namespace
} // namespace orvanta
