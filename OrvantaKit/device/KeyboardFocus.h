#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvanta {

// The device side's rules for typing on the Mac through the device's own keyboard: when to bring
// the on-screen keyboard up or put it away, a mirror of what was typed that turns edits into key
// presses, and the picture's room while the keyboard covers it. Times are seconds of one monotonic
// clock. Pure values and functions; any thread.

// Decides, event by event, whether the device's text input should take focus, give it up or stay
// as it is. A value that lives with the session's picture.
struct KeyboardFocusPolicy {
    enum class Reason { none, hardwareKeyboard, macTextField, person };
    enum class Action { focus, resign, nothing };

    // A Return's answer counts this long after it was typed.
    static constexpr double returnWindow = 1.0;
    static constexpr std::int64_t escapeUsage = 41;

    struct MacTextFocus {
        bool active = false;
        bool multiline = false;
        std::optional<Rect> box;
    };
    struct Scrolled {
        Point point;
    };
    struct ReturnTyped {
        double time = 0;
        bool newLine = false;
    };
    struct MacReturn {
        bool line = false;
        double time = 0;
    };
    struct MenuShown {
        bool open = false;
    };
    struct HardwareKeyboardArrived {};
    struct HardwareKeyboardLeft {};
    struct KeyboardButton {};
    struct Resigned {};
    struct Restored {};
    struct NewCanvas {};
    using Event = std::variant<MacTextFocus, Scrolled, ReturnTyped, MacReturn, MenuShown,
                               HardwareKeyboardArrived, HardwareKeyboardLeft, KeyboardButton,
                               Resigned, Restored, NewCanvas>;

    Reason reason = Reason::none;
    bool macTextActive = false;
    bool macTextMultiline = false;
    std::optional<Rect> macTextBox;
    std::optional<double> returnAsked;
    bool menuOpen = false;

    // `focused`: the text input holds focus now; `hardwareKeyboard`: one is attached now.
    Action handle(const Event& event, bool focused, bool hardwareKeyboard);
    bool escapeClosesMenu(std::int64_t usage) const { return usage == escapeUsage && menuOpen; }

    bool operator==(const KeyboardFocusPolicy&) const = default;

private:
    Action step(const Event& event, bool focused, bool hardwareKeyboard);
    Action resign();
};

// A mirror of the text typed since the last reset, which turns an edit of the device's text input
// into key presses on the Mac. Characters are user-perceived characters. A value that lives with
// the text input.
struct TypedText {
    // Past this many characters the mirror keeps only its last `keptCharacters`: edits reach back
    // a little way, never into a whole document.
    static constexpr std::size_t longestText = 2000;
    static constexpr std::size_t keptCharacters = 1000;

    // How to apply an edit on the Mac, whose caret stands at the end of the typed text: `left`
    // Left-arrow presses, `deletes` Backspace presses, type `insert`, then `right` Right-arrow
    // presses.
    struct Edit {
        std::int64_t left = 0;
        std::int64_t deletes = 0;
        std::string insert;
        std::int64_t right = 0;
        bool operator==(const Edit&) const = default;
    };

    std::string text;

    void clear() { text.clear(); }
    // A line feed or tab anywhere empties the mirror; a delete or backspace character takes the
    // last character off.
    void type(std::string_view typed);
    void deleteBackward();
    // Replaces UTF-16 offsets [start, end) of the device's text input, which run one ahead of the
    // mirror's. Offsets anywhere in the 64-bit range are taken.
    Edit edit(std::int64_t start, std::int64_t end, std::string_view insert);

    bool operator==(const TypedText&) const = default;
};

// Small tests and offsets for the picture while the on-screen keyboard covers part of it. View
// points, y growing downward.
namespace KeyboardAvoidance {
// How far the keyboard reaches into the view.
double overlap(bool shown, double viewBottom, double keyboardTop);
// Whether the keyboard takes more than a fifth of the view.
bool covers(double viewBottom, double keyboardTop, double viewHeight);
// A docked keyboard taking less than a fifth of the view (a hardware keyboard's bar).
bool isSlim(std::optional<double> keyboardTop, bool floating, double viewHeight);
// How far to move the picture up (never positive).
double offset(bool shown, double overlap, double bar, double first, double second);
double clamped(double value, std::optional<std::pair<double, double>> range);
} // namespace KeyboardAvoidance

} // namespace orvanta
