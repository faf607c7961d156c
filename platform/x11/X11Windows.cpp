/*
 * Answers questions about windows, apps, accessibility elements and desktops from the properties
 * an EWMH window manager keeps on the X server, and asks that window manager for changes with
 * client messages. Public calls go through one shared `Link`, which owns the connection and reads
 * the server again for each question instead of answering from a stored window list. A second
 * thread, started at the end of `open`, compares changed windows with what it last saw and hands
 * the differences to observers through `post`. Handles of neither an app nor a window go to the
 * optional focus reader. `X11SpaceKeys` stands in front of another event sink and turns Control
 * with a left or right arrow into a step between desktops.
 */
#include "platform/x11/X11Windows.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/UnicodeText.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11DisplayServer.h"
#include "platform/x11/XcbReply.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

// Window numbers from here up are the host's own, for windows it could not number.
constexpr std::uint32_t firstUnnumbered = 0xF0000000;
// The apps of windows that name no process are numbered from here up, above any process id
// Linux hands out (at most 2^22), so they never meet a real process.
constexpr Pid firstUnnamedApp = 0x40000000;
// Far more apps than a desktop runs: bounds what windows without a process id make us keep.
constexpr std::size_t unnamedAppsAtMost = 4096;

// ICCCM's iconic state, asked for by WM_CHANGE_STATE.
constexpr std::uint32_t iconicState = 3;
// EWMH source indication: a pager or similar tool acting for the user, whom window managers obey
// without the focus-stealing checks they apply to applications.
constexpr std::uint32_t sourcePager = 2;
// The _NET_WM_DESKTOP value of a window shown on every desktop. It is not an index, so
// `windowSpaces` lists the desktops for it instead of adding one.
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
// Icons larger than this are not read: the device shows them at 128 pixels.
constexpr std::uint32_t iconSideAtMost = 1024;
// How long a frame written through the window manager is waited for before the write returns.
constexpr auto frameWait = std::chrono::milliseconds(300);

// An element's handle: its kind in the top byte, a process id or window id below.
enum class Kind : std::uint64_t { app = 1, window = 2 };

// The payload fills the low 32 bits and the kind the top byte, so they can't overlap: window
// 0x1400003 becomes 0x0200000001400003. Nothing is asked of the server; whether the window or app
// exists is found out when the handle is used.
AXElement element(Kind kind, std::uint32_t payload) {
    return AXElement{(static_cast<std::uint64_t>(kind) << 56) | payload};
}

// None means the handle was not made by `element`. Callers rely on that to pass such handles on to
// the focus reader, so a new kind needs a case here as well as in the enum.
std::optional<Kind> kindOf(AXElement e) {
    const auto kind = e.id >> 56;
    if (kind == 1)
        return Kind::app;
    if (kind == 2)
        return Kind::window;
    return std::nullopt;
}

// The kind is lost here: a process id and a window id look alike afterwards, so check `kindOf`
// before using the result as either.
std::uint32_t payloadOf(AXElement e) {
    return static_cast<std::uint32_t>(e.id & 0xFFFFFFFF);
}

// Zero stands for a window without a number, and `windowSpaces` refuses it. For the rest the
// number is the X window id itself, so no table has to be kept in step.
WindowNumber numberOf(xcb_window_t window) {
    return window < firstUnnumbered ? window : 0;
}

// The order must follow the fields of `Atoms` one for one, as `open` stores the reply for the nth
// name in the nth field. The assertion below compares the counts; the order is kept by hand.
const char* const atomNames[] = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_ICON",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_STATE",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_FRAME_EXTENTS",
    "_NET_MOVERESIZE_WINDOW",
    "WM_CHANGE_STATE",
    "_NET_NUMBER_OF_DESKTOPS",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_SUPPORTING_WM_CHECK",
    "_ORVANTA_WINDOWS_SYNC",
    "WM_CLIENT_LEADER",
};

// Holds nothing but `xcb_atom_t` fields, because `open` fills it through a pointer to the first
// one as if it were an array. A field of another type would break both that and the size check.
struct Atoms {
    xcb_atom_t clientList, stacking, active, pid, name, utf8, icon, type, typeNormal, typeDialog,
        typeDesktop, typeDock, typeUtility, typeToolbar, state, fullScreen, hidden, above, extents,
        moveResize, changeState, desktops, currentDesktop, desktop, check, sync, leader;
};
static_assert(sizeof(Atoms) / sizeof(xcb_atom_t) == std::size(atomNames));

// What kind of window the window manager was told it is.
enum class WindowType { normal, dialog, floating, dock, desktop, other };

// One managed window's facts as the server tells them.
struct Facts {
    xcb_window_t id = 0;
    // The process the window names, else a number from `firstUnnamedApp` up, else 0 when no number
    // was left to give. Code that lists or notifies apps skips 0.
    Pid pid = 0;
    std::string title;
    // The window with its frame, in the server's pixels.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The frame's extents: left, right, top, bottom.
    std::array<std::uint32_t, 4> extents{};
    // Mapped, with every window above it mapped too. This is the server's word, whereas `hidden`
    // is the window manager's, which the host reports as minimised.
    bool viewable = false;
    WindowType type = WindowType::normal;
    bool fullScreen = false;
    bool hidden = false;
    bool above = false;
    std::optional<std::uint32_t> desktop;
};

// A window as the event thread last saw it, to tell what changed.
struct Seen {
    Pid pid = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool hidden = false;
};

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes two: 0xE9
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The loop variable is unsigned so that such bytes
// compare as 128 and more, not as negative numbers.
std::string latin1ToUtf8(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The command name of the process, as valid UTF-8: a client sets any process id it likes, and
// a process names itself with any bytes.
std::string processName(Pid pid) {
    // Numbers from here up were made up by `unnamedApp`, so /proc has no entry for them.
    if (pid >= firstUnnamedApp)
        return "";
    // A process that is gone leaves the stream failed and the name empty, which callers take as no
    // name. Linux keeps at most 15 bytes of a command name, so long names come back cut.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return UnicodeText::validUtf8(name);
}

// A process id a window names; 0 for one no process can have (ours start above them).
Pid processId(std::uint32_t named) {
    // Compared as unsigned before the conversion to `Pid`, so a huge value can't turn into
    // something else first. Without the upper bound, a window naming 0x40000005 would join the app
    // that was given that number.
    return named > 0 && named < static_cast<std::uint32_t>(firstUnnamedApp)
               ? static_cast<Pid>(named)
               : 0;
}

// The class name of a WM_CLASS value (the instance name, then the class name); empty when it
// has none.
std::string className(const std::string& wmClass) {
    // For the bytes "edit", NUL, "Editor", NUL the split is at 4, the rest starts at 5, and the
    // cut at the next NUL leaves "Editor". A class name without its closing NUL is taken to the
    // end.
    const auto split = wmClass.find('\0');
    if (split == std::string::npos)
        return "";
    const auto rest = wmClass.substr(split + 1);
    return latin1ToUtf8(rest.substr(0, rest.find('\0')));
}

} // namespace

// The connection and everything that uses it. `X11Windows` owns it through a shared pointer and
// the cancel functions given to observers hold it weakly, so cancelling after it is gone does
// nothing. Threads share the connection without a lock, since xcb does its own locking; the two
// mutexes guard the tables here.
struct X11Windows::Link {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    // An unmapped window of ours whose property changes mark the event stream for `sync`.
    xcb_window_t marker = 0;
    Atoms atoms{};
    // May be null: pixels and points are then taken as the same.
    std::shared_ptr<X11DisplayServer> displays;
    // Carries notices and the result of `open` to where they are to run. When it is empty, neither
    // is delivered.
    Post post;
    // May be null: handles that are neither an app's nor a window's are then invalid elements.
    std::shared_ptr<Accessibility> focus;
    // Wakes the event thread out of its poll. It is -1 until the end of `open`, and `wakeEvents`
    // does nothing until then.
    int eventFd = -1;
    std::thread thread;
    // Set by the event thread as it starts, so it can tell its own reads from others'.
    std::atomic<std::thread::id> eventThread{};
    std::atomic<bool> stopping{false};

