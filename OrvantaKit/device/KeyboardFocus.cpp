/*
 * Decides when the device's text input takes or gives up focus, and turns edits of that input into
 * key presses for the Mac. KeyboardFocusPolicy::handle lets step apply the ordinary rules and
 * record state, then overrides the outcome while a Mac menu is open. The remembered reason for
 * holding focus decides which later events may end it. TypedText keeps its mirror as UTF-8 but
 * does its arithmetic in UTF-16 units and counts key presses in whole characters.
 */
#include "OrvantaKit/device/KeyboardFocus.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <vector>

namespace orvanta {
namespace {

using Action = KeyboardFocusPolicy::Action;
using Reason = KeyboardFocusPolicy::Reason;
using UnicodeText::characterBoundaries;
using UnicodeText::unicode;
using UnicodeText::utf8;

// The left and top edges belong to the box, the right and bottom edges do not.
bool contains(const Rect& box, const Point& p) {
    return box.minX() <= p.x && p.x < box.maxX() && box.minY() <= p.y && p.y < box.maxY();
}

std::int64_t characters(const icu::UnicodeString& text) {
    // The boundaries include both ends of the text, so three characters have four boundaries.
    return static_cast<std::int64_t>(characterBoundaries(text).size()) - 1;
}

// The start of the text's last character; the text is not empty. Only the text's end is looked
// at, so deleting stays cheap however long the text grows within one typing.
int32_t lastCharacterStart(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* view = utext_openConstUnicodeString(nullptr, &text, &status);
    if (U_FAILURE(status) || !breaks) {
        utext_close(view);
        // Without a break iterator the last code point stands in for the last character;
        // moveIndex32 keeps a surrogate pair whole.
        return text.moveIndex32(text.length(), -1);
    }
    breaks->setText(view, status);
    breaks->last();
    const int32_t start = breaks->previous();
    utext_close(view);
    return start == icu::BreakIterator::DONE ? 0 : start;
}

void dropLastCharacter(icu::UnicodeString& text) {
    if (!text.isEmpty())
        text.truncate(lastCharacterStart(text));
}

// A slice of UTF-16 units as text: a surrogate cut off from its other half becomes U+FFFD.
icu::UnicodeString decoded(const icu::UnicodeString& units) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < units.length();) {
        const UChar32 c = units.char32At(i);
        // Moves by one or two units, so a complete pair is read once and only a lone half is
        // replaced.
        i += U16_LENGTH(c);
        out.append(U_IS_SURROGATE(c) ? UChar32{0xFFFD} : c);
    }
    return out;
}

} // namespace

Action KeyboardFocusPolicy::resign() {
    reason = Reason::none;
    return Action::resign;
}

Action KeyboardFocusPolicy::handle(const Event& event, bool focused, bool hardwareKeyboard) {
    if (std::holds_alternative<NewCanvas>(event)) {
        *this = KeyboardFocusPolicy{};
        return Action::nothing;
    }
    // The step runs even when a menu is open, so the text field's state stays current and only the
    // resulting action is held back.
    const Action action = step(event, focused, hardwareKeyboard);
    if (!menuOpen || hardwareKeyboard)
        return action;
    // A Mac menu takes the keys (arrows, Return, Escape) while it is open: the on-screen keyboard
    // would only cover it.
    if (action == Action::focus) {
        reason = Reason::none;
        return Action::nothing;
    }
    if (std::holds_alternative<Restored>(event) && focused)
        return resign();
    return action;
}

