// The simulated desktop's elements inside windows and its keyboard focus: a click into a text
// element focuses it, and typing goes into the focused one.

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/input/TextFocusRule.h"
#include "platform/sim/SimDesktop.h"

#include <algorithm>

namespace orvanta {
namespace {

// The right and bottom edges lie outside, so a point on the border of two touching elements
// belongs to one only: for x from 0 to 100, 99.5 is in and 100 is not.
bool contains(const Rect& r, Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

// The first unit of a UTF-16 pair; U+1F600, for example, is 0xD83D followed by 0xDE00.
bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

SimElement* SimDesktop::findElement(std::uint32_t number) {
    for (auto& element : state_.elements)
        if (element.number == number)
            return &element;
    return nullptr;
}

// The stored focus may name an element that isn't there or whose app is gone; both count as no
// focus. state_.focus itself is left alone, so the focus works again if the app returns with the
// same pid.
SimElement* SimDesktop::focusedLocked() {
    if (!state_.focus)
        return nullptr;
    auto* focused = findElement(*state_.focus);
    if (focused == nullptr || findApp(focused->pid) == nullptr)
        return nullptr;
    return focused;
}

void SimDesktop::putElement(SimElement element) {
    std::lock_guard lock(mutex_);
    if (auto* existing = findElement(element.number)) {
        *existing = std::move(element);
        return;
    }
    // New elements go to the front of the list, where focusClickLocked meets them first, so they
    // lie above the older ones.
    state_.elements.insert(state_.elements.begin(), std::move(element));
}

std::optional<SimElement> SimDesktop::simElement(std::uint32_t number) const {
    std::lock_guard lock(mutex_);
    for (const auto& element : state_.elements)
        if (element.number == number)
            return element;
    return std::nullopt;
}

// The number isn't checked here; focusedLocked sorts out one that names nothing. An empty value
// takes the focus away.
void SimDesktop::setFocus(std::optional<std::uint32_t> number) {
    std::lock_guard lock(mutex_);
    state_.focus = number;
}

// The first element in the list under the point decides. If it is no text element the click ends
// there: nothing beneath it is focused, and the earlier focus stays.
void SimDesktop::focusClickLocked(Point point) {
    for (auto& element : state_.elements) {
        if (!element.frame || !contains(*element.frame, point) || findApp(element.pid) == nullptr)
            continue;
        // Buttons and labels take clicks, not the keyboard.
        if (!TextFocusRule::isTextRole(element.role))
            return;
        state_.focus = element.number;
        element.selectionStart = static_cast<std::int64_t>(element.text.size());
        element.selectionLength = 0;
        // Called while state_.front still names the previous app, and only when the front app
        // really changes.
        if (state_.front != element.pid)
            noticeApp(element.pid, false);
        state_.front = element.pid;
        return;
    }
}

void SimDesktop::typeLocked(const InputEvent& event) {
    // Return and Enter on the keypad; Delete, the one to the left.
    constexpr std::uint16_t returnKey = 36;
    constexpr std::uint16_t enterKey = 76;
    constexpr std::uint16_t deleteKey = 51;
    // While locked, the lock screen has the keyboard.
    if (state_.locked)
        return;
    auto* field = focusedLocked();
    // An event aimed at one process is dropped when the focused field belongs to another.
    if (field == nullptr || (event.target && *event.target != field->pid))
        return;
    // With Command or Control held a key is a shortcut, not text.
    const KeyModifiers flags{event.flags};
    if (flags.contains(KeyModifiers::command) || flags.contains(KeyModifiers::control))
        return;

    auto& text = field->text;
    const auto size = static_cast<std::int64_t>(text.size());
    // The stored selection may reach past the text, so it is cut to fit: in a text of 5 units,
    // start 3 with length 10 becomes 3 to 5, and start 9 becomes an empty selection at 5.
    const auto start = std::clamp<std::int64_t>(field->selectionStart, 0, size);
    const auto end = std::clamp<std::int64_t>(start + std::max<std::int64_t>(field->selectionLength, 0),
                                              start, size);
    // Every edit goes through here, so the caret always ends up right after the inserted text with
    // nothing selected.
    const auto replace = [&](std::int64_t from, std::int64_t to, const std::u16string& with) {
        text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), with);
        field->selectionStart = from + static_cast<std::int64_t>(with.size());
        field->selectionLength = 0;
    };

    // Key codes count only when the event carries no text; with text, the text is inserted
    // whatever the key.
    if (event.text.empty() && (event.keyCode == returnKey || event.keyCode == enterKey)) {
        // A field that sends is emptied whole, whatever was selected, as a chat box is once its
        // message has gone.
        if (field->sends) {
            replace(0, size, u"");
            return;
        }
        // In a field of one line Return changes nothing, not even the selection.
        if (TextFocusRule::isTextArea(field->role))
            replace(start, end, u"\n");
        return;
    }
    if (event.text.empty() && event.keyCode == deleteKey) {
        if (end > start) {
            replace(start, end, u"");
            return;
        }
        if (start == 0)
            return;
        // A character beyond the first plane is two units, and goes whole.
        auto from = start - 1;
        // With "a" and U+1F600 the text has 3 units. Delete at 3 finds the low unit at 2 and the
        // high one at 1, so it removes both and leaves "a".
        if (from > 0 && isLowSurrogate(text[static_cast<std::size_t>(from)]) &&
            isHighSurrogate(text[static_cast<std::size_t>(from - 1)]))
            --from;
        replace(from, start, u"");
        return;
    }
    if (!event.text.empty())
        replace(start, end, event.text);
}

} // namespace orvanta