    struct WindowObserver {
        Pid pid = 0;
        WindowNotice notice;
    };
    // Either function may be empty; `noticeApp` leaves out the empty ones.
    struct AppObserver {
        AppNotice launched;
        AppNotice activated;
    };

    // Guards the sync counters, `seen`, `activePid` and the observers. It is held just long enough
    // to copy or change them, not while the server is read or a notice is posted; keep it so, or a
    // slow server would block the callers that register and cancel observers.
    mutable std::mutex mutex;
    std::condition_variable synced;
    // `sync` takes the next number here, and `syncsSeen` goes up by one for each mark that comes
    // back through the event stream. A caller with number 3 is done once three marks were seen.
    std::uint32_t syncsAsked = 0;
    std::uint32_t syncsSeen = 0;
    // The event thread's: the managed windows and the active window's process.
    std::map<xcb_window_t, Seen> seen;
    std::optional<Pid> activePid;
    std::map<std::uint64_t, WindowObserver> windowObservers;
    std::map<std::uint64_t, AppObserver> appObservers;
    // One counter serves both observer maps, so a token is not given twice.
    std::uint64_t nextObserver = 1;
    // The numbers given to the apps of windows that name no process, by leader, class or window.
    mutable std::mutex appsMutex;
    // Entries stay as long as the link lives: an app keeps its number even when its windows close
    // and open again, and the first answer found for a key stands.
    mutable std::map<std::string, Pid> unnamedApps;
    mutable Pid nextUnnamedApp = firstUnnamedApp;
    // Makes the log line about the limit appear once instead of at each further window.
    mutable std::atomic<bool> unnamedAppsFull{false};

    // The order matters. `stopping` is set before the wake, so the loop sees it when it comes
    // round; the thread is joined before the descriptor and the connection it uses are closed. It
    // also cleans up after an `open` that failed halfway, hence the tests for what was not created
    // yet.
    ~Link() {
        stopping = true;
        wakeEvents();
        if (thread.joinable())
            thread.join();
        if (eventFd >= 0)
            ::close(eventFd);
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    // --- Reading the server

    xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                  std::uint32_t longs = 4096) const {
        // `longs` counts units of four bytes, so the default reads at most 16 KiB and a longer
        // value comes back cut. The request is just queued here: each cookie has to be passed to
        // `bytes` or `cardinals` once, to collect its reply.
        return xcb_get_property(connection, 0, window, property, type, 0, longs);
    }

    // A thread that reads a reply takes the events that came before it off the socket too, into
    // xcb's queue, where the event thread's poll cannot see them: the event thread is woken to
    // look. Its own reads need no wake, as it empties the queue after each event it handles.
    void readAReply() const {
        if (std::this_thread::get_id() != eventThread.load())
            wakeEvents();
    }

