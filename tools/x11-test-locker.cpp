// A stand-in screen locker for the tests of the X11 desktop. It locks the session at its start
// (the stand-in logind's LockedHint with --logind, the stand-in screensaver's active state with
// --screensaver) and, as a real locker does, holds the keyboard grab while locked and reads what is
// typed through the keyboard map. Return with the right password unlocks: the grab goes, the
// session is said unlocked, and the locker ends. It never prints what it read. Lines out:
//   grabbed        it holds the keyboard (with --no-grab: "locked" once the session is locked)
//   character      a key press that types a character
//   wrong          Return after a text that is not the password
//   unlocked       Return after the password
//   quit           with --quit-after N, it ends after the Nth character (the grab goes with it)
// usage: x11-test-locker --password P (--logind | --screensaver) [--no-grab] [--quit-after N]

#include "tools/KeysymText.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvanta::testx::character;
using orvanta::testx::utf8;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The shifted form of a Latin-1 letter, as X pairs a lone keysym.
std::uint32_t upper(std::uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z')
        return keysym - 0x20;
    if (keysym >= 0xe0 && keysym <= 0xfe && keysym != 0xf7)
        return keysym - 0x20;
    return keysym;
}

// Says the session locked or unlocked to the stand-in that follows the lock.
bool setLocked(bool logind, bool locked) {
    const auto message =
        logind
            ? QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                             QStringLiteral("/org/freedesktop/login1/session/c1"),
                                             QStringLiteral("org.freedesktop.login1.Session"),
                                             QStringLiteral("SetLockedHint"))
                  << locked
            : QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                             QStringLiteral("/org/freedesktop/ScreenSaver"),
                                             QStringLiteral("org.freedesktop.ScreenSaver"),
                                             QStringLiteral("SetActive"))
                  << locked;
    auto bus = logind ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    return bus.call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

class Keyboard {
public:
    explicit Keyboard(xcb_connection_t* connection) : connection_(connection) { read(); }

    void read() {
        const auto* setup = xcb_get_setup(connection_);
        first_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(connection_, first_, static_cast<std::uint8_t>(count)),
            nullptr);
        if (reply == nullptr)
            return;
        perKeycode_ = reply->keysyms_per_keycode;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        map_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }

    std::uint32_t keysymOf(xcb_keycode_t keycode, bool shifted) const {
        const std::size_t at = static_cast<std::size_t>(keycode - first_) * perKeycode_;
        if (keycode < first_ || at + 1 >= map_.size() || perKeycode_ < 2)
            return 0;
        const std::uint32_t plain = map_[at];
        const std::uint32_t shift = map_[at + 1];
        if (!shifted)
            return plain;
        return shift != 0 ? shift : upper(plain);
    }

private:
    xcb_connection_t* connection_;
    xcb_keycode_t first_ = 0;
    int perKeycode_ = 0;
    std::vector<std::uint32_t> map_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string password;
    bool logind = false;
    bool saver = false;
    bool grab = true;
    int quitAfter = 0;
    bool unknown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--password" && i + 1 < argc)
            password = argv[++i];
        else if (flag == "--logind")
            logind = true;
        else if (flag == "--screensaver")
            saver = true;
        else if (flag == "--no-grab")
            grab = false;
        else if (flag == "--quit-after" && i + 1 < argc)
            quitAfter = std::atoi(argv[++i]);
        else
            unknown = true;
    }
    if (unknown || logind == saver) {
        std::fprintf(stderr,
                     "usage: %s --password P (--logind | --screensaver) [--no-grab] "
                     "[--quit-after N]\n",
                     argv[0]);
        return 64;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "x11-test-locker: no X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (!setLocked(logind, true)) {
        std::fprintf(stderr, "x11-test-locker: the session's lock didn't answer\n");
        return 1;
    }
    if (!grab) {
        say("locked");
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // A window manager may hold the keyboard for a moment; a locker waits its turn.
    for (int tries = 0;; ++tries) {
        auto* reply =
            xcb_grab_keyboard_reply(connection,
                                    xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        const bool grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        if (grabbed)
            break;
        if (tries == 100) {
            std::fprintf(stderr, "x11-test-locker: the keyboard stays grabbed by another client\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    say("grabbed");

    Keyboard keyboard(connection);
    std::string typed;
    int characters = 0;
    while (auto* event = xcb_wait_for_event(connection)) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            keyboard.read();
        } else if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            const auto keysym = keyboard.keysymOf(press->detail, (press->state & 1) != 0);
            if (keysym == 0xff0d) {
                if (typed == password) {
                    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
                    xcb_flush(connection);
                    setLocked(logind, false);
                    say("unlocked");
                    std::free(event);
                    break;
                }
                say("wrong");
                typed.clear();
            } else if (const auto code = character(keysym); code != 0) {
                typed += utf8(code);
                say("character");
                if (++characters == quitAfter) {
                    say("quit");
                    std::free(event);
                    break;
                }
            }
        }
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
