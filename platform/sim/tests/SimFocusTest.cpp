/*
 * Checks how the simulated desktop handles keyboard focus: which element holds it, how clicks move
 * it and how posted keys edit the focused text. Each test starts from one scene of two apps, one
 * window and four elements that the fixture builds, then drives it with posted input events or
 * direct setters. Results are read back through accessibility attributes or from the simulated
 * elements themselves. Deferred work runs only when a test advances the virtual timeline bound to
 * the desktop.
 */
#include "platform/sim/SimDesktop.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

// Mail (501) shows a subject field, a message area and a Send button; Chat (502) a field that
// sends on Return.
class SimFocus : public ::testing::Test {
protected:
    SimFocus() {
        sim->bind(time.timing());
        sim->putApp(SimApp{.pid = 501, .name = "Mail", .bundleID = "com.example.mail"});
        sim->putApp(SimApp{.pid = 502, .name = "Chat", .bundleID = "com.example.chat"});
        // Chat gets no window, and its field lies outside Mail's 800 by 600 one. Points such as
        // {50, 50} that miss Mail's elements therefore still fall on window 40.
        sim->putWindow(SimWindow{40, 501, "Draft", {{0, 0}, {800, 600}}, 0, true, {1}});
        // "Hi" is two UTF-16 units long, so a selection start of 2 puts the caret at the end and
        // typed text is appended.
        sim->putElement(SimElement{.number = 1,
                                   .pid = 501,
                                   .role = "AXTextField",
                                   .frame = Rect{{100, 100}, {300, 22}},
                                   .text = u"Hi",
                                   .selectionStart = 2});
        sim->putElement(SimElement{.number = 2,
                                   .pid = 501,
                                   .role = "AXTextArea",
                                   .frame = Rect{{100, 200}, {600, 300}},
                                   .text = u"Dear Ann,",
                                   .selectionStart = 9});
        sim->putElement(SimElement{
            .number = 3, .pid = 501, .role = "AXButton", .frame = Rect{{700, 100}, {60, 22}}});
        sim->putElement(SimElement{.number = 4,
                                   .pid = 502,
                                   .role = "AXTextField",
                                   .frame = Rect{{1000, 900}, {400, 30}},
                                   .sends = true});
    }

    // Press and release go to the same point, so the pair counts as a click and not as a drag.
    void click(Point at) {
        InputEvent down;
        down.type = Type::leftMouseDown;
        down.location = at;
        sim->post(down);
        down.type = Type::leftMouseUp;
        sim->post(down);
    }

    // Characters travel in the text with key code 0, while Return and delete are told by their key
    // code and carry no text. Without a target the event is addressed to no single process.
    void key(std::uint16_t keyCode, std::u16string text = u"", std::uint64_t flags = 0,
             std::optional<Pid> target = std::nullopt) {
        InputEvent event;
        event.type = Type::keyDown;
        event.keyCode = keyCode;
        event.text = std::move(text);
        event.flags = flags;
        event.target = target;
        sim->post(event);
        event.type = Type::keyUp;
        sim->post(event);
    }

    // The number must name an element of the scene, as the result is used without a check.
    std::u16string text(std::uint32_t number) const { return sim->simElement(number)->text; }

    // Asks through the system-wide element, as an assistive app would. A failed read turns into an
    // empty element, which tests false; tests that care about the error read the attribute
    // themselves.
    AXElement focused() {
        const auto read = sim->read(sim->systemWide(0.25), "AXFocusedUIElement");
        return read.error == AXError::success ? std::get<AXElement>(read.value) : AXElement{};
    }

    static constexpr std::uint16_t returnKey = 36;
    static constexpr std::uint16_t deleteKey = 51;
    // Declared before the desktop so that it is destroyed after it: the timing functions bound in
    // the constructor hold a pointer to this timeline.
    test::SimTimeline time;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
};

