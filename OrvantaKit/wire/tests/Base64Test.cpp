/*
 * Checks Base64 in both directions against fixed texts, the decoder's refusals, and the short form
 * of a key's digest.
 */
#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/device/MacList.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Base64, KnownTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(viewOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, StrictDecodingRefusesEverythingButTheOneTrueText) {
    // "Zh==" and "Zm9=" have the right length and alphabet but leave non-zero bits behind the last
    // byte: 'h' is 33, binary 100001, and its low four bits must be zero.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v\n",
                            "Zh==", "Zm9=", "Zm-v", "Zm_v", " Zm9v", "=Zm9"})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(MacList, ShortKeyIsTheDigestsFirstEightBytesInHex) {
    // SHA-256 of "abc" begins ba7816bf8f01cfea.
    EXPECT_EQ(MacList::shortKey(viewOf("abc")), "ba7816bf8f01cfea");
}

} // namespace
} // namespace orvanta
