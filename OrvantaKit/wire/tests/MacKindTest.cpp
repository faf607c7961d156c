/*
 * Checks how a model name becomes a Mac kind and how a kind survives the trip through its raw
 * value and JSON. One test feeds in names, one walks allCases() against expected strings, and one
 * shows that near misses are refused.
 */
#include "OrvantaKit/wire/MacKind.h"

#include "OrvantaKit/wire/OrvantaError.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace orvanta {
namespace {

using C = MacKind::Case;

TEST(MacKind, ModelNames) {
    const struct {
        const char* model;
        std::optional<C> kind;
    } cases[] = {
        {"MacBookPro18,3", C::laptop},
        {"MacBook Pro (14-inch, 2023)", C::laptop},
        {"MacBook Air (M2, 2022)", C::laptop},
        {"iMac21,1", C::imac},
        {"Mac mini (M2, 2023)", C::mini},
        {"Macmini9,1", C::mini},
        {"Mac Studio (2023)", C::studio},
        {"Mac Pro (2019)", C::pro},
        {"MacPro7,1", C::pro},
        {"Mac14,3", std::nullopt},
        {"Standard PC (Q35 + ICH9, 2009)", std::nullopt},
        {"", std::nullopt},
        // Only spaces are squeezed out: a tab keeps "mac" and "book" apart.
        {"Mac\tBook", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto kind = MacKind::fromModelName(c.model);
        // Reduces the optional MacKind to an optional Case, so a name with no kind compares equal
        // to a nullopt row.
        EXPECT_EQ(kind ? std::optional(kind->kind()) : std::nullopt, c.kind) << c.model;
    }
}

TEST(MacKind, RawValuesAndSymbolsInOrder) {
    const char* raws[] = {"laptop", "imac", "mini", "studio", "pro"};
    const char* symbols[] = {"macbook", "desktopcomputer", "macmini", "macstudio", "macpro.gen3"};
    std::unordered_set<MacKind> seen;
    // Both arrays are read by this index, so they need an entry for every case, in the order of
    // allCases().
    for (std::size_t i = 0; i < MacKind::allCases().size(); ++i) {
        const MacKind kind = MacKind::allCases()[i];
        EXPECT_EQ(kind.rawValue(), raws[i]);
        EXPECT_EQ(kind.symbolName(), symbols[i]);
        EXPECT_EQ(MacKind::fromRawValue(raws[i]), kind);
        EXPECT_EQ(MacKind::fromJson(kind.toJson()), kind);
        seen.insert(kind);
    }
    // Equal kinds collapse in the set, so 5 proves the cases distinct.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(MacKind, RawValueMatchesExactly) {
    for (const char* raw : {"Laptop", "laptop ", "", "macbook"}) {
        EXPECT_FALSE(MacKind::fromRawValue(raw)) << raw;
        // The same string that gives an empty optional above throws here.
        EXPECT_THROW(MacKind::fromJson(json::Json(raw)), OrvantaError) << raw;
    }
    EXPECT_THROW(MacKind::fromJson(json::Json(3)), OrvantaError);
}

} // namespace
} // namespace orvanta
