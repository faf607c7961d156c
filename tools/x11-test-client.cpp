// A small X client for the tests of the X11 desktop: it opens one titled window of one colour and
// says on stdout, a line each, what reaches it, so a test can check that the host's input arrived
// as a keyboard and mouse would have sent it. Its windows carry its process id and a window class,
// as applications' do. Lines out:
//   ready <window id in hex>        the window is mapped and drawn
//   managed <window id in hex>      a window manager took the window (one line per window)
//   press <button> <x> <y>          a button went down (root window pixels); 4-7 are the wheel
//   release <button> <x> <y>
//   text <UTF-8>                    a key press that types a character
//   key <keysym in hex>             a key press that types none
//   cursor                          the cursor given by the "cursor" command is set
//   grabbed                         with --grab, it holds the keyboard
// Commands in, a line each, on stdin:
//   cursor <hot x> <hot y>          sets a 16x16 cursor of its own with that hot spot
//   quit
// Usage: x11-test-client [--title T] [--geometry WxH+X+Y] [--colour RRGGBB] [--class C]
//                        [--desktop N] [--fullscreen] [--second T] [--no-pid] [--no-class]
//                        [--process-name HEX] [--animate HZ] [--override-redirect]
//                        [--type T] [--grab] [--raise]
//   --class       the window class (the app's name), "X11TestClient" when not given
//   --no-pid      no _NET_WM_PID on the windows, as clients over SSH and old toolkits leave it
//   --no-class    no WM_CLASS on the windows
//   --process-name  the process's own name (/proc/<pid>/comm): these bytes, in hex
//   --desktop     asks the window manager to put the window on desktop N (0 is the first)
//   --fullscreen  asks the window manager to show the window full screen
//   --second      a second window titled T, 40 pixels right of and below the first
//   --animate     the first window changes colour HZ times a second, as a playing video would,
//                 once it is drawn
//   --override-redirect  the windows stay where the geometry puts them, past any window manager
//                 (which may not know of a monitor just added)
//   --type        the window's type, as _NET_WM_WINDOW_TYPE_T (POPUP_MENU, NOTIFICATION)
//   --grab        holds the keyboard once the window shows, as an open menu or a game does
//   --raise       raises the window again whenever another covers it, as a notification daemon
//                 or a locker's cover does

#include "tools/KeysymText.h"
#include "tools/X11TestGrab.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orvanta::testx::character;
using orvanta::testx::utf8;

