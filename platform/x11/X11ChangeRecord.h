#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// What the host changed on one X server and has not given back yet: for its virtual displays the
// framebuffer it grew, the monitors it set, the modes it put on free outputs; for typing, the
// keycodes it lent to characters and a Caps Lock it lifted. A host that dies leaves them on the
// server, which keeps them as if they were real; the next start undoes exactly these, and nothing
// another program made. A plain value.
struct X11Changes {
    struct Size {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool operator==(const Size&) const = default;
    };
    // A monitor by its name, at the pixels it was set over.
    struct Monitor {
        std::string name;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool operator==(const Monitor&) const = default;
    };
    // A mode of ours (by its id and name) added to an output and shown by a CRTC.
    struct Mode {
        std::uint32_t output = 0;
        std::uint32_t crtc = 0;
        std::uint32_t mode = 0;
        std::string name;
        bool operator==(const Mode&) const = default;
    };

    // A keycode lent to typed characters: the keysyms it held before (none where the map left it
    // empty) and those it holds while lent, each list without repeats. The lock typing leaves
    // the second list empty: its characters are a password's.
    struct LentKey {
        std::uint8_t keycode = 0;
        std::vector<std::uint32_t> before;
        std::vector<std::uint32_t> lent;
        bool operator==(const LentKey&) const = default;
    };
    // What typing lent the keyboard.
    struct Keyboard {
        std::vector<LentKey> lent;
        // Caps Lock was on and typing turned it off until its text was done.
        bool capsLockLifted = false;
        // The locked group (layout) the lock typing switched from for a key of another layout,
        // until it switched back.
        std::optional<std::uint8_t> groupBefore;

        bool empty() const { return lent.empty() && !capsLockLifted && !groupBefore; }
        bool operator==(const Keyboard&) const = default;
    };

    // The framebuffer's size before the first growth, and the size last given to it; both none
    // while the framebuffer is as it was.
    std::optional<Size> framebufferBefore;
    std::optional<Size> framebufferSet;
    std::vector<Monitor> monitors;
    std::vector<Mode> modes;
    Keyboard keyboard;

    bool empty() const {
        return !framebufferSet && monitors.empty() && modes.empty() && keyboard.empty();
    }
    bool operator==(const X11Changes&) const = default;
};

// The record of those changes in the data folder: one file holding the changes per X server
// display name (":0"), written whole (atomically, 0600) each time they change, and removed once no
// server holds any. The displays' part and the keyboard's part are noted apart, by the threads
// that make them; any thread (the file is read and written under one lock of the process).
class X11ChangeRecord {
public:
    // Records nothing where `file` is empty.
    X11ChangeRecord(std::filesystem::path file, std::string display);

    // The changes recorded for this display; none when there is no file or it cannot be read
    // (logged, and replaced by the next write).
    X11Changes read() const;
    // Records these as this display's changes of its framebuffer, monitors and modes, leaving the
    // keyboard's part as noted and other displays' changes as they are. A failure is logged: a
    // host that then dies leaves its changes on the server.
    void write(const X11Changes& changes) const;

    // The keyboard's part, noted before the server holds the change (lending, lifting) or after it
    // (giving back): a host that dies in between leaves nothing the record does not name. A keycode
    // lent again keeps the `before` of its first note. Nothing is written when nothing changes.
    void noteLent(const std::vector<X11Changes::LentKey>& keys) const;
    void noteGivenBack(const std::vector<std::uint8_t>& keycodes) const;
    void noteCapsLockLifted(bool lifted) const;
    void noteGroupSwitched(std::optional<std::uint8_t> before) const;

    // The file's form. `decode` throws std::runtime_error (or nlohmann's errors) on anything that
    // is not a record.
    static std::string encode(const std::map<std::string, X11Changes>& displays);
    static std::map<std::string, X11Changes> decode(std::string_view text);

private:
    std::map<std::string, X11Changes> readAll(bool quiet) const;
    // Reads this display's changes, lets `change` alter them, and writes them back when it says
    // they changed; under the process's lock.
    template <class Change> void update(Change change) const;
    void store(std::map<std::string, X11Changes> all, const X11Changes& changes) const;

    std::filesystem::path file_;
    std::string display_;
};

} // namespace orvanta