Action KeyboardFocusPolicy::step(const Event& event, bool focused, bool hardwareKeyboard) {
    const bool F = focused;
    const bool H = hardwareKeyboard;
    if (const auto* e = std::get_if<MacTextFocus>(&event)) {
        if (!e->active) {
            macTextActive = false;
            macTextMultiline = false;
            macTextBox.reset();
            if (F && reason == Reason::macTextField) {
                if (!H)
                    return resign();
                // An attached keyboard keeps the focus after the Mac's field is gone. The new
                // reason lets HardwareKeyboardLeft end it later.
                reason = Reason::hardwareKeyboard;
            }
            return Action::nothing;
        }
        macTextActive = true;
        macTextMultiline = e->multiline;
        macTextBox = e->box;
        if (!F) {
            reason = Reason::macTextField;
            return Action::focus;
        }
        // Focus already held for an attached keyboard keeps that reason, so leaving the Mac's
        // field will not drop it.
        if (!(reason == Reason::hardwareKeyboard && H))
            reason = Reason::macTextField;
        return Action::nothing;
    }
    if (const auto* e = std::get_if<Scrolled>(&event)) {
        // With no known box, any scroll counts as outside the field.
        if (F && !H && (!macTextBox || !contains(*macTextBox, e->point)))
            return resign();
        return Action::nothing;
    }
    if (const auto* e = std::get_if<ReturnTyped>(&event)) {
        if (e->newLine)
            return Action::nothing;
        // In a multiline field Return may just add a line, so the decision waits for the Mac's
        // answer in MacReturn.
        if (macTextMultiline) {
            returnAsked = e->time;
            return Action::nothing;
        }
        if (F && !H)
            return resign();
        return Action::nothing;
    }
    if (const auto* e = std::get_if<MacReturn>(&event)) {
        // For a Return typed at 10.0, an answer at 11.0 still counts and one at 11.5 does not.
        if (!returnAsked || e->time - *returnAsked > returnWindow)
            return Action::nothing;
        // Each Return is answered at most once; a second MacReturn finds nothing pending.
        returnAsked.reset();
        if (F && !H && !e->line)
            return resign();
        return Action::nothing;
    }
    if (const auto* e = std::get_if<MenuShown>(&event)) {
        menuOpen = e->open;
        if (e->open && F && !H)
            return resign();
        return Action::nothing;
    }
    if (std::holds_alternative<HardwareKeyboardArrived>(event)) {
        if (H && !F) {
            reason = Reason::hardwareKeyboard;
            return Action::focus;
        }
        return Action::nothing;
    }
    if (std::holds_alternative<HardwareKeyboardLeft>(event)) {
        // Restored can set the text-field reason with no Mac field active, so that reason alone
        // does not justify keeping the on-screen keyboard up. Focus the person asked for with the
        // button is left alone.
        const bool heldForNothing = reason == Reason::hardwareKeyboard ||
                                    (reason == Reason::macTextField && !macTextActive);
        if (F && !H && heldForNothing)
            return resign();
        return Action::nothing;
    }
    if (std::holds_alternative<KeyboardButton>(event)) {
        if (F)
            return resign();
        reason = Reason::person;
        return Action::focus;
    }
    if (std::holds_alternative<Resigned>(event)) {
        reason = Reason::none;
        return Action::nothing;
    }
    if (std::holds_alternative<Restored>(event)) {
        reason = H ? Reason::hardwareKeyboard : Reason::macTextField;
        return Action::nothing;
    }
    return Action::nothing;
}

void TypedText::type(std::string_view typed) {
    const icu::UnicodeString input = unicode(typed);
    const auto bounds = characterBoundaries(input);
    icu::UnicodeString mirror = unicode(text);
    // The whole input is searched before anything is applied, so text on either side of a line
    // feed is dropped too: "ab", a line feed and "cd" leave the mirror empty.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const icu::UnicodeString character = input.tempSubStringBetween(bounds[i], bounds[i + 1]);
        if (character == icu::UnicodeString(u"\n") || character == icu::UnicodeString(u"\t")) {
            text.clear();
            return;
        }
    }
    // Applied in order, so deletes reach into older text: "cat" followed by two backspaces and "r"
    // becomes "cr".
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const icu::UnicodeString character = input.tempSubStringBetween(bounds[i], bounds[i + 1]);
        if (character == icu::UnicodeString(u"\x7F") || character == icu::UnicodeString(u"\b"))
            dropLastCharacter(mirror);
        else
            mirror.append(character);
    }
    const auto kept = characterBoundaries(mirror);
    const std::size_t count = kept.size() - 1;
    // At 2000 characters nothing is cut; at 2001 the first 1001 go and 1000 remain. This slack
    // avoids trimming on each key press once the limit is reached.
    if (count > longestText)
        mirror.remove(0, kept[count - keptCharacters]);
    text = utf8(mirror);
}

