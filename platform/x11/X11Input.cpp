#include "platform/x11/X11Input.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/support/Log.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11InputWorker.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orvanta {
namespace {

using namespace keysyms;

using Type = InputEvent::Type;

constexpr xcb_keysym_t keysymTab = 0xff09;
// The device's modifier flags, Caps Lock's apart.
constexpr std::uint64_t modifierMask = 0x1E0000;

// The input of the X11 desktop whose worker another typing takes turns with: one per process,
// as one desktop runs.
std::mutex registryLock;
std::weak_ptr<X11InputWorker> registered;

// The key positions of the Mac's key codes, by their XKB names: the keyboard's layout decides
// what the key of each position types. The ISO key left of Z and the key left of 1 are named by
// what the device's HID usages for them mean.
constexpr std::pair<std::uint16_t, const char*> keyPositions[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},
    {6, "AB01"},   {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},
    {12, "AD01"},  {13, "AD02"},  {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},
    {18, "AE01"},  {19, "AE02"},  {20, "AE03"},  {21, "AE04"},  {22, "AE06"},  {23, "AE05"},
    {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},  {28, "AE08"},  {29, "AE10"},
    {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},  {35, "AD10"},
    {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},
    {48, "TAB"},   {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RWIN"},
    {55, "LWIN"},  {56, "LFSH"},  {57, "CAPS"},  {58, "LALT"},  {59, "LCTL"},  {60, "RTSH"},
    {61, "RALT"},  {62, "RCTL"},  {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},  {75, "KPDV"},
    {76, "KPEN"},  {78, "KPSU"},  {81, "KPEQ"},  {82, "KP0"},   {83, "KP1"},   {84, "KP2"},
    {85, "KP3"},   {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},   {91, "KP8"},
    {92, "KP9"},   {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {99, "FK03"},  {100, "FK08"},
    {101, "FK09"}, {103, "FK11"}, {109, "FK10"}, {111, "FK12"}, {114, "INS"},  {115, "HOME"},
    {116, "PGUP"}, {117, "DELE"}, {118, "FK04"}, {119, "END"},  {120, "FK02"}, {121, "PGDN"},
    {122, "FK01"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
};

std::vector<char32_t> codePoints(const std::u16string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] < 0xe000) {
            points.push_back(0x10000 + ((unit - 0xd800) << 10) + (text[i + 1] - 0xdc00));
            ++i;
        } else if (unit < 0xd800 || unit >= 0xe000) {
            points.push_back(unit);
        }
    }
    return points;
}

} // namespace

const char* X11Input::keyNameForKeyCode(std::uint16_t keyCode) {
    for (const auto& [code, name] : keyPositions)
        if (code == keyCode)
            return name;
    return nullptr;
}

std::vector<std::uint32_t> X11Input::keysymsForText(const std::u16string& text) {
    std::vector<std::uint32_t> keysyms;
    const auto points = codePoints(text);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t point = points[i];
        if (point == '\r' && i + 1 < points.size() && points[i + 1] == '\n')
            // A line ends with CR LF: one Return.
            continue;
        if (point == '\n' || point == '\r')
            keysyms.push_back(keysymReturn);
        else if (point == '\t')
            keysyms.push_back(keysymTab);
        else if ((point >= 0x20 && point < 0x7f) || (point >= 0xa0 && point < 0x100))
            keysyms.push_back(point);
        else if (point >= 0x100 && point <= 0x10ffff)
            keysyms.push_back(unicodeKeysym | point);
        // Other control characters type nothing.
    }
    return keysyms;
}

std::shared_ptr<X11Input> X11Input::open(const std::string& displayName,
                                         std::shared_ptr<X11DisplayServer> displays,
                                         std::filesystem::path changeRecord) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    xcb_connection_t* connection = connected->connection;
    const auto* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        Log::line("x11: the X server offers no XTest — the device's input can't be posted there");
        xcb_disconnect(connection);
        return nullptr;
    }
    std::uint8_t xkbEvent = 0;
    if (xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr) == 0) {
        Log::line("x11: the X server offers no keyboard extension — the device's input can't be "
                  "posted there");
        xcb_disconnect(connection);
        return nullptr;
    }
    const auto device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) {
        Log::line("x11: the X server's keyboard can't be read — the device's input can't be "
                  "posted there");
        xcb_disconnect(connection);
        return nullptr;
    }
    // The map and the active layout are read again whenever they change.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    xcb_xkb_select_events_aux(connection, static_cast<std::uint16_t>(device), events, 0,
                              XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                  XCB_XKB_EVENT_TYPE_MAP_NOTIFY,
                              0xffff, 0xffff, &details);
    // The pongs of the focused client come to the root window, as to a window manager; the
    // input methods' small windows are made there, and they name themselves on it.
    const std::uint32_t rootEvents =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, connected->root, XCB_CW_EVENT_MASK, &rootEvents);
    const char* named = std::getenv("DISPLAY");
    X11ChangeRecord record(std::move(changeRecord), displays               ? displays->name()
                                                    : !displayName.empty() ? displayName
                                                    : named                ? named
                                                                           : "");
    auto worker = std::make_shared<Worker>(connection, connected->root, device, xkbEvent, displays,
                                           std::move(record));
    if (worker->keyboard.keymap() == nullptr) {
        worker.reset();
        xcb_disconnect(connection);
        return nullptr;
    }
    // A host killed outright may have left keys and buttons held, and X repeating a key, and
    // keycodes lent and Caps Lock off: given back before anything is typed.
    worker->giveBackEarlierRun();
    xcb_flush(connection);

    std::shared_ptr<X11Input> input(new X11Input());
    input->connection_ = connection;
    input->root_ = connected->root;
    input->displays_ = std::move(displays);
    input->cursor_ = X11Cursor::open(displayName, input->displays_);
    input->worker_ = std::move(worker);
    input->worker_->thread = std::thread([running = input->worker_.get()] { running->run(); });
    const std::lock_guard lock(registryLock);
    registered = input->worker_;
    return input;
}

