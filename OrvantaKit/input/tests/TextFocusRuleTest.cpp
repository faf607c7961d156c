/*
 * Checks the rule that turns facts about the focused element into an answer for the device's
 * keyboard: open, keep or close. The facts are built by hand, so no accessibility reading takes
 * place. The tests cover the kind of field, the answers after a click and after a key, the field's
 * box within the display and the start of a sentence.
 */
#include "OrvantaKit/input/TextFocusRule.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using TextFocusRule::afterClick;
using TextFocusRule::afterKey;
using Answer = TextFocusAnswer;

// Passing {} as the frame gives a present frame of zero size, not a missing one; a test that needs
// none resets the member afterwards.
FocusFacts field(Rect frame, std::string role = "AXTextField") {
    return FocusFacts{.role = std::move(role), .frame = frame, .app = "com.example.mail"};
}

TEST(TextFocusRule, TheKindOfField) {
    auto facts = field({{0, 0}, {300, 22}});
    EXPECT_EQ(TextFocusRule::kind(facts), TextFieldKind::text);
    facts.subrole = "AXSecureTextField";
    EXPECT_EQ(TextFocusRule::kind(facts), TextFieldKind::secure);
    EXPECT_EQ(TextFocusRule::kind(field({}, "AXComboBox")), TextFieldKind::plain);
    auto terminal = field({}, "AXTextArea");
    terminal.app = "com.apple.Terminal";
    EXPECT_EQ(TextFocusRule::kind(terminal), TextFieldKind::plain);
    EXPECT_TRUE(TextFocusRule::isTextArea("AXTextArea"));
    EXPECT_FALSE(TextFocusRule::isTextRole("AXWebArea"));
}

TEST(TextFocusRule, AClickOpensClosesOrKeepsTheKeyboard) {
    const Rect frame{{100, 100}, {300, 22}};
    // At 6 by 6 this is under smallestFrame, so it can't place the field, and the answer rests on
    // the app and role under the click.
    const Rect small{{100, 100}, {6, 6}};
    auto otherApp = field(frame);
    otherApp.clickApp = "com.example.notes";
    auto onButton = field(small);
    onButton.clickApp = onButton.app;
    onButton.clickRole = "AXButton";
    auto onLabel = onButton;
    onLabel.clickRole = "AXStaticText";
    auto noFrame = field(frame);
    noFrame.frame.reset();
    struct Case {
        std::optional<FocusFacts> facts;
        Point point;
        Answer answer;
    };
    // The frame spans 100 to 400 across and frameSlop adds 4, so 403 still opens and 405 closes. A
    // click in another app closes even inside the frame. With the small frame and no click facts
    // the keyboard stays as it is; a button closes it and a label opens it.
    const Case cases[] = {
        {std::nullopt, {0, 0}, Answer::close()},
        {field(frame, "AXWebArea"), {150, 110}, Answer::close()},
        {field(frame), {150, 110}, Answer::open(TextFieldKind::text)},
        {field(frame), {403, 110}, Answer::open(TextFieldKind::text)},
        {field(frame), {405, 110}, Answer::close()},
        {otherApp, {150, 110}, Answer::close()},
        {noFrame, {9999, 9999}, Answer::open(TextFieldKind::text)},
        {field(small), {500, 500}, Answer::keep()},
        {onButton, {500, 500}, Answer::close()},
        {onLabel, {500, 500}, Answer::open(TextFieldKind::text)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(afterClick(c.facts, c.point), c.answer) << c.point.x;
}

TEST(TextFocusRule, AKeyOnlyEverOpens) {
    // No facts, or a role that isn't text, would close the keyboard after a click; after a key
    // they leave it alone.
    EXPECT_EQ(afterKey(std::nullopt), Answer::keep());
    EXPECT_EQ(afterKey(field({}, "AXWebArea")), Answer::keep());
    EXPECT_EQ(afterKey(field({}, "AXSearchField")), Answer::open(TextFieldKind::plain));
}

TEST(TextFocusRule, TheBoxIsTheFieldWithinTheDisplay) {
    const Rect display{{1512, 0}, {1280, 800}};
    const auto box = TextFocusRule::box(Rect{{1612, 100}, {300, 22}}, display);
    ASSERT_TRUE(box);
    // Left is (1612 - 1512) / 1280 = 0.078125 and top 100 / 800 = 0.125; the sizes are 300 / 1280
    // and 22 / 800.
    EXPECT_EQ(*box, (ChannelMessage::TextFocus::Box{0.078125, 0.125, 0.234375, 0.0275}));
    // A height of 9 is below the minimum of 10, though the width is ample.
    EXPECT_FALSE(TextFocusRule::box(Rect{{1612, 100}, {300, 9}}, display));
    EXPECT_FALSE(TextFocusRule::box(Rect{{1612, 100}, {300, 22}}, Rect{}));
    EXPECT_FALSE(TextFocusRule::box(std::nullopt, display));
}

TEST(TextFocusRule, TheCaretStartsASentence) {
    using TextFocusRule::caretStartsSentence;
    // Position 0 needs no text before it; any other position does.
    EXPECT_EQ(caretStartsSentence(0, std::nullopt), true);
    EXPECT_EQ(caretStartsSentence(5, std::nullopt), std::nullopt);
    EXPECT_EQ(caretStartsSentence(10, u"t. "), true);
    EXPECT_EQ(caretStartsSentence(10, u"xt."), false);
    EXPECT_EQ(caretStartsSentence(10, u"\n  "), true);
    // Two units before a caret at 2 reach back to the start of the text. Three spaces before a
    // caret at 10 don't, so what precedes them is unknown and the answer is false.
    EXPECT_EQ(caretStartsSentence(2, u"  "), true);
    EXPECT_EQ(caretStartsSentence(10, u"   "), false);
    EXPECT_EQ(caretStartsSentence(10, u"a b"), false);
    // U+2029, the paragraph separator, counts as a line break does.
    EXPECT_EQ(caretStartsSentence(10, u"ab\u2029"), true);
}

} // namespace
} // namespace orvanta