    void wakeEvents() const {
        if (eventFd < 0)
            return;
        const std::uint64_t one = 1;
        // An eventfd adds up what is written, so many wakes before the thread looks become one.
        // The descriptor doesn't block, and a write that fails because the count is full loses
        // nothing: the descriptor is readable already.
        [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
    }

    // Reads a list of 32-bit values, be they numbers, atoms or window ids. None means the window
    // is gone, the property is not set or it has another format. A property whose type differs
    // from the one asked for comes back without its value, so the list can also be empty: callers
    // test for that before taking the first.
    std::optional<std::vector<std::uint32_t>> cardinals(xcb_get_property_cookie_t cookie) const {
        const auto reply = own(xcb_get_property_reply(connection, cookie, nullptr));
        readAReply();
        if (!reply || reply->format != 32 || reply->type == XCB_NONE)
            return std::nullopt;
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes, and each value takes four of them.
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
        return std::vector<std::uint32_t>(data, data + count);
    }

    // `type` receives the property's real type, which a caller needs when it asked for any type;
    // it is left untouched when there is nothing to return.
    std::optional<std::string> bytes(xcb_get_property_cookie_t cookie,
                                     xcb_atom_t* type = nullptr) const {
        const auto reply = own(xcb_get_property_reply(connection, cookie, nullptr));
        readAReply();
        if (!reply || reply->format != 8 || reply->type == XCB_NONE)
            return std::nullopt;
        if (type != nullptr)
            *type = reply->type;
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(data,
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type) const {
        const auto values = cardinals(ask(window, property, type, 1));
        if (!values || values->empty())
            return std::nullopt;
        return values->front();
    }

    // The check window of the window manager that runs; none when none runs.
    std::optional<xcb_window_t> checkWindow() const {
        // Costs two round trips, and `rootHint` and `stacking` both pay them on each call. The
        // comparison below is between optionals, so a check window that no longer exists, and so
        // gives no value, fails it as well.
        const auto check = cardinal(root, atoms.check, XCB_ATOM_WINDOW);
        if (!check || *check == XCB_NONE)
            return std::nullopt;
        // The check window names itself as the root does: one left behind by a window manager
        // that is gone names nothing.
        if (cardinal(*check, atoms.check, XCB_ATOM_WINDOW) != check)
            return std::nullopt;
        return *check;
    }

    std::optional<std::string> manager() const {
        const auto check = checkWindow();
        if (!check)
            return std::nullopt;
        // An empty name rather than none, so that a window manager without a UTF-8 name can be
        // told from no window manager.
        return bytes(ask(*check, atoms.name, atoms.utf8)).value_or("");
    }

    // A hint the window manager keeps on the root window. A window manager that quit leaves its
    // hints behind: without one running, they tell nothing.
    std::optional<std::uint32_t> rootHint(xcb_atom_t property, xcb_atom_t type) const {
        if (!checkWindow())
            return std::nullopt;
        return cardinal(root, property, type);
    }

    // The managed windows, bottom to top; none without a window manager that lists them.
    std::optional<std::vector<xcb_window_t>> stacking() const {
        if (!checkWindow())
            return std::nullopt;
        // Falls back to the plain client list where the stacking one is not kept. That list is in
        // the order the windows were first mapped (EWMH), so front to back is then newest to
        // oldest.
        if (auto list = cardinals(ask(root, atoms.stacking, XCB_ATOM_WINDOW)))
            return list;
        return cardinals(ask(root, atoms.clientList, XCB_ATOM_WINDOW));
    }

    std::optional<xcb_window_t> activeWindow() const {
        const auto active = rootHint(atoms.active, XCB_ATOM_WINDOW);
        // A window manager writes None here while no window is active; it must not be taken as a
        // window id.
        if (!active || *active == XCB_NONE)
            return std::nullopt;
        return *active;
    }

    // The facts of each window, asked all at once; none for a window that is gone.
    std::vector<std::optional<Facts>> facts(const std::vector<xcb_window_t>& windows) const {
        // Thirteen requests for each window are sent before the first reply is awaited, so a list
        // of any length costs about one wait instead of thirteen per window. The fields are filled
        // by position below, and the ten property cookies share one type: a swapped pair would
        // compile and mix up two properties.
        struct Asked {
            xcb_get_property_cookie_t pid, netName, name, type, state, extents, desktop, transient,
                leader, wmClass;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t origin;
            xcb_get_window_attributes_cookie_t attributes;
        };
        std::vector<Asked> asked;
        asked.reserve(windows.size());
        for (const auto window : windows)
            asked.push_back(Asked{
                ask(window, atoms.pid, XCB_ATOM_CARDINAL, 1),
                ask(window, atoms.name, atoms.utf8),
                ask(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                ask(window, atoms.type, XCB_ATOM_ATOM, 32),
                ask(window, atoms.state, XCB_ATOM_ATOM, 32),
                ask(window, atoms.extents, XCB_ATOM_CARDINAL, 4),
                ask(window, atoms.desktop, XCB_ATOM_CARDINAL, 1),
                ask(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1),
                ask(window, atoms.leader, XCB_ATOM_WINDOW, 1),
                ask(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256),
                xcb_get_geometry(connection, window),
                xcb_translate_coordinates(connection, window, root, 0, 0),
                xcb_get_window_attributes(connection, window),
            });
        std::vector<std::optional<Facts>> result;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const auto& a = asked[i];
            Facts f;
            f.id = windows[i];
            if (const auto pid = cardinals(a.pid); pid && !pid->empty())
                f.pid = processId(pid->front());
            const auto leader = cardinals(a.leader);
            const auto wmClass = bytes(a.wmClass);
            xcb_atom_t nameType = XCB_NONE;
            const auto netName = bytes(a.netName);
            const auto name = bytes(a.name, &nameType);
            // _NET_WM_NAME wins whenever it is set, even to an empty text. The older WM_NAME is
            // Latin-1 when its type is STRING; with another type its bytes are taken as they are.
            if (netName)
                f.title = *netName;
            else if (name)
                f.title = nameType == XCB_ATOM_STRING ? latin1ToUtf8(*name) : *name;
            const auto types = cardinals(a.type);
            const auto states = cardinals(a.state);
            const auto extents = cardinals(a.extents);
            const auto desktop = cardinals(a.desktop);
            const auto transient = cardinals(a.transient);
            const auto geometry = own(xcb_get_geometry_reply(connection, a.geometry, nullptr));
            const auto origin = own(xcb_translate_coordinates_reply(connection, a.origin, nullptr));
            const auto attributes =
                own(xcb_get_window_attributes_reply(connection, a.attributes, nullptr));
            readAReply();
            // Tested only after every cookie of the window was used, since replies nobody collects
            // stay in xcb's memory. A window that closed after it was listed fails these three,
            // and its place in the result stays empty so that the indexes still match the input.
            if (!geometry || !origin || !attributes) {
                result.emplace_back();
                continue;
            }
            // EWMH: a transient window that names no type is a dialog.
            f.type = transient && !transient->empty() && transient->front() != XCB_NONE
                         ? WindowType::dialog
                         : WindowType::normal;
            if (types && !types->empty()) {
                // The first type the server knows is the one that counts.
                const auto t = types->front();
                // A type the window names replaces the guess above: a transient window that says
                // it is normal counts as normal.
                f.type = t == atoms.typeNormal                              ? WindowType::normal
                         : t == atoms.typeDialog                            ? WindowType::dialog
                         : t == atoms.typeDesktop                           ? WindowType::desktop
                         : t == atoms.typeDock                              ? WindowType::dock
                         : t == atoms.typeUtility || t == atoms.typeToolbar ? WindowType::floating
                                                                            : WindowType::other;
            }
            if (states) {
                const auto has = [&](xcb_atom_t atom) {
                    return std::find(states->begin(), states->end(), atom) != states->end();
                };
                f.fullScreen = has(atoms.fullScreen);
                f.hidden = has(atoms.hidden);
                f.above = has(atoms.above);
            }
            if (extents && extents->size() == 4)
                std::copy(extents->begin(), extents->end(), f.extents.begin());
            if (desktop && !desktop->empty())
                f.desktop = desktop->front();
            // The origin is that of the client's own area in root pixels; the geometry reply's x
            // and y would be relative to the window manager's frame. With extents 5, 5, 30, 5 a
            // client of 800x600 at 105,130 becomes a frame of 810x635 at 100,100.
            f.x = origin->dst_x - static_cast<std::int32_t>(f.extents[0]);
            f.y = origin->dst_y - static_cast<std::int32_t>(f.extents[2]);
            f.width = geometry->width + static_cast<std::int32_t>(f.extents[0] + f.extents[1]);
            f.height = geometry->height + static_cast<std::int32_t>(f.extents[2] + f.extents[3]);
            f.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            // Done last, once the window is known to exist, so that windows already closed use up
            // no numbers.
            if (f.pid == 0)
                f.pid = unnamedApp(f.id, leader && !leader->empty() ? leader->front() : XCB_NONE,
                                   wmClass ? className(*wmClass) : "");
            result.push_back(std::move(f));
        }
        return result;
    }

    // The app of a window that names no process: its client leader's process when the leader
    // names one, else one number for all the windows of that leader, else of that window
    // class, else the window's own; 0 once too many such apps were numbered.
    Pid unnamedApp(xcb_window_t window, xcb_window_t leader, const std::string& windowClass) const {
        // The word in front keeps leaders, classes and windows apart in one map: a class named
        // "42" can't meet window 42. A leader counts before a class, because two separate runs of
        // a program share their class but not their leader.
        std::string key = "window " + std::to_string(window);
        if (leader != XCB_NONE)
            key = "leader " + std::to_string(leader);
        else if (!windowClass.empty())
            key = "class " + windowClass;
        {
            std::lock_guard lock(appsMutex);
            if (const auto found = unnamedApps.find(key); found != unnamedApps.end())
                return found->second;
        }
        Pid pid = 0;
        // Asks the server, so the lock is not held here. A window that is its own leader is
        // skipped: it was just found to name no process.
        if (leader != XCB_NONE && leader != window)
            if (const auto named = cardinal(leader, atoms.pid, XCB_ATOM_CARDINAL))
                pid = processId(*named);
        std::lock_guard lock(appsMutex);
        // The limit counts leaders matched to a real process too. Keys already in the map were
        // answered above and go on working; a new one gets 0, which leaves its window out of the
        // app lists.
        if (unnamedApps.size() >= unnamedAppsAtMost) {
            if (!unnamedAppsFull.exchange(true))
                Log::line("x11: more than " + std::to_string(unnamedAppsAtMost) +
                          " apps whose windows name no process — later ones are not listed");
            return 0;
        }
        if (pid == 0)
            pid = nextUnnamedApp++;
        unnamedApps.emplace(key, pid);
        return pid;
    }

    // `facts` returns one entry per window asked for, empty or not, so there is a front to take.
    std::optional<Facts> factsOf(xcb_window_t window) const { return facts({window}).front(); }

    // The managed windows front to back with their facts; none without a window manager.
    std::optional<std::vector<Facts>> clients() const {
        auto list = stacking();
        if (!list)
            return std::nullopt;
        // The list comes bottom to top. Callers count on front to back: the first match is the
        // topmost window.
        std::reverse(list->begin(), list->end());
        std::vector<Facts> result;
        for (auto& one : facts(*list))
            if (one)
                result.push_back(std::move(*one));
        return result;
    }

    // Reads the list anew, as a handle may outlive its window and carries nothing but the bare id.
    // Without this test, reads and writes would also reach windows the window manager doesn't
    // manage.
    bool isClient(xcb_window_t window) const {
        const auto list = stacking();
        return list && std::find(list->begin(), list->end(), window) != list->end();
    }

    std::optional<Facts> client(AXElement e) const {
        if (kindOf(e) != Kind::window || !isClient(payloadOf(e)))
            return std::nullopt;
        return factsOf(payloadOf(e));
    }

    // --- Pixels and points

    // The display scale at a global point: points per pixel.
    double scaleAt(Point point) const {
        // For example, a display 1920 points wide with 3840 pixels gives 0.5. Outside all
        // displays, or without any, a point counts as a pixel. Displays with no pixel width are
        // passed over, as the width is the divisor.
        if (!displays)
            return 1;
        for (const auto id : displays->onlineDisplays().value_or(std::vector<DisplayID>{})) {
            const auto facts = displays->display(id);
            if (!facts || facts->pixelWidth == 0)
                continue;
            // The far edges are left out, so a point on the border between two displays belongs to
            // one of them.
            const auto& b = facts->bounds;
            if (point.x >= b.minX() && point.x < b.maxX() && point.y >= b.minY() &&
                point.y < b.maxY())
                return b.size.width / facts->pixelWidth;
        }
        return 1;
    }

    // A rectangle of the server's pixels in global points, at the scale of the monitor under its
    // middle.
    Rect points(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) const {
        const Rect plain{{static_cast<double>(x), static_cast<double>(y)},
                         {static_cast<double>(width), static_cast<double>(height)}};
        if (!displays)
            return plain;
        const X11DisplayServer::Pixel middle{x + width / 2, y + height / 2};
        const auto at = displays->pointAt(middle);
        if (!at)
            return plain;
        const double scale = scaleAt(*at);
        // Converts the middle alone and steps back to the corner at one scale, so a window lying
        // across two monitors isn't stretched. For 800x600 at 200,100 the middle is 600,400; if
        // that is the point 300,200 at scale 0.5, the result is 400x300 at 100,50.
        return Rect{{at->x - (middle.x - x) * scale, at->y - (middle.y - y) * scale},
                    {width * scale, height * scale}};
    }

    Rect points(const Facts& f) const { return points(f.x, f.y, f.width, f.height); }

    struct PixelRect {
        std::int32_t x, y, width, height;
    };

    // The reverse of `points`: 400x300 points at 100,50 with the middle at pixel 600,400 and scale
    // 0.5 gives 800x600 at 200,100 again. Results are rounded to the nearest pixel, and the caller
    // keeps the numbers small enough for 32 bits, as `write` does.
    PixelRect pixels(const Rect& r) const {
        const auto whole = [](double v) { return static_cast<std::int32_t>(std::lround(v)); };
        const PixelRect plain{whole(r.origin.x), whole(r.origin.y), whole(r.size.width),
                              whole(r.size.height)};
        if (!displays)
            return plain;
        const Point middle{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
        const auto at = displays->pixelAt(middle);
        if (!at)
            return plain;
        const double scale = scaleAt(middle);
        return PixelRect{whole(at->x - (middle.x - r.origin.x) / scale),
                         whole(at->y - (middle.y - r.origin.y) / scale),
                         whole(r.size.width / scale), whole(r.size.height / scale)};
    }

    // --- Asking the window manager

    void message(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) const {
        // `window` says which window the request is about; it is sent to the root window with the
        // two substructure masks, which is where a window manager listens. The flush is needed
        // because no reply is awaited that would push the request out. That it was sent doesn't
        // tell whether it was obeyed.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        std::copy(data.begin(), data.end(), event.data.data32);
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

    // One request serves for focusing, raising and restoring a minimised window: `open`, the
    // "AXRaise" action and writes of "AXMain" and "AXMinimized" all end here.
    void activate(xcb_window_t window) const {
        message(window, atoms.active, {sourcePager, XCB_CURRENT_TIME, 0, 0, 0});
    }

    // Moves and sizes the window with its frame to `wanted` (pixels); waits a moment for the
    // window manager to do it.
    void moveResize(xcb_window_t window, const Facts& now, const PixelRect& wanted, bool move,
                    bool size) const {
        constexpr std::uint32_t northWest = 1;
        // Bits 8 to 11 say which of x, y, width and height count, and the source starts at bit 12.
        // A move alone is 0x2301, a resize alone 0x2C01; the values without their bit are sent but
        // ignored.
        const std::uint32_t flags = northWest | (move ? (1u << 8) | (1u << 9) : 0) |
                                    (size ? (1u << 10) | (1u << 11) : 0) | (sourcePager << 12);
        const auto horizontal = static_cast<std::int32_t>(now.extents[0] + now.extents[1]);
        const auto vertical = static_cast<std::int32_t>(now.extents[2] + now.extents[3]);
        // With north-west gravity the position is the frame's corner, but the size is the
        // client's, so the frame is taken off: a wanted width of 810 with 5 on either side asks
        // for 800. X allows no size of 0, hence the lower bound of 1.
        const auto clientWidth = std::max(1, wanted.width - horizontal);
        const auto clientHeight = std::max(1, wanted.height - vertical);
        message(window, atoms.moveResize,
                {flags, static_cast<std::uint32_t>(wanted.x), static_cast<std::uint32_t>(wanted.y),
                 static_cast<std::uint32_t>(clientWidth),
                 static_cast<std::uint32_t>(clientHeight)});
        // The window manager may refuse or adjust the request, for instance to the sizes the
        // window allows. The wait therefore ends after `frameWait` whatever the result, and the
        // caller isn't told which it was.
        const auto until = std::chrono::steady_clock::now() + frameWait;
        while (std::chrono::steady_clock::now() < until) {
            const auto after = factsOf(window);
            if (!after)
                return;
            const bool placed = !move || (after->x == wanted.x && after->y == wanted.y);
            // Allows for the lower bound above: for a wanted width of 4 with 10 of frame the
            // client gets 1, so the frame to wait for is 11 wide. Comparing with 4 would use up
            // the whole wait.
            const bool sized = !size || (after->width == std::max(wanted.width, horizontal + 1) &&
                                         after->height == std::max(wanted.height, vertical + 1));
            if (placed && sized)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void setState(xcb_window_t window, xcb_atom_t state, bool on) const {
        // The fields are the action (1 adds, 0 removes), the state, an unused second state and the
        // source.
        message(window, atoms.state, {on ? 1u : 0u, state, 0, sourcePager, 0});
    }

    // --- Events

    void selectOn(xcb_window_t window) const {
        // Property changes bring the state and the frame's extents, structure events the moves and
        // sizes. This sets the mask of this connection alone. If the window is gone, the error
        // comes back through the event queue, where `handle` ignores it.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }

    // Hands the notices to the observers on the main thread.
    void noticeWindow(Pid pid, xcb_window_t window, const std::string& notice) {
        // The functions are copied under the lock and called later without it, so a receiver may
        // itself register or cancel observers. One cancelled after the copy was made can still be
        // called once.
        std::vector<WindowNotice> receivers;
        {
            std::lock_guard lock(mutex);
            for (const auto& [token, observer] : windowObservers)
                if (observer.pid == pid)
                    receivers.push_back(observer.notice);
        }
        if (receivers.empty() || !post)
            return;
        post([receivers, notice, subject = windowElement(window)] {
            for (const auto& receiver : receivers)
                receiver(notice, subject);
        });
    }

    void noticeApp(Pid pid, bool launched) {
        std::vector<AppNotice> receivers;
        {
            std::lock_guard lock(mutex);
            for (const auto& [token, observer] : appObservers)
                if (const auto& receiver = launched ? observer.launched : observer.activated)
                    receivers.push_back(receiver);
        }
        if (receivers.empty() || !post)
            return;
        post([receivers, pid] {
            for (const auto& receiver : receivers)
                receiver(pid);
        });
    }

    // Reads the managed windows again: new ones are watched and noticed, with their app when it
    // is new; gone ones forgotten. Event thread.
    void rereadClients() {
        // Without a window manager the list is empty and all windows are forgotten. When one runs
        // again its windows are fresh, and their apps are announced as launched once more.
        const auto list = stacking().value_or(std::vector<xcb_window_t>{});
        std::set<Pid> knownPids;
        std::vector<xcb_window_t> fresh;
        {
            std::lock_guard lock(mutex);
            // Collected before the closed windows are erased: an app whose last window gave way to
            // a new one in the same change is still known and isn't announced as launched.
            for (const auto& [window, was] : seen)
                knownPids.insert(was.pid);
            for (const auto window : list)
                if (!seen.contains(window))
                    fresh.push_back(window);
            std::erase_if(seen, [&](const auto& entry) {
                return std::find(list.begin(), list.end(), entry.first) == list.end();
            });
        }
        // Watched before the facts are read, so a change between the two arrives as an event. The
        // other way round it would be missed.
        for (const auto window : fresh)
            selectOn(window);
        const auto read = facts(fresh);
        std::set<Pid> launched;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            if (!read[i])
                continue;
            const auto& f = *read[i];
            {
                std::lock_guard lock(mutex);
                seen[f.id] = Seen{f.pid, f.x, f.y, f.width, f.height, f.hidden};
            }
            if (f.pid <= 0)
                continue;
            // The windows of a new app are covered by its launch notice, sent once after the loop
            // however many windows it opened. Only a further window of a known app is noticed by
            // itself.
            if (!knownPids.contains(f.pid))
                launched.insert(f.pid);
            else
                noticeWindow(f.pid, f.id, "AXWindowCreated");
        }
        for (const auto pid : launched)
            noticeApp(pid, true);
    }

    void rereadActive() {
        std::optional<Pid> pid;
        if (const auto window = activeWindow())
            if (const auto f = factsOf(*window); f && f->pid > 0)
                pid = f->pid;
        {
            std::lock_guard lock(mutex);
            // Going from one window of an app to another is no news. Having no active app is
            // remembered but not announced, so returning to the same app from there is noticed
            // again.
            if (pid == activePid)
                return;
            activePid = pid;
        }
        if (pid)
            noticeApp(*pid, false);
    }

    // A watched window changed: tells its app's observers how. Event thread.
    void rereadWindow(xcb_window_t window) {
        Seen was;
        {
            std::lock_guard lock(mutex);
            // Events can still come for a window already dropped from the list; it has nothing to
            // be compared with.
            const auto found = seen.find(window);
            if (found == seen.end())
                return;
            was = found->second;
        }
        const auto now = factsOf(window);
        if (!now)
            return;
        {
            std::lock_guard lock(mutex);
            seen[window] = Seen{now->pid, now->x, now->y, now->width, now->height, now->hidden};
        }
        if (now->pid <= 0)
            return;
        // Only coming back is announced; a window that becomes hidden just updates `seen`.
        if (was.hidden && !now->hidden)
            noticeWindow(now->pid, window, "AXWindowDeminiaturized");
        // Tested apart from the size: dragging a left or top edge changes both, and then both
        // notices go out.
        if (was.x != now->x || was.y != now->y)
            noticeWindow(now->pid, window, "AXWindowMoved");
        if (was.width != now->width || was.height != now->height)
            noticeWindow(now->pid, window, "AXWindowResized");
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit marks events sent by another client and is masked off. It matters for
        // configure events, which window managers send themselves when they move a frame without
        // resizing the window in it.
        switch (event->response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (e->window == marker && e->atom == atoms.sync) {
                std::lock_guard lock(mutex);
                ++syncsSeen;
                synced.notify_all();
            } else if (e->window == root) {
                // A new window usually changes both lists and so brings two events; the second
                // reread finds nothing fresh.
                if (e->atom == atoms.clientList || e->atom == atoms.stacking)
                    rereadClients();
                else if (e->atom == atoms.active)
                    rereadActive();
            } else if (e->atom == atoms.state || e->atom == atoms.extents) {
                // Changed extents alter the frame's rectangle even when the client's own area
                // stays where it was.
                rereadWindow(e->window);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            // The position in the event may be relative to the frame, so the window is read again.
            // In a burst of events the later ones then find no difference and send nothing.
            rereadWindow(e->window);
            break;
        }
        default:
            break;
        }
    }

    void run() {
        // Set before the first event is handled, or this thread's own reads would count as
        // another's and wake it for nothing.
        eventThread = std::this_thread::get_id();
        const int xfd = xcb_get_file_descriptor(connection);
        while (!stopping) {
            // What the start's reads left in the queue first, then what each wake brought.
            while (auto* event = xcb_poll_for_event(connection)) {
                handle(event);
                std::free(event);
            }
            // A lost connection can't be mended here: the thread ends, and no more notices come.
            if (xcb_connection_has_error(connection) != 0)
                break;
            // Woken by the socket, or by another thread that read a reply (`readAReply`) and
            // may have left events in xcb's queue; an idle host sleeps here.
            pollfd fds[2] = {{xfd, POLLIN, 0}, {eventFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Takes the count back to zero; left readable, the descriptor would keep the poll
                // from sleeping.
                [[maybe_unused]] const auto read = ::read(eventFd, &count, sizeof count);
            }
        }
        // Nobody waits for marks that will never come.
        std::lock_guard lock(mutex);
        // Makes each waiting `sync` find its number reached, so it returns now instead of at its
        // time limit.
        syncsSeen = syncsAsked;
        synced.notify_all();
    }
};

// Null when the server can't be reached, an atom can't be had or the eventfd can't be made; the
// link's destructor then undoes what was set up. A missing window manager is no failure: the calls
// that need one return none or an error until it runs.
std::shared_ptr<X11Windows> X11Windows::open(const std::string& displayName,
                                             std::shared_ptr<X11DisplayServer> displays, Post post,
                                             std::shared_ptr<Accessibility> focus) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    auto link = std::make_shared<Link>();
    link->connection = connected->connection;
    link->root = connected->root;
    link->displays = std::move(displays);
    link->post = std::move(post);
    link->focus = std::move(focus);

    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : atomNames)
        cookies.push_back(xcb_intern_atom(link->connection, 0,
                                          static_cast<std::uint16_t>(std::strlen(name)), name));
    // Writes the struct as an array, in the order of `atomNames`. The requests were all sent
    // before this loop, so the names together cost about one round trip.
    auto* atoms = reinterpret_cast<xcb_atom_t*>(&link->atoms);
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const auto reply = own(xcb_intern_atom_reply(link->connection, cookies[i], nullptr));
        if (!reply)
            return nullptr;
        atoms[i] = reply->atom;
    }

    link->marker = xcb_generate_id(link->connection);
    const std::uint32_t markerMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Input-only, one pixel, outside the screen and not mapped, so it can't be seen or clicked. It
    // exists to have a property that nobody else changes.
    xcb_create_window(link->connection, XCB_COPY_FROM_PARENT, link->marker, link->root, -1, -1, 1,
                      1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &markerMask);
    const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the windows are read below, so one that opens in between still brings an
    // event for the event thread to handle.
    xcb_change_window_attributes(link->connection, link->root, XCB_CW_EVENT_MASK, &rootMask);

    // The windows and the active app at the start are known, not news.
    for (auto& f : link->clients().value_or(std::vector<Facts>{})) {
        link->selectOn(f.id);
        // Needs no lock, as the event thread doesn't run yet.
        link->seen[f.id] = Seen{f.pid, f.x, f.y, f.width, f.height, f.hidden};
    }
    if (const auto active = link->activeWindow())
        if (const auto f = link->factsOf(*active); f && f->pid > 0)
            link->activePid = f->pid;
    xcb_flush(link->connection);

    link->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (link->eventFd < 0)
        return nullptr;
    // Gets a plain pointer on purpose. A shared one would keep the link alive from its own thread,
    // and the destructor that stops and joins the thread would not run.
    link->thread = std::thread([raw = link.get()] { raw->run(); });
    std::shared_ptr<X11Windows> windows(new X11Windows());
    windows->link_ = std::move(link);
    return windows;
}

X11Windows::~X11Windows() = default;

std::optional<std::string> X11Windows::manager() const {
    return link_->manager();
}

// Returns once the event thread has handled the events the server sent before the call. The mark
// is a property change, and the server delivers events in order, so whatever came earlier is done
// when the mark is counted. Notices are posted by then but may not have run. It gives up after
// five seconds, and must not be called on the event thread, which would wait for itself.
void X11Windows::sync() {
    auto& link = *link_;
    std::uint32_t mark = 0;
    {
        std::lock_guard lock(link.mutex);
        mark = ++link.syncsAsked;
    }
    xcb_change_property(link.connection, XCB_PROP_MODE_REPLACE, link.marker, link.atoms.sync,
                        XCB_ATOM_CARDINAL, 32, 1, &mark);
    xcb_flush(link.connection);
    std::unique_lock lock(link.mutex);
    link.synced.wait_for(lock, std::chrono::seconds(5), [&] { return link.syncsSeen >= mark; });
}

AXElement X11Windows::windowElement(std::uint32_t window) {
    return element(Kind::window, window);
}

// --- Workspace

std::vector<RunningApp> X11Windows::runningApps() const {
    // Apps are known by their windows here, so one without a managed window isn't listed. The
    // order is that of each app's front window.
    const auto& link = *link_;
    const auto clients = link.clients();
    if (!clients)
        return {};
    struct Found {
        xcb_window_t first = 0;
        bool regular = false;
        bool desktop = false;
    };
    std::map<Pid, Found> apps;
    std::vector<Pid> order;
    for (const auto& f : *clients) {
        if (f.pid <= 0)
            continue;
        // The windows come front to back, so the one kept as `first` is the app's topmost; its
        // class names the app.
        auto [at, added] = apps.try_emplace(f.pid, Found{f.id});
        if (added)
            order.push_back(f.pid);
        at->second.regular =
            at->second.regular || f.type == WindowType::normal || f.type == WindowType::dialog;
        at->second.desktop = at->second.desktop || f.type == WindowType::desktop;
    }
    std::vector<xcb_get_property_cookie_t> classes;
    // Asked for in the order of `order`, so that the nth cookie below belongs to the nth app.
    for (const auto pid : order)
        classes.push_back(link.ask(apps[pid].first, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
    std::vector<RunningApp> result;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Pid pid = order[i];
        RunningApp app;
        app.pid = pid;
        // WM_CLASS holds the instance name, then the class name: the class names the app.
        if (const auto wmClass = link.bytes(classes[i])) {
            if (const auto name = className(*wmClass); !name.empty())
                app.name = name;
        }
        // The command name stands in for a missing class. For an app with a made-up number that is
        // empty too, and the name stays unset.
        if (!app.name) {
            const auto name = processName(pid);
            if (!name.empty())
                app.name = name;
        }
        // An app that has nothing but docks, toolbars or windows of unknown type is not a regular
        // one.
        app.regular = apps[pid].regular || apps[pid].desktop;
        app.desktop = apps[pid].desktop;
        result.push_back(std::move(app));
    }
    return result;
}

std::optional<Pid> X11Windows::frontmostApp() const {
    const auto active = link_->activeWindow();
    if (!active)
        return std::nullopt;
    const auto f = link_->factsOf(*active);
    if (!f || f->pid <= 0)
        return std::nullopt;
    return f->pid;
}

std::optional<Image> X11Windows::appIcon(Pid pid) const {
    const auto& link = *link_;
    const auto clients = link.clients();
    if (!clients)
        return std::nullopt;
    // Takes the first window of the app, from the front, that carries a usable icon; one without
    // is passed over, not taken as the answer.
    for (const auto& f : *clients) {
        if (f.pid != pid)
            continue;
        const auto data =
            link.cardinals(link.ask(f.id, link.atoms.icon, XCB_ATOM_CARDINAL, 4 * 1024 * 1024));
        if (!data)
            continue;
        // One or more pictures, each its width, its height and then its ARGB pixels: the
        // largest that is whole wins.
        std::optional<std::pair<std::size_t, std::size_t>> best;
        std::size_t at = 0;
        // `at` stands on a width. A 16x16 picture at 0 takes 2 + 256 values, so the next begins at
        // 258.
        while (at + 2 <= data->size()) {
            const std::uint32_t width = (*data)[at];
            const std::uint32_t height = (*data)[at + 1];
            // Ends the walk instead of skipping one picture, as the start of the next depends on
            // these two numbers. The best found so far is kept.
            if (width == 0 || height == 0 || width > iconSideAtMost || height > iconSideAtMost)
                break;
            const std::size_t count = static_cast<std::size_t>(width) * height;
            // Written as a subtraction, which can't wrap because the loop made sure of the two
            // header values. A picture cut short by the end of the data is dropped.
            if (data->size() - at - 2 < count)
                break;
            // Compares areas, and strictly, so the first of several equal ones stays.
            if (!best ||
                count > (*data)[best->first] * static_cast<std::size_t>((*data)[best->first + 1]))
                best = std::make_pair(at, count);
            at += 2 + count;
        }
        if (!best)
            continue;
        Image image;
        image.width = static_cast<int>((*data)[best->first]);
        image.height = static_cast<int>((*data)[best->first + 1]);
        image.rgba.reserve(best->second * 4);
        for (std::size_t i = 0; i < best->second; ++i) {
            // Reorders each pixel from ARGB to RGBA bytes: 0x80FF0000 becomes FF, 00, 00, 80.
            const std::uint32_t argb = (*data)[best->first + 2 + i];
            image.rgba.push_back(static_cast<std::uint8_t>(argb >> 16));
            image.rgba.push_back(static_cast<std::uint8_t>(argb >> 8));
            image.rgba.push_back(static_cast<std::uint8_t>(argb));
            image.rgba.push_back(static_cast<std::uint8_t>(argb >> 24));
        }
        return image;
    }
    return std::nullopt;
}

std::optional<std::size_t> X11Windows::accessibleWindowCount(Pid pid) const {
    const auto clients = link_->clients();
    if (!clients)
        return std::nullopt;
    // Counts the same windows that `read` lists for "AXWindows", minimised ones included. Zero
    // means the app has none, while no value means no window manager could tell.
    return static_cast<std::size_t>(
        std::count_if(clients->begin(), clients->end(), [pid](const Facts& f) {
            return f.pid == pid && f.type != WindowType::dock && f.type != WindowType::desktop;
        }));
}

// X11 has no hidden apps: only windows are minimised, each on its own.
void X11Windows::unhide(Pid) {}

void X11Windows::open(Pid pid, std::function<void(std::optional<std::string> error)> done) {
    const auto& link = *link_;
    std::optional<std::string> error;
    const auto clients = link.clients();
    const auto topmost =
        clients ? std::find_if(clients->begin(), clients->end(),
                               [pid](const Facts& f) {
                                   return f.pid == pid && (f.type == WindowType::normal ||
                                                           f.type == WindowType::dialog);
                               })
                : std::vector<Facts>::const_iterator{};
    // Must come first: without a list `topmost` is an iterator of nothing, and comparing it would
    // be undefined.
    if (!clients)
        error = "no window manager lists the windows";
    else if (topmost == clients->end())
        error = "it has no window";
    else
        link.activate(topmost->id);
    // Posted rather than called here, so `done` doesn't run inside this call. No error means the
    // window manager was asked, not that the window is in front yet.
    if (done && link.post)
        link.post([done = std::move(done), error] { done(error); });
}

// --- WindowServer

std::optional<std::vector<ServerWindow>> X11Windows::windowList(bool onScreenOnly) const {
    const auto clients = link_->clients();
    if (!clients)
        return std::nullopt;
    std::vector<ServerWindow> list;
    for (const auto& f : *clients) {
        // Windows that are not viewable include minimised ones and, where the window manager
        // unmaps them, those of other desktops. Docks stay in the list, unlike in the
        // accessibility answers.
        if (f.type == WindowType::desktop || (onScreenOnly && !f.viewable))
            continue;
        ServerWindow w;
        w.number = numberOf(f.id);
        w.owner = f.pid;
        // Levels as the Parts count them: docks above everything, windows kept above the
        // others above the normal ones.
        w.layer = f.type == WindowType::dock ? 20 : f.above ? 3 : 0;
        w.bounds = link_->points(f);
        w.onScreen = f.viewable;
        w.title = f.title;
        list.push_back(std::move(w));
    }
    return list;
}

std::optional<std::vector<ServerWindow>> X11Windows::windowListOf(WindowNumber number) const {
    auto all = windowList(false);
    if (!all)
        return std::nullopt;
    // An unknown number leaves an empty list; none is returned only when there was no list to look
    // in.
    std::erase_if(*all, [number](const ServerWindow& w) { return w.number != number; });
    return all;
}

// --- Accessibility

AXElement X11Windows::application(Pid pid, double) {
    return element(Kind::app, static_cast<std::uint32_t>(pid));
}

AXRead X11Windows::read(AXElement e, const std::string& attribute) {
    auto& link = *link_;
    const auto kind = kindOf(e);
    if (!kind) {
        if (link.focus)
            return link.focus->read(e, attribute);
        return {AXError::invalidElement, {}};
    }
    const auto unsupported = AXRead{AXError::attributeUnsupported, {}};
    if (*kind == Kind::app) {
        const auto pid = static_cast<Pid>(payloadOf(e));
        const auto clients = link.clients();
        // A missing window manager is a call that can't be completed now, whereas an app without
        // windows, just below, is an element that no longer exists. Callers can tell the two apart
        // by the error.
        if (!clients)
            return {AXError::cannotComplete, {}};
        std::vector<const Facts*> windows;
        for (const auto& f : *clients)
            if (f.pid == pid && f.type != WindowType::dock && f.type != WindowType::desktop)
                windows.push_back(&f);
        if (windows.empty())
            return {AXError::invalidElement, {}};
        if (attribute == "AXRole")
            return {AXError::success, std::string("AXApplication")};
        if (attribute == "AXWindows") {
            std::vector<AXElement> list;
            for (const auto* f : windows)
                list.push_back(windowElement(f->id));
            return {AXError::success, list};
        }
        if (attribute == "AXFocusedWindow") {
            // The active window if it is this app's, else the app's front window that isn't
            // minimised. An app in the background thus still has an answer, and `noValue` is left
            // for one with everything minimised.
            const auto active = link.activeWindow();
            for (const auto* f : windows)
                if (active && f->id == *active)
                    return {AXError::success, windowElement(f->id)};
            for (const auto* f : windows)
                if (!f->hidden)
                    return {AXError::success, windowElement(f->id)};
            return {AXError::noValue, {}};
        }
        if (attribute == "AXTitle") {
            // Goes through the whole app list so that the title is the very name shown there.
            for (const auto& app : runningApps())
                if (app.pid == pid)
                    return {AXError::success, app.name.value_or("")};
            return {AXError::noValue, {}};
        }
        // No menu bar: X11 apps draw their menus themselves, out of the window manager's sight.
        return unsupported;
    }
    // Checked against the server's list on each read, so a handle of a closed window gives an
    // error, not old values.
    const auto f = link.client(e);
    if (!f)
        return {AXError::invalidElement, {}};
    if (attribute == "AXRole")
        return {AXError::success, std::string("AXWindow")};
    if (attribute == "AXPosition")
        return {AXError::success, link.points(*f).origin};
    if (attribute == "AXSize")
        return {AXError::success, link.points(*f).size};
    if (attribute == "AXTitle")
        return {AXError::success, f->title};
    if (attribute == "AXSubrole") {
        switch (f->type) {
        case WindowType::normal:
            return {AXError::success, std::string("AXStandardWindow")};
        case WindowType::dialog:
            return {AXError::success, std::string("AXDialog")};
        case WindowType::floating:
            return {AXError::success, std::string("AXFloatingWindow")};
        default:
            return {AXError::success, std::string("AXUnknown")};
        }
    }
    if (attribute == "AXMinimized")
        return {AXError::success, f->hidden};
    if (attribute == "AXFullScreen")
        return {AXError::success, f->fullScreen};
    if (attribute == "AXMain") {
        // The app's front window that is not minimised.
        const auto clients = link.clients().value_or(std::vector<Facts>{});
        // Looks at this app's windows alone, so each app has its own main window whether or not it
        // is the active one.
        const auto main = std::find_if(clients.begin(), clients.end(), [&](const Facts& c) {
            return c.pid == f->pid && !c.hidden && c.type != WindowType::dock &&
                   c.type != WindowType::desktop;
        });
        return {AXError::success, main != clients.end() && main->id == f->id};
    }
    return unsupported;
}

AXRead X11Windows::readParameterized(AXElement e, const std::string& attribute,
                                     const AXValue& parameter) {
    if (!kindOf(e) && link_->focus)
        return link_->focus->readParameterized(e, attribute, parameter);
    // App and window elements have no parameterized attributes; a handle of another kind gets here
    // only when there is no focus reader.
    return {kindOf(e) ? AXError::attributeUnsupported : AXError::invalidElement, {}};
}

int X11Windows::write(AXElement e, const std::string& attribute, const AXValue& value) {
    auto& link = *link_;
    const auto kind = kindOf(e);
    if (!kind)
        return link.focus ? link.focus->write(e, attribute, value) : AXError::invalidElement;
    if (*kind == Kind::app)
        return AXError::attributeUnsupported;
    const auto f = link.client(e);
    if (!f)
        return AXError::invalidElement;
    if (attribute == "AXPosition" || attribute == "AXSize") {
        const bool position = attribute == "AXPosition";
        if (position ? !std::holds_alternative<Point>(value) : !std::holds_alternative<Size>(value))
            return AXError::illegalArgument;
        // A full-screen window keeps its monitor's frame.
        if (f->fullScreen)
            return AXError::cannotComplete;
        // Starts from the current frame and replaces one half. The whole rectangle is still
        // needed, because its middle decides which monitor's scale turns it into pixels: a window
        // moved to another monitor is converted at the scale there.
        Rect wanted = link.points(*f);
        if (position)
            wanted.origin = std::get<Point>(value);
        else
            wanted.size = std::get<Size>(value);
        // The size is tested with a negated comparison because NaN fails every comparison and is
        // refused that way too. The limits keep the rounding to 32-bit pixels from overflowing.
        if (!(wanted.size.width > 0) || !(wanted.size.height > 0) ||
            !std::isfinite(wanted.origin.x) || !std::isfinite(wanted.origin.y) ||
            wanted.size.width > 1e6 || wanted.size.height > 1e6 ||
            std::abs(wanted.origin.x) > 1e6 || std::abs(wanted.origin.y) > 1e6)
            return AXError::illegalArgument;
        // Can block the caller for up to `frameWait`. Success is returned after that even if the
        // window manager chose another frame, so read the attribute again to learn the result.
        link.moveResize(f->id, *f, link.pixels(wanted), position, !position);
        return AXError::success;
    }
    if (attribute == "AXFullScreen" || attribute == "AXMinimized" || attribute == "AXMain") {
        if (!std::holds_alternative<bool>(value))
            return AXError::illegalArgument;
        const bool on = std::get<bool>(value);
        if (attribute == "AXFullScreen") {
            // The change shows once the window manager made it.
            if (f->fullScreen != on)
                link.setState(f->id, link.atoms.fullScreen, on);
        } else if (attribute == "AXMinimized") {
            // The two directions use different requests: ICCCM has one for minimising, and
            // activating the window brings it back. A window already as wanted is left alone, so
            // writing false doesn't raise a visible window.
            if (on && !f->hidden)
                link.message(f->id, link.atoms.changeState, {iconicState, 0, 0, 0, 0});
            else if (!on && f->hidden)
                link.activate(f->id);
        } else if (on) {
            // Writing false to "AXMain" does nothing and still succeeds, as a window stops being
            // main only when another takes its place.
            link.activate(f->id);
        }
        return AXError::success;
    }
    return AXError::attributeUnsupported;
}

int X11Windows::perform(AXElement e, const std::string& action) {
    auto& link = *link_;
    const auto kind = kindOf(e);
    if (!kind)
        return link.focus ? link.focus->perform(e, action) : AXError::invalidElement;
    if (*kind != Kind::window || action != "AXRaise")
        return AXError::actionUnsupported;
    const auto f = link.client(e);
    if (!f)
        return AXError::invalidElement;
    link.activate(f->id);
    return AXError::success;
}

AXElement X11Windows::systemWide(double timeout) {
    if (link_->focus)
        return link_->focus->systemWide(timeout);
    // An element no call answers: there is no focus to tell without the focus reader.
    return AXElement{0xFF00000000000000ULL};
}

AXRead X11Windows::elementAtPosition(Point point) {
    auto& link = *link_;
    if (link.focus) {
        // The focus reader sees inside windows, so its answer comes first, and its errors are
        // returned as well. Only when it finds nothing there does the search by window frames
        // follow.
        auto found = link.focus->elementAtPosition(point);
        if (found.error != AXError::noValue)
            return found;
    }
    for (const auto& f : link.clients().value_or(std::vector<Facts>{})) {
        if (!f.viewable || f.type == WindowType::desktop)
            continue;
        const Rect r = link.points(f);
        // The first frame that holds the point is the topmost, as the list runs front to back.
        // Docks can be hit; the desktop was left out above.
        if (point.x >= r.minX() && point.x < r.maxX() && point.y >= r.minY() && point.y < r.maxY())
            return {AXError::success, windowElement(f.id)};
    }
    return {AXError::noValue, {}};
}

std::optional<Pid> X11Windows::owner(AXElement e) {
    auto& link = *link_;
    const auto kind = kindOf(e);
    if (!kind)
        return link.focus ? link.focus->owner(e) : std::nullopt;
    // The handle holds the process id itself, so this needs no server and answers even for an app
    // that has quit.
    if (*kind == Kind::app)
        return static_cast<Pid>(payloadOf(e));
    const auto f = link.client(e);
    if (!f || f->pid <= 0)
        return std::nullopt;
    return f->pid;
}

bool X11Windows::windowNumbersKnown() const {
    return true;
}

int X11Windows::windowNumber(AXElement e, WindowNumber& number) {
    if (kindOf(e) != Kind::window)
        return AXError::illegalArgument;
    // `number` is written only on success; on either error the caller's value stays as it was.
    if (!link_->isClient(payloadOf(e)))
        return AXError::invalidElement;
    number = numberOf(payloadOf(e));
    return AXError::success;
}

std::optional<std::function<void()>> X11Windows::observeWindows(Pid pid, WindowNotice notice) {
    auto& link = *link_;
    std::lock_guard lock(link.mutex);
    const auto token = link.nextObserver++;
    // The process id isn't checked: an app may be observed before it has a window, and notices are
    // matched to it when they are sent.
    link.windowObservers[token] = Link::WindowObserver{pid, std::move(notice)};
    // The returned function ends the observation. It holds the link weakly, so keeping it doesn't
    // keep the connection open; calling it twice does no harm, as the token is gone by then.
    return [weak = std::weak_ptr<Link>(link_), token] {
        if (const auto l = weak.lock()) {
            std::lock_guard lock(l->mutex);
            l->windowObservers.erase(token);
        }
    };
}

std::function<void()> X11Windows::observeApps(AppNotice launched, AppNotice activated) {
    auto& link = *link_;
    std::lock_guard lock(link.mutex);
    const auto token = link.nextObserver++;
    // Both functions go under one token, so a single cancel ends them together.
    link.appObservers[token] = Link::AppObserver{std::move(launched), std::move(activated)};
    return [weak = std::weak_ptr<Link>(link_), token] {
        if (const auto l = weak.lock()) {
            std::lock_guard lock(l->mutex);
            l->appObservers.erase(token);
        }
    };
}

// --- Spaces

// Desktops are numbered from 0 by the window manager; Spaces from 1 here, as a Space id of 0
// reads as none elsewhere.
bool X11Windows::spacesReadable() const {
    // `X11SpaceKeys` decides by this whether the arrows are its own, so it has to be false when no
    // window manager runs, even if the old count is still on the root window.
    const auto count = link_->rootHint(link_->atoms.desktops, XCB_ATOM_CARDINAL);
    return count && *count > 0;
}

std::optional<DisplaySpaces> X11Windows::displaySpaces(DisplayID display) const {
    const auto& link = *link_;
    if (link.displays && !link.displays->display(display))
        return std::nullopt;
    const auto count = link.rootHint(link.atoms.desktops, XCB_ATOM_CARDINAL);
    if (!count || *count == 0)
        return std::nullopt;
    DisplaySpaces spaces;
    // The window manager's desktops span every monitor: each display shows the same one.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 1024); ++i)
        spaces.order.push_back(i + 1);
    // With four desktops and a current index of 2, the order is 1, 2, 3, 4 and the current Space
    // is 3. An index past the count, as can be read while desktops are being removed, leaves the
    // current one unset.
    const auto current = link.rootHint(link.atoms.currentDesktop, XCB_ATOM_CARDINAL);
    if (current && *current < *count)
        spaces.current = *current + 1;
    return spaces;
}

std::optional<std::vector<std::uint64_t>> X11Windows::windowSpaces(WindowNumber window) const {
    const auto& link = *link_;
    if (window == 0 || !link.isClient(window))
        return std::nullopt;
    const auto desktop = link.cardinal(window, link.atoms.desktop, XCB_ATOM_CARDINAL);
    if (!desktop)
        return std::nullopt;
    // The sum is made in 64 bits, like the Space ids it returns: desktop 0 becomes Space 1.
    if (*desktop != allDesktops)
        return std::vector<std::uint64_t>{*desktop + 1ULL};
    // A window on every desktop is given all their Spaces, up to the same limit of 1024 as in
    // `displaySpaces`. If the count can't be read the list is empty.
    const auto count = link.rootHint(link.atoms.desktops, XCB_ATOM_CARDINAL);
    std::vector<std::uint64_t> all;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count.value_or(0), 1024); ++i)
        all.push_back(i + 1);
    return all;
}

// There is no system shortcut to turn off: the keys are requests of our own.
std::optional<bool> X11Windows::hotKeyEnabled(const std::string&) const {
    return true;
}

bool X11Windows::showDesktop(int steps) {
    const auto& link = *link_;
    const auto count = link.rootHint(link.atoms.desktops, XCB_ATOM_CARDINAL);
    const auto current = link.rootHint(link.atoms.currentDesktop, XCB_ATOM_CARDINAL);
    if (!count || !current || *count == 0)
        return false;
    // Signed and 64 bits wide, so a step left from desktop 0 gives -1 and is refused below; in
    // unsigned arithmetic it would wrap to a huge index.
    const std::int64_t target = static_cast<std::int64_t>(*current) + steps;
    if (steps == 0 || target < 0 || target >= static_cast<std::int64_t>(*count))
        return false;
    // True means that the request went out. The change shows when the window manager has made it
    // and updated its hint.
    link.message(link.root, link.atoms.currentDesktop,
                 {static_cast<std::uint32_t>(target), XCB_CURRENT_TIME, 0, 0, 0});
    return true;
}

// --- The Space keys

namespace {
constexpr std::uint16_t leftArrow = 123;
constexpr std::uint16_t rightArrow = 124;
} // namespace

// Both pointers must be set, as the methods use them without a test.
X11SpaceKeys::X11SpaceKeys(std::shared_ptr<EventSink> inner, std::shared_ptr<X11Windows> windows)
    : inner_(std::move(inner)), windows_(std::move(windows)) {}

void X11SpaceKeys::post(const InputEvent& event) {
    const bool arrow = event.keyCode == leftArrow || event.keyCode == rightArrow;
    // The release of a swallowed arrow is dropped too, since the inner sink never got its press.
    // Modifiers are not looked at, because Control may be let go first: Control down, Right down
    // (swallowed), Control up (passed on), Right up (dropped here).
    if (event.type == InputEvent::Type::keyUp && swallowed_ && event.keyCode == *swallowed_) {
        swallowed_.reset();
        return;
    }
    // Events that carry a target are passed on as they are, even for Control with an arrow.
    if (event.type == InputEvent::Type::keyDown && arrow && !event.target) {
        // Other flags are masked off so that they don't get in the way, but the four must be
        // exactly Control: Control with Shift and an arrow goes to the app.
        const auto held =
            KeyModifiers{event.flags} & (KeyModifiers::shift | KeyModifiers::control |
                                         KeyModifiers::option | KeyModifiers::command);
        // Without a window manager's desktops the keys are the focused app's, as any others.
        if (held == KeyModifiers::control && windows_->spacesReadable()) {
            // A held key's repeats ask for nothing more: one step per press.
            if (!event.autoRepeat)
                windows_->showDesktop(event.keyCode == leftArrow ? -1 : 1);
            // Remembered even when there was no desktop to go to, so at the first or last one the
            // arrow doesn't suddenly reach the focused app.
            swallowed_ = event.keyCode;
            return;
        }
    }
    inner_->post(event);
}

void X11SpaceKeys::releaseEverything() {
    // Forgotten with the rest of the held keys: a release that still comes for the arrow is then
    // passed on like any other.
    swallowed_.reset();
    inner_->releaseEverything();
}

void X11SpaceKeys::releaseKeys() {
    swallowed_.reset();
    inner_->releaseKeys();
}

void X11SpaceKeys::dropQueued(std::function<void()> settled) {
    // `swallowed_` is kept here, unlike in the two calls above, so the release of an arrow still
    // held down goes on being dropped.
    inner_->dropQueued(std::move(settled));
}

std::optional<Point> X11SpaceKeys::pointerLocation() const {
    return inner_->pointerLocation();
}

std::uint64_t X11SpaceKeys::modifierFlags() const {
    // Right without any correction here: only arrows are held back, so the inner sink has seen the
    // presses and releases of all modifiers.
    return inner_->modifierFlags();
}

double X11SpaceKeys::doubleClickInterval() const {
    return inner_->doubleClickInterval();
}

std::optional<KeyRepeat> X11SpaceKeys::keyRepeat() const {
    return inner_->keyRepeat();
}

std::optional<CursorImage> X11SpaceKeys::cursorImage() const {
    return inner_->cursorImage();
}

} // namespace orvanta
