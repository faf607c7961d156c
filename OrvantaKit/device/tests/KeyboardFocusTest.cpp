/*
 * Checks when the on-screen keyboard should take or give up focus, how typed text is mirrored, and
 * the arithmetic that keeps the picture clear of the keyboard. The focus policy is fed one event
 * at a time together with the present focus and hardware keyboard state, and answers with an
 * action while keeping a reason for the focus. The text mirror turns an edit at given offsets into
 * arrow presses, deletes and an insert, and updates itself in the same call. The layout functions
 * hold no state.
 */
#include "OrvantaKit/device/KeyboardFocus.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using P = KeyboardFocusPolicy;
using Action = P::Action;
using FocusReason = P::Reason;

// Used as edit offsets below: one less than the minimum or one more than the maximum would
// overflow, so such offsets must not be shifted before they are limited.
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

struct FocusStep {
    P::Event event;
    // Focus and hardware state are written into each step by hand; an action returned by one step
    // does not set them for the next.
    bool focused;
    bool hardware;
    Action action;
    FocusReason reason;
};

// The policy is a copy that lives through the whole script, so a step depends on the steps before
// it, while the caller's policy stays as it was. The reason is checked after handle, which updates
// it.
void run(P policy, const std::vector<FocusStep>& steps, const char* name) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        EXPECT_EQ(policy.handle(s.event, s.focused, s.hardware), s.action) << name << " " << i;
        EXPECT_EQ(policy.reason, s.reason) << name << " " << i;
    }
}

// Spans x from 100 to 400 and y from 100 to 122, the edges that the scroll test probes.
const Rect box{{100, 100}, {300, 22}};

TEST(KeyboardFocusPolicy, MacTextFocusOpensAndClosesTheKeyboard) {
    run({},
        {{P::MacTextFocus{true, false, box}, false, false, Action::focus, FocusReason::macTextField},
         {P::MacTextFocus{true, false, box}, true, false, Action::nothing, FocusReason::macTextField},
         {P::MacTextFocus{false, false, {}}, true, false, Action::resign, FocusReason::none}},
        "without a hardware keyboard");
    // A hardware keyboard outranks the Mac's text field as the reason, but the field is remembered
    // underneath. When Restored comes without the hardware keyboard, the reason falls back to the
    // field and focus stays.
    run({},
        {{P::HardwareKeyboardArrived{}, false, true, Action::focus, FocusReason::hardwareKeyboard},
         {P::MacTextFocus{true, false, box}, true, true, Action::nothing, FocusReason::hardwareKeyboard},
         {P::Restored{}, true, false, Action::nothing, FocusReason::macTextField},
         {P::MacTextFocus{false, false, {}}, true, true, Action::nothing, FocusReason::hardwareKeyboard},
         {P::HardwareKeyboardLeft{}, true, false, Action::resign, FocusReason::none}},
        "with a hardware keyboard");
    // Focus the person asked for outlives both the Mac leaving its field and the hardware keyboard
    // leaving; only the second press of the button ends it. The later arrival finds focus already
    // held, so it asks for nothing and sets no reason.
    run({},
        {{P::KeyboardButton{}, false, false, Action::focus, FocusReason::person},
         {P::MacTextFocus{false, false, {}}, true, false, Action::nothing, FocusReason::person},
         {P::HardwareKeyboardLeft{}, true, false, Action::nothing, FocusReason::person},
         {P::KeyboardButton{}, true, false, Action::resign, FocusReason::none},
         {P::HardwareKeyboardArrived{}, true, true, Action::nothing, FocusReason::none},
         {P::Resigned{}, false, false, Action::nothing, FocusReason::none}},
        "the person's choice");
}

