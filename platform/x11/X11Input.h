#pragma once

#include "platform/desktop/InputEvents.h"
#include "platform/x11/X11Cursor.h"
#include "platform/x11/X11DisplayServer.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

struct X11InputWorker;

// The host's input posted into an X server through XTest, as if from a keyboard and mouse: the
// events reach whatever window has the pointer or the focus, never one picked by the host.
//
// The device's physical keys press the keys of the same positions on this computer's keyboard,
// so the desktop's own layout decides what they type, and they combine with the keys held on
// this computer's own keyboard as a second keyboard's do. The device's Command held with another
// key (or a click) is Control, the shortcut key here; Command pressed and released alone is the
// Super key.
//
// Typed text is typed character by character through the keys of the active layout, with Shift
// or the level-three key as a character's level needs, as if no other modifier were held: Caps
// Lock is off, and the modifier keys held on this computer's keyboard are up, while text is
// typed, and each as it was once it is done (a key let go meanwhile stays up). Characters the
// layout lacks are bound, as many at once as there are keycodes the map leaves empty, in one
// change of the keyboard map, and typed once the server has the change; while an input method
// runs, text waits after each character for the focused client to have read it (a toolkit's
// module that takes keys over the input method's bus gives many on their way back out of order).
// What typing lends (the keycodes, a lifted Caps Lock) is noted in the X server's change record
// before the server holds it, and a start gives back what a host that died left there, before
// anything is typed. The modifiers named with typed keys are held around them, with a moment
// between the key events, as a hand would, so window managers see the combination.
//
// Every event is queued and posted on a thread of its own, in order, so a long text never holds
// the caller up; letting go of keys and buttons and dropping the queue go ahead of it, at once.
// Its own connection; post and the queries from the main thread. The worker (X11InputWorker)
// types through the keyboard (X11TypingKeyboard), lends keycodes (KeycodeLending), paces by
// the clients (X11TypingPace) and lifts the local modifiers (X11LocalModifiers).
class X11Input : public EventSink {
public:
    // None when no X server answers there or it offers no XTest or keyboard extension.
    // `displays` maps points to pixels. Opening lets go of every key and button the server's
    // test devices still hold, and gives back what the change record (`changeRecord`, nothing
    // with none) says typing lent, as a host killed outright may have left them.
    static std::shared_ptr<X11Input> open(const std::string& displayName,
                                          std::shared_ptr<X11DisplayServer> displays,
                                          std::filesystem::path changeRecord = {});
    ~X11Input() override;
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    void post(const InputEvent& event) override;
    void releaseEverything() override;
    void releaseKeys() override;
    void dropQueued() override;
    std::optional<Point> pointerLocation() const override;
    std::uint64_t modifierFlags() const override;
    double doubleClickInterval() const override;
    std::optional<KeyRepeat> keyRepeat() const override;
    std::optional<CursorImage> cursorImage() const override;

    // Returns once every event posted before reached the X server.
    void waitUntilPosted() const;

    // Another typing into the same X server (an unlock typed into the lock screen): while one
    // lives the device's input posts nothing. Before the constructor returns, the input queued
    // is dropped, every key and button let go, and the keycodes lent given back; what is posted
    // meanwhile waits, and is posted once the last one goes. Any thread but the main one: it
    // waits on the X server.
    class Exclusive {
    public:
        Exclusive();
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

        // An input stuck on its X server is not waited for longer than this: longer than the
        // input's own wait for an input method's clients (`X11TypingPace::answerSeconds`)
        // before it lets go.
        static constexpr double longestWait = 3;

    private:
        std::shared_ptr<X11InputWorker> worker_;
    };

    // The XKB name of the key position of the Mac key code ("AC01" for the key of A on a US
    // keyboard); null for a code of no key.
    static const char* keyNameForKeyCode(std::uint16_t keyCode);
    // The keysyms that type the character (UTF-16 units of one grapheme), in order.
    static std::vector<std::uint32_t> keysymsForText(const std::u16string& text);
    // Pixels of scrolling that make one wheel step.
    static constexpr int pixelsPerStep = 40;
    // Milliseconds between the key events of a typed combination: modifiers down, key down, key
    // up, modifiers up.
    static constexpr int combinationGaps[3] = {80, 80, 150};

private:
    using Worker = X11InputWorker;

    X11Input() = default;

    std::shared_ptr<Worker> worker_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::shared_ptr<X11DisplayServer> displays_;
    // The cursor's picture, on a connection of its own; none without XFixes.
    std::unique_ptr<X11Cursor> cursor_;
};

} // namespace orvanta
