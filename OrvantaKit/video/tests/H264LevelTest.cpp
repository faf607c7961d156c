/*
 * Runs session descriptions through the level rewrite and compares the whole text, so a change
 * outside the two level digits fails too.
 */
#include "OrvantaKit/video/H264Level.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(H264Level, LevelsUpToFiveOneAreRaisedToFiveTwo) {
    struct Case {
        const char* sdp;
        const char* expected;
    };
    // In the doubled key, the six characters after the first key are "profil", which are not hex,
    // so only the key is passed over and the second one is found. The search is exact about letter
    // case, so "Profile-Level-Id=" is no match.
    const Case cases[] = {
        {"a=fmtp:97 profile-level-id=42e01f;packetization-mode=1",
         "a=fmtp:97 profile-level-id=42e034;packetization-mode=1"},
        {"profile-level-id=640c33", "profile-level-id=640c34"},
        // Above 5.1 the text stays, letter case included.
        {"profile-level-id=640c3C", "profile-level-id=640c3C"},
        {"profile-level-id=42E034", "profile-level-id=42E034"},
        // Every match, and nothing that is not one.
        {"a profile-level-id=42e01f b profile-level-id=4d001e c",
         "a profile-level-id=42e034 b profile-level-id=4d0034 c"},
        {"profile-level-id=42e0", "profile-level-id=42e0"},
        {"profile-level-id=42e0zz", "profile-level-id=42e0zz"},
        {"Profile-Level-Id=42e01f", "Profile-Level-Id=42e01f"},
        {"profile-level-id=profile-level-id=42e01f", "profile-level-id=profile-level-id=42e034"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(H264Level::raised(c.sdp), c.expected);
}

} // namespace
} // namespace orvanta