TEST(KeyboardFocusPolicy, ScrollsOutsideTheFieldPutTheKeyboardAway) {
    P policy;
    policy.handle(P::MacTextFocus{true, false, box}, false, false);
    // Left and top edges belong to the field, right and bottom edges do not. NaN lies in no range,
    // so it counts as outside.
    const std::pair<Point, Action> rows[] = {
        {{100, 100}, Action::nothing}, // the top-left corner is inside
        {{399.9, 121.9}, Action::nothing},
        {{400, 110}, Action::resign}, // the right edge is not
        {{200, 122}, Action::resign},
        {{std::numeric_limits<double>::quiet_NaN(), 110}, Action::resign},
    };
    for (const auto& [point, action] : rows) {
        // handle can change the policy, so each point starts from a fresh copy with the field
        // still focused.
        P copy = policy;
        EXPECT_EQ(copy.handle(P::Scrolled{point}, true, false), action)
            << point.x << " " << point.y;
        // With a hardware keyboard the same scroll never takes focus away, wherever it lands.
        EXPECT_EQ(copy.handle(P::Scrolled{point}, true, true), Action::nothing);
    }
    // With no field reported there is no inside, so even a scroll at the origin puts the keyboard
    // away.
    P noBox;
    EXPECT_EQ(noBox.handle(P::Scrolled{{0, 0}}, true, false), Action::resign);
}

TEST(KeyboardFocusPolicy, AReturnWaitsForTheMacsAnswerInAMultiLineField) {
    // In a single-line field Return resigns at once, without asking the Mac, unless the event's
    // second value is true.
    run({},
        {{P::MacTextFocus{true, false, box}, false, false, Action::focus, FocusReason::macTextField},
         {P::ReturnTyped{1, true}, true, false, Action::nothing, FocusReason::macTextField},
         {P::ReturnTyped{1, false}, true, false, Action::resign, FocusReason::none}},
        "single line");
    // Leaves a policy with an open question: the field is multi-line and Return was typed at 10,
    // so focus is kept until the Mac answers.
    const auto multiline = [] {
        P policy;
        policy.handle(P::MacTextFocus{true, true, box}, false, false);
        policy.handle(P::ReturnTyped{10, false}, true, false);
        return policy;
    };
    EXPECT_EQ(multiline().returnAsked, 10);
    run(multiline(), {{P::MacReturn{false, 10.8}, true, false, Action::resign, FocusReason::none}},
        "answered: sent");
    // The first answer says a new line was made, which settles the question. The second would have
    // resigned focus, but nothing is being asked any more.
    run(multiline(),
        {{P::MacReturn{true, 10.8}, true, false, Action::nothing, FocusReason::macTextField},
         {P::MacReturn{false, 10.9}, true, false, Action::nothing, FocusReason::macTextField}},
        "answered: a new line");
    // An answer 0.8 after the Return counts, one 1.2 after it does not. The late one leaves the
    // question in place, and only the new canvas returns the policy to its starting state.
    P late = multiline();
    EXPECT_EQ(late.handle(P::MacReturn{false, 11.2}, true, false), Action::nothing);
    EXPECT_EQ(late.returnAsked, 10);
    EXPECT_EQ(late.handle(P::NewCanvas{}, true, false), Action::nothing);
    EXPECT_EQ(late, P{});
}

