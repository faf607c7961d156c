/*
 * Runs FocusReading against a simulated desktop to pin down what it tells about the focused
 * element and the element under a click. The fixture sets up two apps and three elements; the
 * tests then change the focus, the front app or an element's contents and read again. Reading also
 * has a side effect, turning on accessibility switches in the front app, which the last test
 * follows through a reset.
 */
#include "OrvantaHostCore/input/FocusReading.h"

#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Mail (501, in front) with a subject field and a button; a browser (502) with a search field.
class FocusReadingTest : public ::testing::Test {
protected:
    FocusReadingTest() {
        sim->putApp(SimApp{.pid = 501, .name = "Mail", .bundleID = "com.example.mail"});
        sim->putApp(SimApp{.pid = 502, .name = "Chrome", .bundleID = "com.google.Chrome"});
        sim->setFront(501);
        // The caret at 6 is the end of the text, after the full stop and the space, which is what
        // makes the field start a sentence.
        sim->putElement(SimElement{.number = 1,
                                   .pid = 501,
                                   .role = "AXTextField",
                                   .frame = field,
                                   .text = u"Done. ",
                                   .selectionStart = 6});
        sim->putElement(
            SimElement{.number = 2, .pid = 501, .role = "AXButton", .frame = button});
        sim->putElement(SimElement{.number = 3,
                                   .pid = 502,
                                   .role = "AXTextField",
                                   .subrole = "AXSearchField",
                                   .frame = Rect{{0, 500}, {300, 22}}});
        sim->setFocus(1);
    }

    // Gives a copy, so a changed app must go back through putApp to take effect. An unknown pid
    // gives a default app.
    SimApp app(Pid pid) const {
        for (const auto& app : sim->scene().apps)
            if (app.pid == pid)
                return app;
        return {};
    }

    const Rect field{{100, 100}, {300, 22}};
    const Rect button{{500, 100}, {60, 22}};
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    // Takes the desktop declared above it, so sim must stay first: members are initialised in the
    // order they're declared.
    FocusReading reading{sim, sim};
};

TEST_F(FocusReadingTest, AClickInAFieldReadsItsFactsTheClickAndTheCaret) {
    const auto facts = reading.readFocusFacts({150, 110});
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, (FocusFacts{.role = "AXTextField",
                                  .frame = field,
                                  .app = "com.example.mail",
                                  .startsSentence = true,
                                  .clickApp = "com.example.mail",
                                  .clickRole = "AXTextField"}));

    // A caret right after a word does not start a sentence.
    auto element = sim->simElement(1).value();
    element.text = u"Done";
    element.selectionStart = 4;
    sim->putElement(element);
    EXPECT_EQ(reading.readFocusFacts({150, 110})->startsSentence, false);
}

TEST_F(FocusReadingTest, WhatIsReadDependsOnWhereTheClickWasAndWhatIsFocused) {
    // A key check's point lies in no frame: the field without click facts.
    EXPECT_EQ(*reading.readFocusFacts(FocusReading::keyCheckPoint),
              (FocusFacts{.role = "AXTextField", .frame = field, .app = "com.example.mail"}));

    // A field of one side under 10 points takes any click; the button under it is read.
    auto element = sim->simElement(1).value();
    element.frame = Rect{{100, 100}, {6, 6}};
    sim->putElement(element);
    // The click at x 510 is far outside the field's 100 to 106, yet the field's facts still come
    // back.
    const auto small = reading.readFocusFacts({510, 110}).value();
    EXPECT_EQ(small.clickRole, "AXButton");
    EXPECT_EQ(small.clickApp, "com.example.mail");
    EXPECT_FALSE(small.startsSentence);

    // An element that is no text field tells its role alone.
    sim->setFocus(2);
    // The click lies inside the button, but its frame, app and click facts stay unset.
    EXPECT_EQ(*reading.readFocusFacts({510, 110}), FocusFacts{.role = "AXButton"});
    sim->setFocus(std::nullopt);
    EXPECT_FALSE(reading.readFocusFacts({510, 110}));
    EXPECT_FALSE(reading.focusedCharacterCount());
}

TEST_F(FocusReadingTest, ASearchFieldOfAnotherAppTellsItsSubroleAndApp) {
    // Mail is still in front, so the app read here comes from the focused element's owner, not
    // from the front app.
    sim->setFocus(3);
    const auto facts = reading.readFocusFacts({150, 510}).value();
    EXPECT_EQ(facts.subrole, "AXSearchField");
    EXPECT_EQ(facts.app, "com.google.Chrome");
    EXPECT_EQ(TextFocusRule::kind(facts), TextFieldKind::plain);
    // Not a text answer: the caret is not read.
    EXPECT_FALSE(facts.startsSentence);
}

TEST_F(FocusReadingTest, CountsTheFocusedElementsCharacters) {
    EXPECT_EQ(reading.focusedCharacterCount(), 6);
    auto mail = app(501);
    mail.answers = false;
    sim->putApp(mail);
    EXPECT_FALSE(reading.focusedCharacterCount());
    EXPECT_FALSE(reading.readFocusFacts({150, 110}));
}

TEST_F(FocusReadingTest, TheFrontAppIsSwitchedOnceAndBrowsersBackOffAtTheReset) {
    reading.readFocusFacts({150, 110});
    EXPECT_TRUE(app(501).manualAccessibility);
    EXPECT_FALSE(app(501).enhancedUserInterface);

    sim->setFront(502);
    // The focus is still in Mail's field, so the switching follows the front app and not the
    // focused one.
    reading.readFocusFacts({150, 110});
    EXPECT_TRUE(app(502).manualAccessibility);
    EXPECT_TRUE(app(502).enhancedUserInterface);

    // Switched apps are not switched again, until a reset forgets them.
    auto chrome = app(502);
    // Cleared by hand so that a second switching would show.
    chrome.manualAccessibility = false;
    sim->putApp(chrome);
    reading.readFocusFacts({150, 110});
    EXPECT_FALSE(app(502).manualAccessibility);

    reading.resetBrowserAccessibility();
    // The reset turns the browser's second switch off again and leaves Mail's manual one on.
    EXPECT_FALSE(app(502).enhancedUserInterface);
    EXPECT_TRUE(app(501).manualAccessibility);
    reading.readFocusFacts({150, 110});
    EXPECT_TRUE(app(502).manualAccessibility);
    EXPECT_TRUE(app(502).enhancedUserInterface);
}

} // namespace
} // namespace orvanta