void TypedText::deleteBackward() {
    icu::UnicodeString mirror = unicode(text);
    dropLastCharacter(mirror);
    text = utf8(mirror);
}

TypedText::Edit TypedText::edit(std::int64_t start, std::int64_t end, std::string_view insert) {
    const icu::UnicodeString mirror = unicode(text);
    const std::int64_t n = mirror.length();
    // The device's offsets run one ahead of the mirror's; each is clamped before 1 is taken off,
    // so offsets at the ends of the integer range cannot overflow.
    const std::int64_t a = start < 1 ? 0 : std::min(n, start - 1);
    // An end at or before the start gives an empty range, which makes the edit a plain insertion
    // at a.
    const std::int64_t b = end > a + 1 ? std::min(n, end - 1) : a;
    const auto units = [&](std::int64_t from, std::int64_t to) {
        return decoded(
            mirror.tempSubStringBetween(static_cast<int32_t>(from), static_cast<int32_t>(to)));
    };
    const icu::UnicodeString prefix = units(0, a);
    const icu::UnicodeString middle = units(a, b);
    const icu::UnicodeString suffix = units(b, n);
    // For "hello", edit(2, 4, "y") gives a = 1 and b = 3: the mirror becomes "hylo", and the Mac
    // gets two Left presses, two Backspaces, "y" and two Right presses.
    text = utf8(prefix) + std::string(insert) + utf8(suffix);
    const std::int64_t after = characters(suffix);
    // Offset 0 lies before the mirror's first unit, so a range covering it needs one more
    // Backspace: edit(0, 3, "") on "hello" removes "he" and asks for three.
    const std::int64_t pastStart = start <= 0 && end > 0 ? 1 : 0;
    return Edit{after, characters(middle) + pastStart, std::string(insert), after};
}

namespace KeyboardAvoidance {

double overlap(bool shown, double viewBottom, double keyboardTop) {
    if (!shown)
        return 0;
    return std::max(0.0, viewBottom - keyboardTop);
}

bool covers(double viewBottom, double keyboardTop, double viewHeight) {
    // In a view 800 high the limit is 160: exactly 160 covered is not enough. A view without
    // height is never covered.
    return viewHeight > 0 && viewBottom - keyboardTop > viewHeight / 5;
}

bool isSlim(std::optional<double> keyboardTop, bool floating, double viewHeight) {
    return keyboardTop && !floating && viewHeight > 0 && viewHeight - *keyboardTop < viewHeight / 5;
}

// The share of the overlap the picture moves by, at least.
constexpr double overlapShare = 0.4;

double offset(bool shown, double overlap, double bar, double first, double second) {
    if (!shown || !(overlap > 0))
        return 0;
    double k = overlap;
    if (bar > 0) {
        // The bar's height comes off the overlap first; a bar at least as tall as the overlap
        // leaves nothing to move for.
        k -= std::min(k, bar);
        if (!(k > 0))
            return 0;
    }
    // The larger candidate is the shorter move upward, and the cap at 0 prevents a downward one.
    // With k = 250, first = 180 and second = 290 the candidates are -80 and -40, so the result is
    // -40.
    return std::min(0.0, std::max(overlapShare * k - first, k - second));
}

double clamped(double value, std::optional<std::pair<double, double>> range) {
    if (!range)
        return value;
    if (value < range->first)
        return range->second;
    return std::min(value, range->second);
}

} // namespace KeyboardAvoidance

} // namespace orvanta
