/*
 * Keeps a pool of keycodes the keyboard map leaves empty and binds them for a time to keysyms the
 * map lacks. refresh() fills the pool from the map, lendFor() binds keysyms to it, strokeFor()
 * finds the keycode and level for one, used() stamps each press, and giveBack() empties what has
 * gone idle. These share spares_, where a first keysym of noSymbol marks a keycode as free. The
 * stamps decide both which keycode is rebound first and how long a change must wait, so a press
 * that is not reported through used() can have its binding replaced too early.
 */
#include "platform/x11/KeycodeLending.h"

#include "OrvantaKit/support/Log.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11ChangeRecord.h"

#include <algorithm>

namespace orvanta {
namespace {

using keysyms::noSymbol;

KeycodeLending::Clock::duration settle() {
    return TypingKeyboard::seconds(KeycodeLending::settleSeconds);
}

// The keysyms a keycode is lent, as the change record notes them: each once.
std::vector<std::uint32_t> distinct(const KeycodeLending::Keysyms& keysyms) {
    std::vector<std::uint32_t> out;
    for (const auto keysym : keysyms)
        if (keysym != noSymbol && std::find(out.begin(), out.end(), keysym) == out.end())
            out.push_back(keysym);
    return out;
}

} // namespace

// Both references are kept, so the keyboard and the record must outlive this object. The pool
// starts empty: until refresh() has run there is nothing to lend.
KeycodeLending::KeycodeLending(TypingKeyboard& keyboard, const X11ChangeRecord& record)
    : keyboard_(keyboard), record_(record) {}

void KeycodeLending::refresh() {
    for (auto it = spares_.begin(); it != spares_.end();) {
        auto& [keycode, spare] = *it;
        // A keycode found empty stays in the pool as a free one, whatever it was lent before.
        if (keyboard_.empty(keycode)) {
            spare.keysyms = {};
            ++it;
            continue;
        }
        const auto holds = keyboard_.oneGroup(keycode);
        // The second level is compared only when a second character was lent there.
        const bool ours = holds && (*holds)[0] == spare.keysyms[0] &&
                          (spare.keysyms[1] == noSymbol || (*holds)[1] == spare.keysyms[1]);
        // Another client gave the keycode a key of its own, or a new keyboard did: it is no
        // longer ours to give back.
        if (ours && spare.keysyms[0] != noSymbol) {
            ++it;
            continue;
        }
        // A keycode that was in the pool but not lent leaves it without a note in the record.
        if (spare.keysyms[0] != noSymbol)
            record_.noteGivenBack({keycode});
        it = spares_.erase(it);
    }
    for (const auto keycode : keyboard_.keycodes())
        if (keyboard_.empty(keycode) && !spares_.contains(keycode))
            spares_.emplace(keycode, Spare{});
}

std::set<std::uint8_t> KeycodeLending::keycodes() const {
    std::set<std::uint8_t> out;
    for (const auto& [keycode, spare] : spares_)
        out.insert(keycode);
    return out;
}

std::optional<TypingKeyboard::Stroke> KeycodeLending::strokeFor(std::uint32_t keysym) const {
    // Free keycodes hold noSymbol, so without this check the search would match one of them.
    if (keysym == noSymbol)
        return std::nullopt;
    for (const auto& [keycode, spare] : spares_) {
        if (spare.keysyms[0] == keysym)
            return TypingKeyboard::Stroke{keycode, 0};
        if (spare.keysyms[1] == keysym)
            return TypingKeyboard::Stroke{keycode, 1};
    }
    return std::nullopt;
}

void KeycodeLending::used(std::uint8_t keycode, Moment now) {
    // Keycodes outside the pool are ignored.
    if (const auto spare = spares_.find(keycode); spare != spares_.end())
        spare->second.used = now;
}

void KeycodeLending::lendFor(const std::vector<std::uint32_t>& missing) {
    const std::size_t perKey = keyboard_.twoLevels() ? 2 : 1;
    // Lent keycodes count too, since they can be rebound: 3 keycodes with two levels take 6
    // characters, and a seventh distinct one is left out.
    const std::size_t capacity = spares_.size() * perKey;
    std::vector<std::uint32_t> wanted;
    std::set<std::uint32_t> wantedSet;
    for (const auto keysym : missing) {
        if (wanted.size() >= capacity)
            break;
        if (wantedSet.contains(keysym))
            continue;
        wanted.push_back(keysym);
        wantedSet.insert(keysym);
    }
    std::set<std::uint32_t> placed;
    std::vector<std::uint8_t> free;
    for (const auto& [keycode, spare] : spares_) {
        // A keycode is kept only if everything on it is still wanted. If it holds a and b and only
        // a is wanted, it is freed and a is placed again like any other missing character.
        const bool keep = spare.keysyms[0] != noSymbol && wantedSet.contains(spare.keysyms[0]) &&
                          (spare.keysyms[1] == noSymbol || wantedSet.contains(spare.keysyms[1]));
        if (keep) {
            placed.insert(spare.keysyms[0]);
            placed.insert(spare.keysyms[1]);
        } else {
            free.push_back(keycode);
        }
    }
    // Empty keycodes first, then those whose characters were typed longest ago.
    std::stable_sort(free.begin(), free.end(), [&](std::uint8_t a, std::uint8_t b) {
        const auto& one = spares_[a];
        const auto& two = spares_[b];
        const bool oneEmpty = one.keysyms[0] == noSymbol;
        const bool twoEmpty = two.keysyms[0] == noSymbol;
        if (oneEmpty != twoEmpty)
            return oneEmpty;
        return !oneEmpty && one.used < two.used;
    });
    std::map<std::uint8_t, Keysyms> changes;
    auto next = free.begin();
    for (const auto keysym : wanted) {
        if (placed.contains(keysym))
            continue;
        if (next == free.end())
            break;
        // Two levels are filled before moving on: with a, b and c to place, the first free keycode
        // takes a and b, the second takes c.
        auto& slot = changes[*next];
        if (slot[0] == noSymbol) {
            slot[0] = keysym;
            if (perKey == 1)
                ++next;
        } else {
            slot[1] = keysym;
            ++next;
        }
    }
    if (changes.empty()) {
        if (!noSpareLogged_)
            Log::line("x11: the keyboard map has no free keycode — a character is not typed");
        noSpareLogged_ = true;
        return;
    }
    // A keycode is lent anew once no client can still be reading its last character.
    Moment settled{};
    // Only keycodes that still hold a character need settling. With last presses at 10.0 and 10.1
    // s the wait runs to 10.3 s; with empty keycodes alone, settled stays at the clock's epoch.
    for (const auto& [keycode, keysyms] : changes)
        if (spares_[keycode].keysyms[0] != noSymbol)
            settled = std::max(settled, spares_[keycode].used + settle());
    // What is asked ahead of the queue goes first; the text may go with it.
    if (!keyboard_.waitForReaders(settled, true))
        return;
    std::vector<X11Changes::LentKey> lending;
    for (const auto& [keycode, keysyms] : changes)
        lending.push_back({keycode, {}, distinct(keysyms)});
    record_.noteLent(lending);
    if (!keyboard_.change(changes))
        return;
    // Stamping the loan as a use keeps giveBack() from taking it back before its first press.
    for (const auto& [keycode, keysyms] : changes)
        spares_[keycode] = Spare{keysyms, Clock::now()};
}

std::optional<KeycodeLending::Moment> KeycodeLending::giveBack(bool all) {
    std::map<std::uint8_t, Keysyms> changes;
    std::optional<Moment> due;
    const auto keep = TypingKeyboard::seconds(keepSeconds);
    Moment settled{};
    for (const auto& [keycode, spare] : spares_) {
        if (spare.keysyms[0] == noSymbol)
            continue;
        if (!all && Clock::now() < spare.used + keep) {
            // The earliest expiry among the keycodes kept: last uses at 10 and 11 s give 13 s.
            due = due ? std::min(*due, spare.used + keep) : spare.used + keep;
            continue;
        }
        changes[keycode] = {};
        settled = std::max(settled, spare.used + settle());
    }
    if (changes.empty())
        return due;
    // Going: as long as the clients take, without putting it off.
    if (!keyboard_.waitForReaders(settled, !all))
        return Clock::now();
    // The pool is looked up again after this, as it may have changed since the keycodes were
    // chosen.
    keyboard_.catchUp();
    // Keycodes another client took meanwhile are no longer ours to empty.
    for (auto it = changes.begin(); it != changes.end();)
        it = spares_.contains(it->first) && spares_[it->first].keysyms[0] != noSymbol
                 ? std::next(it)
                 : changes.erase(it);
    // When the change fails the pool still counts these keycodes as lent, so a later call tries
    // them again.
    if (changes.empty() || !keyboard_.change(changes))
        return due;
    std::vector<std::uint8_t> given;
    for (const auto& [keycode, keysyms] : changes) {
        spares_[keycode].keysyms = {};
        given.push_back(keycode);
    }
    record_.noteGivenBack(given);
    return due;
}

} // namespace orvanta
