#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/wire/ChannelMessage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// What the accessibility reading found about the focused element.
struct FocusFacts {
    std::string role{};
    std::optional<std::string> subrole{};
    std::optional<Rect> frame{}; // global display points
    std::string app{};           // bundle identifier; empty when unreadable
    std::optional<bool> startsSentence{};
    // The app and role of the element under the click point.
    std::optional<std::string> clickApp{};
    std::optional<std::string> clickRole{};

    bool operator==(const FocusFacts&) const = default;
};

// What the device's on-screen keyboard should do.
struct TextFocusAnswer {
    enum class Action { open, keep, close };
    Action action = Action::keep;
    TextFieldKind kind = TextFieldKind::text; // for `open` only

    static TextFocusAnswer open(TextFieldKind kind) { return {Action::open, kind}; }
    static TextFocusAnswer keep() { return {Action::keep}; }
    static TextFocusAnswer close() { return {Action::close}; }

    bool operator==(const TextFocusAnswer& other) const {
        return action == other.action && (action != Action::open || kind == other.kind);
    }
};

// Whether a click or a key left the keyboard focus in a text field, and of which kind, from the
// facts the accessibility reading gives. Pure; any thread.
namespace TextFocusRule {

// Frames smaller than this on either side are read as the system's guess, not the field.
inline constexpr double smallestFrame = 10;
// A click just beside a field still counts as in it.
inline constexpr double frameSlop = 4;

bool isTextRole(const std::string& role);
bool isTextArea(const std::string& role);
TextFieldKind kind(const FocusFacts& facts);
TextFocusAnswer afterKey(const std::optional<FocusFacts>& facts);
TextFocusAnswer afterClick(const std::optional<FocusFacts>& facts, Point point);
// Whether the click point lies in the field, when the frame can tell.
bool frameAccepts(const std::optional<Rect>& frame, Point point);
// The field's frame relative to the display (which is 1 wide and 1 high).
std::optional<ChannelMessage::TextFocus::Box> box(const std::optional<Rect>& frame, Rect display);

// Whether the caret starts a sentence, from its position (UTF-16 units) and the up to three
// units before it; none when those could not be read.
std::optional<bool> caretStartsSentence(std::int64_t caret,
                                        const std::optional<std::u16string>& before);

} // namespace TextFocusRule

} // namespace orvanta
