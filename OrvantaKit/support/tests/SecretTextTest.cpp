#include "OrvantaKit/support/SecretText.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta {
namespace {

TEST(SecretText, TakingATextWipesWhereItCameFrom) {
    for (const std::string& text : {std::string("short"), std::string(100, 'k')}) {
        std::string source = text;
        const char* bytes = source.data();
        SecretText secret(std::move(source));
        EXPECT_EQ(secret.view(), text);
        EXPECT_TRUE(source.empty());
        // The source's storage (short or on the heap) holds none of it any more.
        for (std::size_t i = 0; i < text.size(); ++i)
            ASSERT_EQ(bytes[i], '\0') << i;

        SecretText moved(std::move(secret));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(secret.empty());
    }
}

TEST(SecretText, ItsBytesAndAGrowingVectorsAreSecretMemory) {
    const SecretText secret(std::string("Vixen Quartz 7"));
    EXPECT_TRUE(secretMemory::kept(secret.view().data()));
    SecretVector<char32_t> points;
    for (char32_t point = 'a'; point <= 'z'; ++point) {
        points.push_back(point);
        ASSERT_TRUE(secretMemory::kept(points.data()));
    }
}

// A device's clipboard images come as messages of many pieces, all in secret memory too: more of
// them than the heap holds leave it to the small messages, an unlock among them.
TEST(SecretText, LargeBuffersLeaveTheHeapToSmallSecrets) {
    std::vector<SecretBytes> pieces;
    for (std::size_t held = 0; held < 2 * secretMemory::heapSize; held += 16'400)
        pieces.emplace_back(16'400, std::uint8_t{7});
    const SecretText secret(std::string("Vixen Quartz 7"));
    EXPECT_TRUE(secretMemory::kept(secret.view().data()));
}

// A flood of small messages can fill the heap: what goes to ordinary memory then, an unlock
// among it, is said once, and the heap takes secrets again as it empties.
TEST(SecretText, AFullHeapIsSaidOnce) {
    const Log::Capture log;
    std::vector<SecretBytes> blocks;
    for (std::size_t held = 0; held < 2 * secretMemory::heapSize; held += secretMemory::largestKept)
        blocks.emplace_back(secretMemory::largestKept, std::uint8_t{7});
    const SecretText spilled(std::string("Vixen Quartz 7"));
    EXPECT_FALSE(secretMemory::kept(spilled.view().data()));
    EXPECT_EQ(spilled.view(), "Vixen Quartz 7");
    EXPECT_EQ(log.count("host: the memory kept for secrets is full"), 1u);
    blocks.clear();
    const SecretText kept(std::string("Vixen Quartz 7"));
    EXPECT_TRUE(secretMemory::kept(kept.view().data()));
}

} // namespace
} // namespace orvanta