TEST(KeyboardFocusPolicy, AnOpenMacMenuKeepsTheKeyboardDown) {
    // While the menu is open neither the button nor a Mac text field brings the keyboard up, and
    // Restored takes back focus that is held. The field is still remembered, as the later
    // macTextField reason shows. A hardware keyboard is the exception and gets focus even now.
    // Opening the menu again also ends focus the person asked for.
    run({},
        {{P::MenuShown{true}, false, false, Action::nothing, FocusReason::none},
         {P::KeyboardButton{}, false, false, Action::nothing, FocusReason::none},
         {P::MacTextFocus{true, false, box}, false, false, Action::nothing, FocusReason::none},
         {P::Restored{}, true, false, Action::resign, FocusReason::none},
         {P::Restored{}, false, false, Action::nothing, FocusReason::macTextField},
         {P::HardwareKeyboardArrived{}, false, true, Action::focus, FocusReason::hardwareKeyboard},
         {P::Restored{}, true, true, Action::nothing, FocusReason::hardwareKeyboard},
         {P::MenuShown{false}, true, false, Action::nothing, FocusReason::hardwareKeyboard},
         {P::KeyboardButton{}, false, false, Action::focus, FocusReason::person},
         {P::MenuShown{true}, true, false, Action::resign, FocusReason::none}},
        "menu");
    P policy;
    // The answer depends on both the menu and the number: 41 is refused with the menu closed, and
    // 40 is refused even with it open.
    EXPECT_FALSE(policy.escapeClosesMenu(41));
    policy.handle(P::MenuShown{true}, false, false);
    EXPECT_TRUE(policy.escapeClosesMenu(41));
    EXPECT_FALSE(policy.escapeClosesMenu(40));
}

TEST(TypedText, TypingKeepsAMirror) {
    TypedText typed;
    // Backspace (08) and delete (7F) inside typed text both take away the character before them.
    typed.type("ab\x08");
    EXPECT_EQ(typed.text, "a");
    typed.type("e\xCC\x81\x7F"); // e and a combining accent are one character
    EXPECT_EQ(typed.text, "a");
    typed.type("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!"); // a skin-toned thumbs-up
    typed.deleteBackward();
    typed.deleteBackward();
    EXPECT_EQ(typed.text, "a");
    // The tab empties the mirror, and the y that follows it in the same call is not kept either.
    typed.type("x\ty");
    EXPECT_EQ(typed.text, "");
    // Deleting from an empty mirror changes nothing.
    typed.type("\x7F\x08");
    typed.deleteBackward();
    EXPECT_EQ(typed.text, "");
    typed.type("hi\r\n"); // a CR LF pair is one character, not a line feed
    EXPECT_EQ(typed.text, "hi\r\n");
    typed.clear();
    EXPECT_EQ(typed, TypedText{});
}

// The mirror may reach 2000 characters; one more cuts it down to its last 1000, here 999 times a
// and the new b.
TEST(TypedText, LongTextKeepsItsEnd) {
    TypedText typed;
    typed.type(std::string(2000, 'a'));
    EXPECT_EQ(typed.text.size(), 2000u);
    typed.type("b");
    EXPECT_EQ(typed.text, std::string(999, 'a') + "b");
    TypedText wide;
    std::string accents;
    // The limit counts characters, not bytes or code points: 2001 accented letters of three bytes
    // each are cut to 1000 letters, or 3000 bytes.
    for (int i = 0; i < 2001; ++i)
        accents += "e\xCC\x81";
    wide.type(accents);
    EXPECT_EQ(wide.text.size(), 1000u * 3);
}

