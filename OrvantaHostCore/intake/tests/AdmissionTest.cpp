#include "OrvantaHostCore/intake/Admission.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

std::vector<std::string> repeat(const std::string& address, std::size_t n) {
    return std::vector<std::string>(n, address);
}

TEST(Admission, LimitsPerAddressAndInAll) {
    const auto four = repeat("10.0.0.1", 4);
    auto fifteen = repeat("10.0.0.2", 3);
    for (int i = 0; i < 12; ++i)
        fifteen.push_back("10.0.1." + std::to_string(i));

    // Three from one address, then four from another, then singles: the busier address is the
    // later one, and its oldest connection is index 3.
    std::vector<std::string> sixteen = repeat("a", 3);
    for (const auto& text : repeat("b", 4))
        sixteen.push_back(text);
    for (int i = 0; i < 9; ++i)
        sixteen.push_back("s" + std::to_string(i));
    // Equally busy: the address whose oldest connection came first loses it.
    std::vector<std::string> tied = {"s0", "b", "a", "b", "a"};
    for (int i = 1; i < 12; ++i)
        tied.push_back("s" + std::to_string(i));

    const struct {
        const char* name;
        std::vector<std::string> waiting;
        std::string address;
        bool admitted;
        std::optional<std::size_t> evict;
        std::optional<std::string_view> line;
    } cases[] = {
        {"empty", {}, "10.0.0.1", true, std::nullopt, std::nullopt},
        {"three from one address", repeat("10.0.0.1", 3), "10.0.0.1", true, std::nullopt,
         std::nullopt},
        {"fifth from one address", four, "10.0.0.1", false, std::nullopt, Admission::refusedLine},
        {"four from another address", four, "10.0.0.9", true, std::nullopt, std::nullopt},
        {"fifteen waiting", fifteen, "10.0.0.9", true, std::nullopt, std::nullopt},
        {"sixteen waiting", sixteen, "new", true, 3, Admission::evictedLine},
        {"sixteen tied", tied, "new", true, 1, Admission::evictedLine},
        // The per-address refusal wins over eviction.
        {"sixteen, fifth from the busiest", sixteen, "b", false, std::nullopt,
         Admission::refusedLine},
    };
    for (const auto& c : cases) {
        const auto decision = Admission::decide(c.waiting, c.address);
        EXPECT_EQ(decision.admitted, c.admitted) << c.name;
        EXPECT_EQ(decision.evict, c.evict) << c.name;
        EXPECT_EQ(decision.line, c.line) << c.name;
    }
}

TEST(Admission, AddressTexts) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"::1", "0000000000000000/64"},
        {"FE80::1:2", "fe80000000000000/64"},
        {"fe80::1:2%lo", "fe80000000000000/64"},
        {"2001:db8::1", "20010db800000000/64"},
        {"2001:db8:0:1::1", "20010db800000001/64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addressText(QHostAddress(QString::fromLatin1(c.address))), c.text) << c.address;
}

// One machine speaking from many addresses of its /64 is one address to the limit: it keeps at
// most its share waiting and cannot push out another device's connection.
TEST(Admission, CountsAnIPv6NetworkAsOneAddress) {
    std::vector<std::string> waiting{addressText(QHostAddress(QStringLiteral("192.168.1.20")))};
    std::size_t refused = 0;
    for (int i = 1; i <= 40; ++i) {
        const QHostAddress address(QStringLiteral("2001:db8:aa:bb::%1").arg(i, 0, 16));
        const auto decision = Admission::decide(waiting, addressText(address));
        EXPECT_FALSE(decision.evict) << i;
        if (!decision.admitted) {
            ++refused;
            continue;
        }
        waiting.push_back(addressText(address));
    }
    EXPECT_EQ(waiting.size(), 1 + Admission::perAddress);
    EXPECT_EQ(refused, 40 - Admission::perAddress);
    EXPECT_EQ(waiting.front(), "192.168.1.20");
}

} // namespace
} // namespace orvanta