TEST_F(SimFocus, TheFocusedElementTellsItsRoleFrameTextAndSelection) {
    EXPECT_FALSE(focused());
    sim->setFocus(2);
    const auto area = focused();
    // The reads below all use this element, so a wrong one ends the test here.
    ASSERT_EQ(area, SimDesktop::elementOf(501, 2));
    EXPECT_EQ(sim->owner(area), 501);
    EXPECT_EQ(sim->read(area, "AXRole").value, AXValue(std::string("AXTextArea")));
    // The scene gave no subrole, which reads as a missing value and not as an empty text.
    EXPECT_EQ(sim->read(area, "AXSubrole").error, AXError::noValue);
    EXPECT_EQ(sim->read(area, "AXPosition").value, AXValue(Point{100, 200}));
    EXPECT_EQ(sim->read(area, "AXSize").value, AXValue(Size{600, 300}));
    EXPECT_EQ(sim->read(area, "AXValue").value, AXValue(std::string("Dear Ann,")));
    EXPECT_EQ(sim->read(area, "AXNumberOfCharacters").value, AXValue(std::int64_t{9}));
    // A caret is a selection of length 0.
    EXPECT_EQ(sim->read(area, "AXSelectedTextRange").value, AXValue(AXRange{9, 0}));
    // Units 6, 7 and 8 of the nine in "Dear Ann," are "nn,". The range ends exactly at the text's
    // end, which is still allowed.
    EXPECT_EQ(sim->readParameterized(area, "AXStringForRange", AXRange{6, 3}).value,
              AXValue(std::string("nn,")));
    // {7, 3} would end at 10, one past the nine units; the other two have a negative location or
    // length.
    for (const auto range : {AXRange{7, 3}, AXRange{-1, 1}, AXRange{0, -1}})
        EXPECT_EQ(sim->readParameterized(area, "AXStringForRange", range).error,
                  AXError::illegalArgument);

    // An app that stops answering times out; one that is gone leaves nothing focused.
    auto mail = sim->scene().apps.front();
    // The edited copy goes back under the same pid and so replaces Mail, while the focus stays on
    // its element.
    mail.answers = false;
    sim->putApp(mail);
    EXPECT_EQ(sim->read(sim->systemWide(0.25), "AXFocusedUIElement").error,
              AXError::cannotComplete);
    sim->removeApp(501);
    EXPECT_EQ(sim->read(sim->systemWide(0.25), "AXFocusedUIElement").error, AXError::noValue);
}

