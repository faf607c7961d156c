/*
 * Decides from facts about the focused element whether text entry opens, closes or stays as it is,
 * and for which kind of field. afterKey and afterClick share the role test and the choice of kind,
 * but differ off a text field: a key keeps the present state, a click closes. A frame below
 * smallestFrame in either direction is not relied on for position. The sentence test for the caret
 * stands apart and uses only the text before it.
 */
#include "OrvantaKit/input/TextFocusRule.h"

#include <array>
#include <string_view>

namespace orvanta::TextFocusRule {
namespace {

constexpr std::array<std::string_view, 4> textRoles{"AXTextField", "AXTextArea", "AXComboBox",
                                                    "AXSearchField"};
// Terminals and code editors: their fields take plain keys.
constexpr std::array<std::string_view, 8> plainApps{
    "com.apple.Terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.Warp-Stable",
    "com.apple.dt.Xcode", "com.microsoft.VSCode",  "com.sublimetext.4",     "dev.zed.Zed",
};
constexpr std::array<std::string_view, 13> controlRoles{
    "AXButton",      "AXMenuButton", "AXPopUpButton", "AXCheckBox",
    "AXRadioButton", "AXTab",        "AXLink",        "AXMenuItem",
    "AXMenuBarItem", "AXSlider",     "AXScrollBar",   "AXDisclosureTriangle",
    "AXIncrementor",
};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view value) {
    for (const auto& member : set)
        if (member == value)
            return true;
    return false;
}

bool bigEnough(const Rect& frame) {
    return frame.size.width >= smallestFrame && frame.size.height >= smallestFrame;
}

bool grownContains(const Rect& frame, Point point) {
    return point.x >= frame.minX() - frameSlop && point.x <= frame.maxX() + frameSlop &&
           point.y >= frame.minY() - frameSlop && point.y <= frame.maxY() + frameSlop;
}

} // namespace

bool isTextRole(const std::string& role) {
    return among(textRoles, role);
}

bool isTextArea(const std::string& role) {
    return role == "AXTextArea";
}

TextFieldKind kind(const FocusFacts& facts) {
    // Secure is tested first so that a password field stays secure even in one of the plain apps
    // or with a combo box role.
    if (facts.subrole == "AXSecureTextField")
        return TextFieldKind::secure;
    if (facts.role == "AXSearchField" || facts.subrole == "AXSearchField" ||
        facts.role == "AXComboBox")
        return TextFieldKind::plain;
    if (among(plainApps, facts.app))
        return TextFieldKind::plain;
    return TextFieldKind::text;
}

TextFocusAnswer afterKey(const std::optional<FocusFacts>& facts) {
    if (!facts || !isTextRole(facts->role))
        return TextFocusAnswer::keep();
    return TextFocusAnswer::open(kind(*facts));
}

TextFocusAnswer afterClick(const std::optional<FocusFacts>& facts, Point point) {
    if (!facts || !isTextRole(facts->role))
        return TextFocusAnswer::close();
    // The click landed in another app than the one the focused field belongs to, so that field
    // doesn't count as clicked.
    if (facts->clickApp && *facts->clickApp != facts->app)
        return TextFocusAnswer::close();
    if (!facts->frame)
        return TextFocusAnswer::open(kind(*facts));
    // A usable frame settles the matter by position alone; the role under the click matters only
    // for a frame that is too small.
    if (bigEnough(*facts->frame))
        return grownContains(*facts->frame, point) ? TextFocusAnswer::open(kind(*facts))
                                                   : TextFocusAnswer::close();
    if (!facts->clickApp)
        return TextFocusAnswer::keep();
    if (among(controlRoles, facts->clickRole.value_or("")))
        return TextFocusAnswer::close();
    return TextFocusAnswer::open(kind(*facts));
}

bool frameAccepts(const std::optional<Rect>& frame, Point point) {
    // A missing or tiny frame can't rule a point out, so the point is accepted.
    if (!frame || !bigEnough(*frame))
        return true;
    return grownContains(*frame, point);
}

std::optional<ChannelMessage::TextFocus::Box> box(const std::optional<Rect>& frame, Rect display) {
    // Written as a negated "greater than" so that NaN is refused along with zero and negative
    // sizes, before the divisions below.
    if (!frame || !bigEnough(*frame) || !(display.size.width > 0) || !(display.size.height > 0))
        return std::nullopt;
    // Position and size become fractions of the display. With a display at x 1000 and 2000 wide, a
    // frame at x 1500 and 400 wide gives 0.25 and 0.2. Nothing is clamped, so a frame reaching
    // past the display gives values outside 0 to 1.
    return ChannelMessage::TextFocus::Box{
        (frame->minX() - display.minX()) / display.size.width,
        (frame->minY() - display.minY()) / display.size.height,
        frame->size.width / display.size.width,
        frame->size.height / display.size.height,
    };
}

std::optional<bool> caretStartsSentence(std::int64_t caret,
                                        const std::optional<std::u16string>& before) {
    if (caret < 1)
        return true;
    if (!before)
        return std::nullopt;
    std::size_t end = before->size();
    while (end > 0 && ((*before)[end - 1] == u' ' || (*before)[end - 1] == u'\t'))
        --end;
    // With caret 2 and two blanks this is a start; with caret 10 and three blanks it is not, as
    // the text before them is unknown.
    if (end == 0)
        return caret <= 3; // only blanks back to the start of the text
    const char16_t ch = (*before)[end - 1];
    // Line breaks are tested before the check for skipped blanks, because a new line starts a
    // sentence without a space after it.
    if ((ch >= 0x0A && ch <= 0x0D) || ch == 0x85 || ch == 0x2028 || ch == 0x2029)
        return true;
    // No blank was skipped, so the caret touches the last character: "Hi." is not yet a start,
    // "Hi. " is, and "Hi, " is not.
    if (end == before->size())
        return false;
    return ch == u'.' || ch == u'!' || ch == u'?';
}

} // namespace orvanta::TextFocusRule