struct Options {
    std::string title = "x11-test-client";
    int x = 0, y = 0;
    int width = 400, height = 300;
    std::uint32_t colour = 0x3366cc;
    std::string className = "X11TestClient";
    std::optional<std::uint32_t> desktop;
    bool fullScreen = false;
    std::optional<std::string> second;
    bool pid = true;
    bool windowClass = true;
    std::optional<std::string> processName;
    double animate = 0;
    bool overrideRedirect = false;
    std::optional<std::string> type;
    bool grab = false;
    bool raise = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--fullscreen") {
            options.fullScreen = true;
            continue;
        }
        if (flag == "--no-pid") {
            options.pid = false;
            continue;
        }
        if (flag == "--no-class") {
            options.windowClass = false;
            continue;
        }
        if (flag == "--override-redirect") {
            options.overrideRedirect = true;
            continue;
        }
        if (flag == "--grab") {
            options.grab = true;
            continue;
        }
        if (flag == "--raise") {
            options.raise = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (flag == "--title") {
            options.title = value;
        } else if (flag == "--geometry") {
            if (std::sscanf(value.c_str(), "%dx%d+%d+%d", &options.width, &options.height,
                            &options.x, &options.y) != 4)
                return false;
        } else if (flag == "--colour") {
            options.colour = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
        } else if (flag == "--class") {
            options.className = value;
        } else if (flag == "--type") {
            options.type = value;
        } else if (flag == "--desktop") {
            options.desktop = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (flag == "--second") {
            options.second = value;
        } else if (flag == "--animate") {
            options.animate = std::strtod(value.c_str(), nullptr);
            if (!(options.animate > 0 && options.animate <= 1000))
                return false;
        } else if (flag == "--process-name") {
            std::string bytes;
            for (std::size_t at = 0; at + 1 < value.size(); at += 2)
                bytes += static_cast<char>(std::strtoul(value.substr(at, 2).c_str(), nullptr, 16));
            options.processName = bytes;
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

class Client {
public:
    bool open(const Options& options) {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0)
            return false;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        grab_ = options.grab;
        raise_ = options.raise;
        window_ = makeWindow(options, options.title, options.x, options.y);
        if (options.second)
            makeWindow(options, *options.second, options.x + 40, options.y + 40);
        xcb_flush(connection_);
        keymap_.read(connection_);
        return true;
    }

    // A window titled, placed, classed and stated as the options say, mapped.
    xcb_window_t makeWindow(const Options& options, const std::string& title, int x, int y) {
        const xcb_window_t window = xcb_generate_id(connection_);
        // In the order of their bits in the mask.
        const std::uint32_t values[] = {
            options.colour, options.overrideRedirect ? 1u : 0u,
            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                XCB_EVENT_MASK_VISIBILITY_CHANGE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(options.width),
                          static_cast<std::uint16_t>(options.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const auto text = [&](xcb_atom_t property, xcb_atom_t type, const std::string& value) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                                static_cast<std::uint32_t>(value.size()), value.data());
        };
        const auto cardinals = [&](xcb_atom_t property, xcb_atom_t type,
                                   const std::vector<std::uint32_t>& value) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                static_cast<std::uint32_t>(value.size()), value.data());
        };
        text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        text(atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
        // The instance name, then the class name.
        if (options.windowClass)
            text(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                 std::string("x11-test-client") + '\0' + options.className + '\0');
        if (options.pid)
            cardinals(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      {static_cast<std::uint32_t>(::getpid())});
        if (options.desktop)
            cardinals(atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, {*options.desktop});
        if (options.fullScreen)
            cardinals(atom("_NET_WM_STATE"), XCB_ATOM_ATOM, {atom("_NET_WM_STATE_FULLSCREEN")});
        if (options.type)
            cardinals(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                      {atom("_NET_WM_WINDOW_TYPE_" + *options.type)});
        // Asked for where it was told to be, so a window manager keeps it there.
        std::vector<std::uint32_t> hints(18, 0);
        hints[0] = 1 | 2 | 4 | 8; // user and program position and size
        hints[1] = static_cast<std::uint32_t>(x);
        hints[2] = static_cast<std::uint32_t>(y);
        hints[3] = static_cast<std::uint32_t>(options.width);
        hints[4] = static_cast<std::uint32_t>(options.height);
        cardinals(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
        xcb_map_window(connection_, window);
        return window;
    }

    xcb_atom_t atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    // Handles what the server sent; false once the connection is gone.
    bool events() {
        while (auto* event = xcb_poll_for_event(connection_)) {
            handle(event);
            std::free(event);
        }
        return xcb_connection_has_error(connection_) == 0;
    }

    // Handles one command; false for "quit".
    bool command(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "quit")
            return false;
        if (verb == "cursor") {
            int x = 0, y = 0;
            words >> x >> y;
            setCursor(x, y);
        }
        return true;
    }

    int fd() const { return xcb_get_file_descriptor(connection_); }
    bool ready() const { return ready_; }

    // The window's next colour, drawn at once.
    void repaint() {
        colour_ = (colour_ + 0x050301) & 0xffffff;
        xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &colour_);
        xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_EXPOSE:
            if (!ready_) {
                ready_ = true;
                // The window's contents are its background: drawn once the server exposed it.
                roundTrip();
                say("ready " + hex(window_));
                if (grab_)
                    grabKeyboard();
            }
            break;
        case XCB_VISIBILITY_NOTIFY:
            if (raise_ && reinterpret_cast<xcb_visibility_notify_event_t*>(event)->state !=
                              XCB_VISIBILITY_UNOBSCURED) {
                const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
                xcb_flush(connection_);
            }
            break;
        case XCB_REPARENT_NOTIFY: {
            const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            if (reparent->parent != screen_->root)
                say("managed " + hex(reparent->window));
            break;
        }
        case XCB_BUTTON_PRESS: {
            const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
            say("press " + std::to_string(press->detail) + " " + std::to_string(press->root_x) +
                " " + std::to_string(press->root_y));
            break;
        }
        case XCB_BUTTON_RELEASE: {
            const auto* release = reinterpret_cast<xcb_button_release_event_t*>(event);
            say("release " + std::to_string(release->detail) + " " +
                std::to_string(release->root_x) + " " + std::to_string(release->root_y));
            break;
        }
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            const std::uint32_t keysym = keymap_.keysymOf(press->detail, (press->state & 1) != 0);
            if (const auto code = character(keysym); code != 0)
                say("text " + utf8(code));
            else
                say("key " + hex(keysym));
            break;
        }
        case XCB_MAPPING_NOTIFY:
            keymap_.read(connection_);
            break;
        default:
            break;
        }
    }

    // Takes the keyboard, waiting a while for one who holds it to let go.
    void grabKeyboard() {
        if (orvanta::testx::grabKeyboard(connection_, window_, 100))
            say("grabbed");
    }

    // Waits until the server handled every request sent so far.
    void roundTrip() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // A 16x16 cursor: a filled square with a one-pixel frame, so its image has both colours.
    void setCursor(int hotX, int hotY) {
        const auto bitmap = [&](bool frameOnly) {
            const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
            xcb_create_pixmap(connection_, 1, pixmap, window_, 16, 16);
            std::vector<std::uint8_t> rows(16 * 4, 0);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
                    if (!frameOnly || edge)
                        rows[static_cast<std::size_t>(y) * 4 + x / 8] |=
                            static_cast<std::uint8_t>(1u << (x % 8));
                }
            const xcb_gcontext_t gc = xcb_generate_id(connection_);
            xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_XY_PIXMAP, pixmap, gc, 16, 16, 0, 0, 0, 1,
                          static_cast<std::uint32_t>(rows.size()), rows.data());
            xcb_free_gc(connection_, gc);
            return pixmap;
        };
        const xcb_pixmap_t source = bitmap(true);
        const xcb_pixmap_t mask = bitmap(false);
        const xcb_cursor_t cursor = xcb_generate_id(connection_);
        // Frame in black, inside in white.
        xcb_create_cursor(connection_, cursor, source, mask, 0, 0, 0, 0xffff, 0xffff, 0xffff,
                          static_cast<std::uint16_t>(hotX), static_cast<std::uint16_t>(hotY));
        xcb_free_pixmap(connection_, source);
        xcb_free_pixmap(connection_, mask);
        xcb_change_window_attributes(connection_, window_, XCB_CW_CURSOR, &cursor);
        xcb_free_cursor(connection_, cursor);
        roundTrip();
        say("cursor");
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    bool grab_ = false;
    bool raise_ = false;
    std::uint32_t colour_ = 0;
    bool ready_ = false;
    orvanta::testx::CoreKeymap keymap_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--title T] [--geometry WxH+X+Y] [--colour RRGGBB] [--class C] "
                     "[--desktop N] [--fullscreen] [--second T] [--no-pid] [--no-class] "
                     "[--process-name HEX] [--animate HZ] [--override-redirect]\n",
                     argv[0]);
        return 64;
    }
    if (options.processName)
        ::prctl(PR_SET_NAME, options.processName->c_str());
    Client client;
    if (!client.open(options)) {
        std::fprintf(stderr, "x11-test-client: no X server answers\n");
        return 1;
    }
    std::string pending;
    bool input = true;
    using Clock = std::chrono::steady_clock;
    const auto frame = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.animate > 0 ? 1 / options.animate : 0));
    auto nextFrame = Clock::now();
    for (;;) {
        if (!client.events())
            return 1;
        int timeout = -1;
        if (options.animate > 0 && client.ready()) {
            const auto now = Clock::now();
            if (now >= nextFrame) {
                client.repaint();
                nextFrame += frame;
                // A client that fell behind draws its next frame a frame from now, not the ones
                // it missed.
                if (nextFrame <= now)
                    nextFrame = now + frame;
            }
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(nextFrame - Clock::now()).count());
        }
        pollfd fds[2] = {{client.fd(), POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0)
            continue;
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[256];
            const auto got = ::read(0, buffer, sizeof buffer);
            if (got <= 0) {
                // Without stdin it keeps serving the window until it is killed.
                input = false;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!client.command(line))
                    return 0;
            }
        }
    }
}
