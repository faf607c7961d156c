#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvanta {

// The keyboard as typing reaches it: the keys of its map, the keycodes the map leaves empty,
// changing the map, and waiting for the clients that read keys through it. Under both the
// injector of the device's input and the lending of keycodes to characters the map lacks, so
// the lending is tested against a simulated keyboard, with no X server. The owner's thread.
class TypingKeyboard {
public:
    using Clock = std::chrono::steady_clock;
    using Moment = Clock::time_point;
    // The characters a lent keycode types: the first plain, the second with Shift (none: 0).
    using Keysyms = std::array<std::uint32_t, 2>;

    // How one character is typed: its key, and the real modifiers its level needs.
    struct Stroke {
        std::uint8_t keycode = 0;
        std::uint8_t mods = 0;
        bool operator==(const Stroke&) const = default;
    };

    virtual ~TypingKeyboard() = default;

    static Clock::duration seconds(double count) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
    }

    // The keycodes the keyboard has, in order.
    virtual std::vector<std::uint8_t> keycodes() const = 0;
    // Whether the map leaves the keycode without any keysym.
    virtual bool empty(std::uint8_t keycode) const = 0;
    // What the keycode holds when it has one group only (the shape a lending gives it), its two
    // levels' keysyms; none otherwise.
    virtual std::optional<Keysyms> oneGroup(std::uint8_t keycode) const = 0;
    // Whether a key's second level can be reached (a Shift key is on the map): a lent keycode
    // then holds two characters.
    virtual bool twoLevels() const = 0;
    // One change of the map for all the keycodes given (no keysyms: empty again); the keys
    // between them are left as they are. Whether the keyboard holds it.
    virtual bool change(const std::map<std::uint8_t, Keysyms>& changes) = 0;
    // Returns once no client can still read a key pressed before `settled` through the map, now
    // about to change. Interruptible, it returns early (false) when something more urgent came;
    // otherwise it takes as long as the clients take.
    virtual bool waitForReaders(Moment settled, bool interruptible) = 0;
    // Reads what the keyboard said meanwhile: its map may have changed.
    virtual void catchUp() = 0;
};

} // namespace orvanta
