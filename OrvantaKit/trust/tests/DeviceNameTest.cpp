/*
 * Checks three text rules with tables of inputs and expected answers: the name left after
 * cleaning, whether two names count as the same, and whether text holds a control or bidirectional
 * character. The three treat a zero-width space differently: cleaning turns it into a space,
 * comparison drops it, and the control check lets it through. Each table prints its input on
 * failure, so a broken row can be told from its neighbours.
 */
#include "OrvantaKit/trust/DeviceName.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(DeviceName, Clean) {
    // Fifty letters must be cut to 40. The 39-letter name followed by a space and "c" is 41
    // characters, so the cut lands just after the space and leaves it at the end.
    const std::string fifty(50, 'a');
    const std::string thirtyNine(39, 'b');
    struct Case {
        std::optional<std::string> name;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "a device"},
        {"", "a device"},
        {"   ", "a device"},
        {"\u200B\u200B\u200B", "a device"},
        {"\u3164\u2800", "a device"}, // blank-looking scalars with no property to say so
        {"  Kim\'s\tiPad \n", "Kim\'s iPad"},
        {"Studio\u200BMac", "Studio Mac"},
        {"a\r\nb", "a b"},
        {"bell\x07here", "bell here"},
        {fifty, std::string(40, 'a')},
        {thirtyNine + " c", thirtyNine + " "}, // nothing is trimmed after the cut
        // A skin-tone emoji is one character; a joiner and a variation selector become spaces.
        {"\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"},
        {"\U0001F469\u200D\U0001F4BB", "\U0001F469 \U0001F4BB"},
        {"\u2764\uFE0F x", "\u2764 x"},
        {"Caf\u00E9 \u05E9\u05DC\u05D5\u05DD", "Caf\u00E9 \u05E9\u05DC\u05D5\u05DD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceName::clean(c.name), c.expected) << c.name.value_or("(absent)");
}

TEST(DeviceName, CleanCountsCharactersNotBytes) {
    // Each repeat is two scalars of four UTF-8 bytes, so 45 repeats take 360 bytes. Keeping 40
    // whole characters means 40 * 8 = 320 bytes; a limit of 40 bytes or scalars would cut far
    // earlier.
    std::string emoji;
    for (int i = 0; i < 45; ++i)
        emoji += "\U0001F44D\U0001F3FD";
    const std::string cleaned = DeviceName::clean(emoji);
    EXPECT_EQ(DeviceName::characterCount(cleaned), 40u);
    EXPECT_EQ(cleaned, emoji.substr(0, 40 * 8));
}

TEST(DeviceName, SameName) {
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"Studio", "studio", true},
        {"\uFF33\uFF54\uFF55\uFF44\uFF49\uFF4F", "studio", true}, // full-width letters
        {"Caf\u00E9", "cafe", true},
        {"Cafe\u0301", "caf\u00E9", true},
        {"  Kim's   iPad ", "Kim's iPad", true},
        {"Studio\u200BMac", "StudioMac", true}, // the format character is dropped, not spaced
        {"Stra\u00DFe", "STRASSE", true},
        {"iPad", "iPad 2", false},
        {"iPad", "iPad Pro", false},
        {"Kim's iPad", "Kims iPad", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceName::sameName(c.first, c.second), c.same) << c.first << " / " << c.second;
}

TEST(DeviceName, ControlOrBidi) {
    struct Case {
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {"", false},
        {"Kim's iPad", false},
        {"\U0001F469\u200D\U0001F4BB", false}, // an emoji sequence with a joiner
        {"evil\u202Egpj.exe", true},
        {"two\nlines", true},
        {"tab\there", true},
        {"\u2066isolate", true},
        {"\u061Cmark", true},
        {"line\u2028sep", true},
        {"para\u2029sep", true},
        {"zero\u200Bwidth", false}, // a format character that is no bidirectional control
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsControlOrBidi(c.text), c.refused) << c.text;
}

} // namespace
} // namespace orvanta
