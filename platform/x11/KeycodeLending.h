#pragma once

#include "platform/x11/TypingKeyboard.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvanta {

class X11ChangeRecord;

// Lends the keycodes a keyboard map leaves empty to the characters it lacks: as many at once as
// fit, two a keycode where Shift reaches a second level, in one change of the map; a keycode is
// lent to another character only once no client can still read its last press through the map,
// and given back once unused for a while. What it lends is noted in the change record before the
// keyboard holds it, and what it gives back after.
//
// One per X11 input, owned by its worker; the worker's thread.
class KeycodeLending {
public:
    using Clock = TypingKeyboard::Clock;
    using Moment = TypingKeyboard::Moment;
    using Keysyms = TypingKeyboard::Keysyms;

    // A client reads a key event through the map as it stands when it reads the event: a lent
    // keycode is lent to another character only once its last press is this old and the clients
    // said they read it (`TypingKeyboard::waitForReaders`).
    static constexpr double settleSeconds = 0.2;
    // Every change of the map has every client read the map again: a lent keycode is kept for
    // its characters while they are in use, and given back once unused this long.
    static constexpr double keepSeconds = 3;

    KeycodeLending(TypingKeyboard& keyboard, const X11ChangeRecord& record);

    // After the map was read again: the keycodes it leaves empty join the pool, and those another
    // client bound meanwhile leave it (a new keyboard's, or another program's key).
    void refresh();
    // The pool's keycodes, lent or not: the map's own keys are the others.
    std::set<std::uint8_t> keycodes() const;
    // The lent keycode that types the keysym, and the level it is at.
    std::optional<TypingKeyboard::Stroke> strokeFor(std::uint32_t keysym) const;
    // Lends the pool to the characters coming up that the map lacks, in order, as many as fit,
    // keeping those still wanted; waits for the clients to have read the keycodes lent anew.
    // Returns with nothing lent when the wait was cut short.
    void lendFor(const std::vector<std::uint32_t>& missing);
    // The keycode's character was typed now.
    void used(std::uint8_t keycode, Moment now);
    // Gives back the keycodes unused for `keepSeconds` (all of them with `all`, once their last
    // use has settled), in one change; when the next is due. Without `all`, something more
    // urgent puts it off (the moment returned is then now).
    std::optional<Moment> giveBack(bool all);

private:
    // A keycode of the pool, bound to up to two characters (the second with Shift).
    struct Spare {
        Keysyms keysyms{};
        Moment used{};
    };

    TypingKeyboard& keyboard_;
    const X11ChangeRecord& record_;
    std::map<std::uint8_t, Spare> spares_;
    bool noSpareLogged_ = false;
};

} // namespace orvanta