TEST(TypedText, EditsBecomeArrowsDeletesAndText) {
    struct Row {
        std::string mirror;
        // Offsets in UTF-16 units, where 1 is the start of the mirror, as if one extra character
        // stood in front. That lets a delete on an empty mirror (0 to 1) still come out as one
        // delete.
        std::int64_t start, end;
        std::string insert;
        // In order: arrows to the left, deletes, text to insert, arrows back to the right.
        TypedText::Edit edit;
        std::string after;
    };
    // The first row traced: offsets 3 to 5 of "hello" cover "ll". One arrow left passes the "o",
    // two deletes remove "ll", "y" goes in and one arrow right returns to the end, giving "heyo".
    // An end before its start means an empty range at the start, and offsets beyond the text stop
    // at its end. Deleting everything from the minimum takes 4 deletes for "abc", since the
    // character in front counts, but the arrows stop at 3.
    const std::vector<Row> rows = {
        {"hello", 3, 5, "y", {1, 2, "y", 1}, "heyo"},
        {"", 0, 1, "", {0, 1, "", 0}, ""},
        {"hello", 6, 6, "!", {0, 0, "!", 0}, "hello!"},
        {"hello", 1, 6, "", {0, 5, "", 0}, ""},
        {"hello", 4, 2, "X", {2, 0, "X", 2}, "helXlo"},
        {"hello", 99, 120, "?", {0, 0, "?", 0}, "hello?"},
        // A thumbs-up with its skin tone is one character of four UTF-16 units; cutting it in
        // two leaves replacement characters.
        {"a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
         "b",
         2,
         6,
         "",
         {1, 1, "", 1},
         "ab"},
        {"a\xF0\x9F\x91\x8D"
         "b",
         3,
         3,
         "",
         {2, 0, "", 2},
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"abc", int64Min, int64Max, "z", {0, 4, "z", 0}, "z"},
        {"abc", int64Max, int64Min, "", {0, 0, "", 0}, "abc"},
        {"abc", int64Min, int64Min, "", {3, 0, "", 3}, "abc"},
        {"abc", int64Max, int64Max, "", {0, 0, "", 0}, "abc"},
        {"abc", 0, 0, "", {3, 0, "", 3}, "abc"},
    };
    for (const auto& row : rows) {
        TypedText typed{row.mirror};
        // edit returns the keys to press and changes the mirror as well, so the text is checked
        // after it.
        EXPECT_EQ(typed.edit(row.start, row.end, row.insert), row.edit)
            << row.mirror << " " << row.start << " " << row.end;
        EXPECT_EQ(typed.text, row.after) << row.mirror << " " << row.start << " " << row.end;
    }
}

TEST(KeyboardAvoidance, Arithmetic) {
    namespace K = KeyboardAvoidance;
    EXPECT_EQ(K::overlap(false, 800, 500), 0);
    // The part of the height 800 that lies below 500; the next line shows it stops at 0.
    EXPECT_EQ(K::overlap(true, 800, 500), 300);
    EXPECT_EQ(K::overlap(true, 500, 800), 0);
    EXPECT_FALSE(K::covers(1000, 800, 1000)); // exactly a fifth
    // 1000 − 799 = 201 is just over the fifth, which is 200. A height of 0, as in the next line,
    // covers nothing.
    EXPECT_TRUE(K::covers(1000, 799, 1000));
    EXPECT_FALSE(K::covers(1000, 0, 0));
    EXPECT_TRUE(K::isSlim(900, false, 1000));
    // A keyboard 200 high is exactly a fifth of 1000 and no longer slim; at 900 it is 100 high and
    // is.
    EXPECT_FALSE(K::isSlim(800, false, 1000));
    EXPECT_FALSE(K::isSlim(900, true, 1000));
    EXPECT_FALSE(K::isSlim(std::nullopt, false, 1000));
    EXPECT_EQ(K::offset(false, 300, 0, 0, 0), 0);
    EXPECT_EQ(K::offset(true, 0, 0, 0, 0), 0);
    EXPECT_EQ(K::offset(true, 300, 300, 0, 0), 0);
    // This result and the −20 below both fit 0.4 × (second − third) − fourth: 0.4 × 300 − 200 =
    // −80 and 0.4 × 200 − 100 = −20. With a fourth value of 0 the same sum is +80, which is held
    // at 0.
    EXPECT_EQ(K::offset(true, 300, 0, 200, 400), -80);
    EXPECT_EQ(K::offset(true, 300, 100, 0, 0), 0); // never positive
    EXPECT_EQ(K::offset(true, 300, 100, 100, 300), -20);
    // Without a range the value passes through unchanged.
    EXPECT_EQ(K::clamped(5, std::nullopt), 5);
    EXPECT_EQ(K::clamped(5, std::pair{10.0, 20.0}), 20);
    EXPECT_EQ(K::clamped(25, std::pair{10.0, 20.0}), 20);
    EXPECT_EQ(K::clamped(15, std::pair{10.0, 20.0}), 15);
}

} // namespace
} // namespace orvanta
