/*
 * Checks which pasteboard item is chosen for pasting and which refusal a text gets, each from a
 * table of inputs and expected answers.
 */
#include "OrvantaKit/clipboard/PastedItem.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Items = std::vector<std::vector<std::string>>;

TEST(PastedItem, FirstPrefersPlainTextInAnyItemOverImages) {
    struct Case {
        Items items;
        std::optional<PastedItem> pasted;
    };
    // The png in item 0 loses to the text in item 1. With no text at all, tiff is chosen over png
    // because its item lists it first. Letter case makes no difference, and the general
    // "public.text" is not among the known plain-text types.
    const Case cases[] = {
        {{{"public.png"}, {"public.utf8-plain-text"}}, PastedItem{PastedItem::Text{1}}},
        {{{"public.html", "public.rtf"}, {"public.tiff", "public.png"}},
         PastedItem{PastedItem::Image{1, "public.tiff"}}},
        {{{"dyn.ah62d4rv4gu8y", "com.example.unknown"}, {"public.jpeg"}},
         PastedItem{PastedItem::Image{1, "public.jpeg"}}},
        {{{"Public.UTF8-Plain-Text"}}, PastedItem{PastedItem::Text{0}}},
        {{{"public.swift-source"}}, PastedItem{PastedItem::Text{0}}},
        {{{"public.text", "public.url", "com.adobe.pdf"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PastedItem::first(cases[i].items), cases[i].pasted) << "case " << i;
}

TEST(PastedItem, TextCheck) {
    using C = OrvantaError::Case;
    struct Case {
        std::optional<std::int64_t> bytes;
        bool connected;
        std::optional<C> refusal;
    };
    // 262,144 bytes is the longest text accepted. Rows that break two rules at once fix the order:
    // size is judged before the connection.
    const Case cases[] = {
        {262'144, true, std::nullopt},           {1, true, std::nullopt},
        {262'145, true, C::textTooLong},         {262'145, false, C::textTooLong},
        {0, false, C::nothingToPaste},           {-1, true, C::nothingToPaste},
        {std::nullopt, true, C::nothingToPaste}, {5, false, C::pasteNotConnected},
    };
    for (const auto& c : cases) {
        const auto refusal = PastedItem::textCheck(c.bytes, c.connected);
        // Just the kind of error is compared, with an absent refusal kept as absent. The -99 below
        // is a printed label for a missing byte count.
        EXPECT_EQ(refusal ? std::optional<C>(refusal->kind()) : std::nullopt, c.refusal)
            << c.bytes.value_or(-99) << " connected " << c.connected;
    }
}

} // namespace
} // namespace orvanta
