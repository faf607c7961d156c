/*
 * Checks AtspiFocus from two sides: the static translation of an AT-SPI role into an AX role with
 * an optional subrole, and the object's answers when no accessibility bus can be reached. The
 * translation is a pure function of role, editable flag and multi-line flag, so a table drives it
 * without any bus. The second test builds a real object against a dead bus address and expects
 * empty answers.
 */
#include "platform/linux/AtspiFocus.h"

#include <gtest/gtest.h>

#include <atspi/atspi.h>

namespace orvanta {
namespace {

TEST(AtspiFocus, RolesAreTheTextFocusRulesRoles) {
    struct Case {
        AtspiRole role;
        bool editable;
        bool multiLine;
        AtspiFocus::Role expected;
    };
    // The AT-SPI role alone doesn't settle the answer. ATSPI_ROLE_TEXT gives AXTextArea when
    // editable and multi-line but AXStaticText when not editable, and a spin button changes from
    // AXTextField to AXIncrementor. A terminal is the exception among text roles here: it stays
    // AXTextArea although it reports itself as not editable.
    const Case cases[] = {
        {ATSPI_ROLE_PASSWORD_TEXT, true, false, {"AXTextField", "AXSecureTextField"}},
        {ATSPI_ROLE_ENTRY, true, false, {"AXTextField", std::nullopt}},
        {ATSPI_ROLE_TEXT, true, true, {"AXTextArea", std::nullopt}},
        {ATSPI_ROLE_PARAGRAPH, true, false, {"AXTextField", std::nullopt}},
        {ATSPI_ROLE_DOCUMENT_TEXT, true, true, {"AXTextArea", std::nullopt}},
        // Text that cannot be edited opens no keyboard.
        {ATSPI_ROLE_TEXT, false, true, {"AXStaticText", std::nullopt}},
        {ATSPI_ROLE_ENTRY, false, false, {"AXStaticText", std::nullopt}},
        {ATSPI_ROLE_SPIN_BUTTON, true, false, {"AXTextField", std::nullopt}},
        {ATSPI_ROLE_SPIN_BUTTON, false, false, {"AXIncrementor", std::nullopt}},
        {ATSPI_ROLE_TERMINAL, false, true, {"AXTextArea", std::nullopt}},
        {ATSPI_ROLE_COMBO_BOX, true, false, {"AXComboBox", std::nullopt}},
        {ATSPI_ROLE_COMBO_BOX, false, false, {"AXPopUpButton", std::nullopt}},
        {ATSPI_ROLE_DOCUMENT_WEB, false, false, {"AXWebArea", std::nullopt}},
        {ATSPI_ROLE_DOCUMENT_WEB, true, true, {"AXTextArea", std::nullopt}},
        {ATSPI_ROLE_PUSH_BUTTON, false, false, {"AXButton", std::nullopt}},
        {ATSPI_ROLE_CHECK_BOX, false, false, {"AXCheckBox", std::nullopt}},
        {ATSPI_ROLE_PAGE_TAB, false, false, {"AXTab", std::nullopt}},
        {ATSPI_ROLE_LINK, false, false, {"AXLink", std::nullopt}},
        {ATSPI_ROLE_MENU_ITEM, false, false, {"AXMenuItem", std::nullopt}},
        {ATSPI_ROLE_LABEL, false, false, {"AXStaticText", std::nullopt}},
        {ATSPI_ROLE_FRAME, false, false, {"AXWindow", std::nullopt}},
        {ATSPI_ROLE_CANVAS, false, false, {"AXUnknown", std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AtspiFocus::roleOf(c.role, c.editable, c.multiLine), c.expected)
            << "role " << int(c.role) << (c.editable ? " editable" : "")
            << (c.multiLine ? " multi-line" : "");
}

TEST(AtspiFocus, WithoutAnAccessibilityBusThereIsNoFocus) {
    // A bus address that nothing listens on.
    ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/orvanta-no-bus", 1);
    // The address is set before the object is built, and the last argument of setenv makes it
    // override one inherited from the desktop. Both callbacks return their point unchanged, so an
    // empty answer can't come from a failed conversion.
    AtspiFocus focus([](Point p) { return std::optional<Point>(p); },
                     [](Point p) { return std::optional<Point>(p); });
    EXPECT_FALSE(focus.readFocusFacts(Point{10, 10}));
    EXPECT_FALSE(focus.focusedCharacterCount());
}

} // namespace
} // namespace orvanta