X11Input::~X11Input() {
    if (!worker_)
        return;
    {
        const std::lock_guard lock(registryLock);
        if (registered.lock() == worker_)
            registered.reset();
    }
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake.notify_all();
    worker_->thread.join();
    xcb_disconnect(connection_);
}

X11Input::Exclusive::Exclusive() {
    {
        const std::lock_guard lock(registryLock);
        worker_ = registered.lock();
    }
    if (!worker_)
        return;
    std::unique_lock lock(worker_->mutex);
    ++worker_->exclusive;
    worker_->dropAsked = true;
    worker_->releaseAll = true;
    worker_->working = true;
    worker_->wake.notify_all();
    const bool letGo = worker_->done.wait_for(lock, std::chrono::duration<double>(longestWait),
                                              [&] { return worker_->parked || worker_->finished; });
    if (!letGo)
        Log::line("x11: the device's input hasn't let go of the keyboard yet — typing anyway");
}

X11Input::Exclusive::~Exclusive() {
    if (!worker_)
        return;
    {
        std::lock_guard lock(worker_->mutex);
        if (--worker_->exclusive == 0)
            worker_->parked = false;
    }
    worker_->wake.notify_all();
}

void X11Input::post(const InputEvent& event) {
    if (event.type == Type::flagsChanged && !event.typed)
        worker_->deviceFlags = event.flags & (modifierMask | KeyModifiers::capsLock.rawValue);
    {
        std::lock_guard lock(worker_->mutex);
        worker_->queue.push_back(event);
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::releaseEverything() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->releaseAll = true;
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::releaseKeys() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->releaseKeysAsked = true;
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::dropQueued() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->dropAsked = true;
        worker_->working = true;
    }
    worker_->wake.notify_all();
}

void X11Input::waitUntilPosted() const {
    {
        std::unique_lock lock(worker_->mutex);
        worker_->done.wait(lock, [&] {
            return (worker_->queue.empty() && !worker_->busy && !worker_->urgentLocked()) ||
                   worker_->finished;
        });
    }
    // The worker flushed them; a reply on the same connection says the server took them.
    own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::optional<Point> X11Input::pointerLocation() const {
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!reply || !displays_)
        return std::nullopt;
    return displays_->pointAt({reply->root_x, reply->root_y});
}

std::uint64_t X11Input::modifierFlags() const {
    // While input is on its way, X holds what it held before, or the keys of typed text for a
    // moment: what the device holds is what counts.
    if (worker_->working)
        return worker_->deviceFlags;
    auto reply =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!reply)
        return 0;
    std::uint64_t flags = 0;
    if ((reply->mask & XCB_MOD_MASK_SHIFT) != 0)
        flags |= KeyModifiers::shift.rawValue;
    if ((reply->mask & XCB_MOD_MASK_LOCK) != 0)
        flags |= KeyModifiers::capsLock.rawValue;
    if ((reply->mask & XCB_MOD_MASK_CONTROL) != 0)
        flags |= KeyModifiers::control.rawValue;
    if ((reply->mask & XCB_MOD_MASK_1) != 0)
        flags |= KeyModifiers::option.rawValue;
    if ((reply->mask & XCB_MOD_MASK_4) != 0)
        flags |= KeyModifiers::command.rawValue;
    // The Control that stands for the device's Command is the device's Command.
    if (worker_->controlForCommand &&
        (worker_->deviceFlags & KeyModifiers::control.rawValue) == 0) {
        flags &= ~KeyModifiers::control.rawValue;
        flags |= KeyModifiers::command.rawValue;
    }
    return flags;
}

double X11Input::doubleClickInterval() const {
    // X has no system-wide setting: this is what the common toolkits count by.
    return 0.4;
}

std::optional<KeyRepeat> X11Input::keyRepeat() const {
    // The X server repeats a held key itself.
    return std::nullopt;
}

std::optional<CursorImage> X11Input::cursorImage() const {
    return cursor_ ? cursor_->image() : std::nullopt;
}

} // namespace orvanta