TEST_F(SimFocus, TheElementAtAPointIsTheFrontOneThereElseTheWindow) {
    // Field 1 spans x 100 to 400 and y 100 to 122, so {150, 110} hits it although window 40 covers
    // that point too.
    const struct {
        Point at;
        AXElement expected;
    } cases[] = {
        {{150, 110}, SimDesktop::elementOf(501, 1)},
        {{710, 110}, SimDesktop::elementOf(501, 3)},
        {{50, 50}, SimDesktop::windowElement(501, 40)},
        {{1100, 910}, SimDesktop::elementOf(502, 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim->elementAtPosition(c.at).value, AXValue(c.expected)) << c.at.x;
    // Right of the window's edge at 800 and above Chat's field, so there is not even a window to
    // fall back on.
    EXPECT_EQ(sim->elementAtPosition({1500, 50}).error, AXError::noValue);
    EXPECT_EQ(sim->read(SimDesktop::windowElement(501, 40), "AXRole").value,
              AXValue(std::string("AXWindow")));
}

TEST_F(SimFocus, AppsKeepTheTwoSwitchesAssistiveAppsSet) {
    const auto mail = sim->application(501, 0.25);
    EXPECT_EQ(sim->write(mail, "AXManualAccessibility", true), AXError::success);
    EXPECT_EQ(sim->write(mail, "AXEnhancedUserInterface", true), AXError::success);
    // The switch takes a boolean only. The integer 1 is refused and leaves the value written
    // before it in place.
    EXPECT_EQ(sim->write(mail, "AXEnhancedUserInterface", std::int64_t{1}),
              AXError::illegalArgument);
    auto app = sim->scene().apps.front();
    EXPECT_TRUE(app.manualAccessibility);
    EXPECT_TRUE(app.enhancedUserInterface);
    EXPECT_EQ(sim->write(mail, "AXEnhancedUserInterface", false), AXError::success);
    EXPECT_FALSE(sim->scene().apps.front().enhancedUserInterface);
    EXPECT_EQ(sim->read(mail, "AXManualAccessibility").value, AXValue(true));
}

TEST_F(SimFocus, AClickIntoATextElementFocusesItAndBringsItsAppForward) {
    click({1100, 910});
    EXPECT_EQ(focused(), SimDesktop::elementOf(502, 4));
    // The focus is checked before time moves. Advancing by 0 then runs work that is due at the
    // present moment, after which the app must be in front.
    time.advance(0);
    EXPECT_EQ(sim->frontmostApp(), 502);
    // A button takes the click, not the keyboard; a click on no element leaves the focus.
    click({710, 110});
    click({50, 50});
    EXPECT_EQ(focused(), SimDesktop::elementOf(502, 4));
    click({150, 110});
    EXPECT_EQ(focused(), SimDesktop::elementOf(501, 1));
    // The click gives the focus but leaves the caret where it was, at the end of "Hi".
    EXPECT_EQ(sim->simElement(1)->selectionStart, 2);
}

TEST_F(SimFocus, TypingGoesIntoTheFocusedElement) {
    sim->setFocus(1);
    key(0, u"!");
    // Two code points, a thumb and its skin tone, each a surrogate pair: four UTF-16 units in all.
    key(0, u"\U0001F44D\U0001F3FD");
    EXPECT_EQ(text(1), u"Hi!\U0001F44D\U0001F3FD");
    // Delete takes away one whole code point: first the skin tone, then the thumb. Removing a
    // single unit would leave half a surrogate pair behind.
    key(deleteKey);
    EXPECT_EQ(text(1), u"Hi!\U0001F44D");
    key(deleteKey);
    EXPECT_EQ(text(1), u"Hi!");
    // Return leaves a field's text as it is; shortcuts and keys for another app type nothing,
    // nor does anything while the screen is locked.
    key(returnKey);
    key(0, u"c", 0x100000);
    key(0, u"x", 0, 502);
    sim->setLocked(true);
    key(0, u"y");
    // The lock did not clear the focus: the last key below lands in the field without another
    // setFocus.
    sim->setLocked(false);
    EXPECT_EQ(text(1), u"Hi!");
    // Keys for the focused element's own app do type.
    key(0, u"?", 0, 501);
    EXPECT_EQ(text(1), u"Hi!?");
}

TEST_F(SimFocus, ReturnAddsALineToATextAreaAndEmptiesAFieldThatSends) {
    sim->setFocus(2);
    key(returnKey);
    key(0, u"Thanks");
    EXPECT_EQ(text(2), u"Dear Ann,\nThanks");
    // Nine units, the line break and the six of "Thanks" make 16.
    EXPECT_EQ(sim->read(focused(), "AXNumberOfCharacters").value, AXValue(std::int64_t{16}));

    sim->setFocus(4);
    key(0, u"on my way");
    key(returnKey);
    // The element's sends flag makes the difference: the same key left element 1, which lacks it,
    // unchanged.
    EXPECT_EQ(text(4), u"");
    // The caret has to go back to 0 with the text, or it would point past its end.
    EXPECT_EQ(sim->read(focused(), "AXSelectedTextRange").value, AXValue(AXRange{0, 0}));
}

TEST_F(SimFocus, TypingReplacesTheSelection) {
    // This is a copy, so the new selection counts only once putElement stores it under the same
    // number.
    auto area = sim->simElement(2).value();
    // Units 5 to 7 of "Dear Ann," are "Ann". The three typed letters take their place and the
    // caret ends behind them, at 5 + 3 = 8.
    area.selectionStart = 5;
    area.selectionLength = 3;
    sim->putElement(area);
    sim->setFocus(2);
    key(0, u"Bob");
    EXPECT_EQ(text(2), u"Dear Bob,");
    EXPECT_EQ(sim->simElement(2)->selectionStart, 8);
}

} // namespace
} // namespace orvanta
