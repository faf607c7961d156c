// A stand-in screen locker for the tests of the X11 desktop. It locks the session at its start
// (the stand-in logind's LockedHint with --logind, the stand-in screensaver's active state with
// --screensaver) and, as a real locker does, shows its lock screen (a mapped override-redirect
// window over the whole screen, as large as the screen grows, raised again whenever something
// covers it), holds the keyboard grab
// while locked and reads what is typed through the keyboard map. Return with the right password
// unlocks: the grab goes, the session is said unlocked, and the locker ends. It never prints what
// it read. Lines out:
//   grabbed        it holds the keyboard (with --no-grab: "locked" once the session is locked)
//   character      a key press that types a character
//   wrong          Return after a text that is not the password
//   unlocked       Return after the password
//   quit           with --quit-after N, it ends after the Nth character (the grab goes with it)
//   killed         with --killed-after N, it kills itself (SIGKILL) at the Nth character
// With --no-lock-screen it holds the keyboard but shows nothing, as a menu or an application
// holding the grab would while the session is locked. With --cover-only it shows its lock screen
// but never takes the keyboard, as a locker that found it held by another. Its lock screen carries
// i3lock's window class: the host types only into screen lockers it knows. With --stays-under it
// doesn't raise itself again, so that windows shown later stay above it.
// usage: x11-test-locker --password P (--logind | --screensaver)
//                        [--no-grab | --no-lock-screen | --cover-only] [--stays-under]
//                        [--quit-after N | --killed-after N]

#include "tools/KeysymText.h"
#include "tools/X11TestGrab.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using orvanta::testx::character;
using orvanta::testx::utf8;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string password;
    bool logind = false;
    bool saver = false;
    bool grab = true;
    int quitAfter = 0;
    int killedAfter = 0;
    bool lockScreen = true;
    bool coverOnly = false;
    bool raise = true;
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
        else if (flag == "--no-lock-screen")
            lockScreen = false;
        else if (flag == "--cover-only")
            coverOnly = true;
        else if (flag == "--stays-under")
            raise = false;
        else if (flag == "--quit-after" && i + 1 < argc)
            quitAfter = std::atoi(argv[++i]);
        else if (flag == "--killed-after" && i + 1 < argc)
            killedAfter = std::atoi(argv[++i]);
        else
            unknown = true;
    }
    if (unknown || logind == saver) {
        std::fprintf(stderr,
                     "usage: %s --password P (--logind | --screensaver) [--no-grab | "
                     "--no-lock-screen | --cover-only] [--stays-under] [--quit-after N | "
                     "--killed-after N]\n",
                     argv[0]);
        return 64;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "x11-test-locker: no X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t root = screen->root;
    if (!setLocked(logind, true)) {
        std::fprintf(stderr, "x11-test-locker: the session's lock didn't answer\n");
        return 1;
    }
    if (!grab) {
        say("locked");
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    xcb_window_t grabbed = root;
    if (lockScreen) {
        grabbed = xcb_generate_id(connection);
        const std::uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_VISIBILITY_CHANGE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, grabbed, root, 0, 0,
                          screen->width_in_pixels, screen->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const std::string windowClass("x11-test-locker\0i3lock\0", 23);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, grabbed, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(windowClass.size()),
                            windowClass.data());
        xcb_map_window(connection, grabbed);
        // It follows the screen's size, as monitors come and go.
        const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &rootEvents);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, grabbed, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    // A window manager may hold the keyboard for a moment; a locker waits its turn.
    if (!coverOnly && !orvanta::testx::grabKeyboard(connection, grabbed, 101)) {
        std::fprintf(stderr, "x11-test-locker: the keyboard stays grabbed by another client\n");
        return 1;
    }
    say(coverOnly ? "covered" : "grabbed");

    orvanta::testx::CoreKeymap keyboard;
    keyboard.read(connection);
    std::string typed;
    int characters = 0;
    while (auto* event = xcb_wait_for_event(connection)) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_VISIBILITY_NOTIFY && raise) {
            // A window raised over the lock screen (a window manager's, a cover) goes under it
            // again, as a locker keeps itself on top.
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(connection, grabbed, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_flush(connection);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* changed = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (changed->window == root && grabbed != root) {
                const std::uint32_t size[] = {changed->width, changed->height};
                xcb_configure_window(connection, grabbed,
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_flush(connection);
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            keyboard.read(connection);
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
                if (++characters == killedAfter) {
                    say("killed");
                    ::kill(::getpid(), SIGKILL);
                }
                if (characters == quitAfter) {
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
