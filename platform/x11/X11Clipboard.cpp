#include "platform/x11/X11Clipboard.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "platform/desktop/PasteboardTypes.h"
#include "platform/x11/X11Connect.h"

#include <QMetaObject>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using Representation = Pasteboard::Representation;

constexpr const char* textType = "public.utf8-plain-text";
// The targets the host's text is offered as.
constexpr const char* textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
// The targets another client's text is read from, by preference; STRING is Latin-1.
constexpr const char* textReadTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                           "text/plain"};
// Targets about the selection rather than of its content.
constexpr const char* selectionTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                            "DELETE"};
// The largest copy read: the largest image representation the host takes.
constexpr std::size_t largestRead = WireLimits::pasteboardImage;
// What the host writes goes out in pieces of this size (incrementally, the X way) when larger:
// one request must stay well below the server's largest.
constexpr std::size_t sendChunk = 256 * 1024;

// Type identifiers whose bytes a reading fetches. Any other format is listed without its bytes:
// an image program may offer a dozen conversions of one picture, each made on request.
bool fetched(const std::string& type) {
    return type.starts_with("public.");
}

std::string utf8FromLatin1(const Bytes& latin1) {
    std::string text;
    for (const std::uint8_t byte : latin1) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
            continue;
        }
        text += static_cast<char>(0xC0 | (byte >> 6));
        text += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return text;
}

} // namespace

// The clipboard's own X connection and thread: reads copies other clients make, and serves what
// the host wrote. Everything here runs on its thread except `post` and `stop`.
struct X11Clipboard::Worker {
    // A copy being read: its targets, then each target's bytes, one request at a time.
    struct Reading {
        std::uint64_t writes = 0;
        std::vector<Representation> representations;
        // (target, index into representations) still to fetch.
        std::vector<std::pair<xcb_atom_t, std::size_t>> wanted;
        std::size_t next = 0;
        xcb_atom_t awaiting = XCB_ATOM_NONE;
        std::size_t slot = 0;
        bool incremental = false;
        bool overflow = false;
        Bytes incoming;
        Clock::time_point deadline;
    };
    // A large piece of the host's copy going to one reader in chunks.
    struct Sending {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        std::shared_ptr<const Bytes> bytes;
        std::size_t at = 0;
        Clock::time_point deadline;
    };

    Worker(xcb_connection_t* connection, xcb_window_t root) : c(connection), root(root) {}
    ~Worker() {
        if (wake >= 0)
            ::close(wake);
        xcb_disconnect(c);
    }

    // False when the server lacks what the clipboard needs.
    bool open() {
        const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (xfixes == nullptr || !xfixes->present)
            return false;
        xfixesEvent = xfixes->first_event;
        auto* version = xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr);
        std::free(version);
        window = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        clipboard = atom("CLIPBOARD");
        targets = atom("TARGETS");
        timestamp = atom("TIMESTAMP");
        incr = atom("INCR");
        property = atom("ORVANTA_CLIPBOARD");
        xcb_xfixes_select_selection_input(
            c, window, clipboard,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c);
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return wake >= 0 && xcb_connection_has_error(c) == 0;
    }

    void start(X11Clipboard* clipboard) {
        owner = clipboard;
        thread = std::thread([this] { run(); });
    }

    void stop() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        poke();
        if (thread.joinable())
            thread.join();
    }

    // From the main thread: the host's write number `writes`, to serve from now on.
    void post(std::vector<Representation> item, std::uint64_t writes) {
        {
            const std::lock_guard lock(mutex);
            pendingWrite = std::move(item);
            pendingWrites = writes;
        }
        poke();
    }

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wake, &one, sizeof one);
    }

    xcb_atom_t atom(const std::string& name) {
        if (const auto known = atoms.find(name); known != atoms.end())
            return known->second;
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        atoms[name] = value;
        names[value] = name;
        return value;
    }

    std::string nameOf(xcb_atom_t value) {
        if (const auto known = names.find(value); known != names.end())
            return known->second;
        auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
        std::string name;
        if (reply != nullptr)
            name.assign(xcb_get_atom_name_name(reply),
                        static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        names[value] = name;
        if (!name.empty())
            atoms[name] = value;
        return name;
    }

    void run() {
        // A copy made before the host started is read as any later one.
        auto* present =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        const xcb_window_t first =
            present != nullptr ? present->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(present);
        if (first != XCB_WINDOW_NONE)
            ownerChanged(first);
        for (;;) {
            std::optional<std::vector<Representation>> write;
            {
                const std::lock_guard lock(mutex);
                if (stopping)
                    return;
                write.swap(pendingWrite);
                if (write)
                    writesSeen = pendingWrites;
            }
            if (write)
                serve(std::move(*write));
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                handle(event);
                std::free(event);
            }
            // A connection the server closed serves and reads nothing more.
            if (xcb_connection_has_error(c) != 0)
                return;
            expire(Clock::now());
            xcb_flush(c);
            pollfd watched[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(watched, 2, waitMs(Clock::now()));
            if ((watched[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto ignored = ::read(wake, &count, sizeof count);
            }
        }
    }

    int waitMs(Clock::time_point now) const {
        std::optional<Clock::time_point> soonest;
        if (reading)
            soonest = reading->deadline;
        for (const auto& sending : sendings)
            soonest = soonest ? std::min(*soonest, sending.deadline) : sending.deadline;
        if (!soonest)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*soonest - now);
        return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
    }

    void expire(Clock::time_point now) {
        if (reading && now >= reading->deadline) {
            reading.reset();
            QMetaObject::invokeMethod(
                owner, [clipboard = owner] { clipboard->skipped(); }, Qt::QueuedConnection);
        }
        std::erase_if(sendings, [now](const Sending& sending) { return now >= sending.deadline; });
    }

    void handle(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->selection == clipboard)
                ownerChanged(notify->owner);
            return;
        }
        switch (type) {
        case XCB_SELECTION_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (notify->requestor == window && notify->selection == clipboard && reading &&
                !reading->incremental && notify->target == reading->awaiting)
                converted(notify->property);
            return;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == window && notify->atom == property &&
                notify->state == XCB_PROPERTY_NEW_VALUE && reading && reading->incremental) {
                readChunk();
                return;
            }
            if (notify->state == XCB_PROPERTY_DELETE)
                sendNext(notify->window, notify->atom);
            return;
        }
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            return;
        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == clipboard)
                served.clear();
            return;
        default:
            return;
        }
    }

    // ---- reading another client's copy

    void ownerChanged(xcb_window_t newOwner) {
        // A notice may be older than the host's own taking of the clipboard since: only the
        // present owner counts, and a later notice tells of any other.
        auto* present =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        const bool current = present != nullptr && present->owner == newOwner;
        std::free(present);
        if (!current)
            return;
        reading.reset();
        if (newOwner == window)
            return;
        if (newOwner == XCB_WINDOW_NONE) {
            deliver({});
            return;
        }
        reading = Reading{};
        reading->writes = writesSeen;
        convert(targets);
    }

    void convert(xcb_atom_t target) {
        reading->awaiting = target;
        reading->deadline = Clock::now() + requestLimit;
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    }

    void converted(xcb_atom_t where) {
        const xcb_atom_t target = reading->awaiting;
        reading->awaiting = XCB_ATOM_NONE;
        if (where == XCB_ATOM_NONE) {
            // Refused: a copy without a list of its targets is read as empty, a target without
            // its bytes listed as it is.
            if (target == targets)
                return finish();
            return fetchNext();
        }
        auto* size = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, where, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        if (size == nullptr)
            return fetchNext();
        const xcb_atom_t type = size->type;
        const std::size_t length = size->bytes_after;
        std::free(size);
        if (type == incr) {
            // The owner sends the rest in pieces, each once we have taken the one before.
            reading->incremental = true;
            reading->overflow = false;
            reading->incoming.clear();
            reading->awaiting = target;
            reading->deadline = Clock::now() + requestLimit;
            xcb_delete_property(c, window, where);
            return;
        }
        if (length > largestRead) {
            xcb_delete_property(c, window, where);
            return target == targets ? finish() : fetchNext();
        }
        auto* whole = xcb_get_property_reply(
            c,
            xcb_get_property(c, 1, window, where, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             static_cast<std::uint32_t>((length + 3) / 4)),
            nullptr);
        Bytes bytes;
        if (whole != nullptr) {
            const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(whole));
            bytes.assign(value, value + xcb_get_property_value_length(whole));
        }
        std::free(whole);
        received(target, std::move(bytes));
    }

    void readChunk() {
        auto* chunk = xcb_get_property_reply(
            c,
            xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             static_cast<std::uint32_t>(largestRead / 4)),
            nullptr);
        if (chunk == nullptr)
            return;
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(chunk));
        const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(chunk));
        reading->deadline = Clock::now() + requestLimit;
        if (length == 0) {
            std::free(chunk);
            const xcb_atom_t target = reading->awaiting;
            reading->incremental = false;
            reading->awaiting = XCB_ATOM_NONE;
            Bytes bytes = reading->overflow ? Bytes{} : std::move(reading->incoming);
            reading->incoming.clear();
            return received(target, std::move(bytes));
        }
        // Past the limit the rest is taken and dropped, so the owner can finish.
        if (reading->incoming.size() + length > largestRead) {
            reading->overflow = true;
            reading->incoming.clear();
            reading->incoming.shrink_to_fit();
        }
        if (!reading->overflow)
            reading->incoming.insert(reading->incoming.end(), value, value + length);
        std::free(chunk);
    }

    void received(xcb_atom_t target, Bytes bytes) {
        if (target == targets)
            return listTargets(bytes);
        if (reading->slot < reading->representations.size()) {
            auto& representation = reading->representations[reading->slot];
            if (target == atom("STRING")) {
                const std::string text = utf8FromLatin1(bytes);
                representation.second = Bytes(text.begin(), text.end());
            } else {
                representation.second = std::move(bytes);
            }
        }
        fetchNext();
    }

    void listTargets(const Bytes& list) {
        std::vector<xcb_atom_t> offered(list.size() / sizeof(xcb_atom_t));
        std::memcpy(offered.data(), list.data(), offered.size() * sizeof(xcb_atom_t));
        auto& representations = reading->representations;
        const auto listed = [&representations](const std::string& type) {
            return std::any_of(representations.begin(), representations.end(),
                               [&type](const Representation& r) { return r.first == type; });
        };
        // Text first, from the best target it is offered as.
        for (const char* name : textReadTargets) {
            const xcb_atom_t target = atom(name);
            if (std::find(offered.begin(), offered.end(), target) == offered.end())
                continue;
            reading->wanted.emplace_back(target, representations.size());
            representations.emplace_back(textType, Bytes{});
            break;
        }
        for (const xcb_atom_t target : offered) {
            const std::string name = nameOf(target);
            if (name.empty() ||
                std::any_of(std::begin(selectionTargets), std::end(selectionTargets),
                            [&name](const char* s) { return name == s; }))
                continue;
            if (name == "STRING")
                continue;
            const std::string type = PasteboardTypes::typeForMime(name);
            if (listed(type))
                continue;
            if (fetched(type) && type != textType)
                reading->wanted.emplace_back(target, representations.size());
            representations.emplace_back(type, Bytes{});
        }
        fetchNext();
    }

    void fetchNext() {
        if (reading->next >= reading->wanted.size())
            return finish();
        const auto [target, slot] = reading->wanted[reading->next++];
        reading->slot = slot;
        convert(target);
    }

    void finish() {
        deliver(std::move(reading->representations), reading->writes);
        reading.reset();
    }

    void deliver(std::vector<Representation> representations) {
        deliver(std::move(representations), writesSeen);
    }
    void deliver(std::vector<Representation> representations, std::uint64_t writes) {
        QMetaObject::invokeMethod(
            owner,
            [clipboard = owner, writes, representations = std::move(representations)]() mutable {
                clipboard->copied(writes, std::move(representations));
            },
            Qt::QueuedConnection);
    }

    // ---- serving the host's copy

    void serve(std::vector<Representation> item) {
        served.clear();
        sendings.clear();
        for (auto& [type, bytes] : item) {
            auto shared = std::make_shared<const Bytes>(std::move(bytes));
            if (type == textType) {
                for (const char* target : textTargets)
                    served.emplace(atom(target), shared);
                continue;
            }
            served.emplace(atom(PasteboardTypes::mimeForType(type)), shared);
        }
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        auto* owned =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        const bool ours = owned != nullptr && owned->owner == window;
        std::free(owned);
        if (!ours)
            served.clear();
    }

    void answer(const xcb_selection_request_event_t& request) {
        // Clients from before ICCCM name no property: the target is the property.
        const xcb_atom_t where =
            request.property == XCB_ATOM_NONE ? request.target : request.property;
        const bool answered = request.selection == clipboard && !served.empty() &&
                              put(request.requestor, where, request.target);
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered ? where : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    bool put(xcb_window_t requestor, xcb_atom_t where, xcb_atom_t target) {
        if (target == targets) {
            std::vector<xcb_atom_t> list = {targets, timestamp};
            for (const auto& [offered, bytes] : served)
                list.push_back(offered);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, where, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(list.size()), list.data());
            return true;
        }
        if (target == timestamp) {
            const std::uint32_t time = XCB_CURRENT_TIME;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, where, XCB_ATOM_INTEGER, 32, 1,
                                &time);
            return true;
        }
        const auto found = served.find(target);
        if (found == served.end())
            return false;
        const auto& bytes = found->second;
        if (bytes->size() <= sendChunk) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, where, target, 8,
                                static_cast<std::uint32_t>(bytes->size()), bytes->data());
            return true;
        }
        // Told of each deletion of the property on the reader's window, the cue for the next piece.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
        const auto size =
            static_cast<std::uint32_t>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, where, incr, 32, 1, &size);
        sendings.push_back({requestor, where, target, bytes, 0, Clock::now() + requestLimit});
        return true;
    }

    void sendNext(xcb_window_t requestor, xcb_atom_t where) {
        const auto sending = std::find_if(sendings.begin(), sendings.end(), [&](const Sending& s) {
            return s.requestor == requestor && s.property == where;
        });
        if (sending == sendings.end())
            return;
        const std::size_t left = sending->bytes->size() - sending->at;
        const std::size_t length = std::min(left, sendChunk);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, where, sending->type, 8,
                            static_cast<std::uint32_t>(length),
                            sending->bytes->data() + sending->at);
        // The empty piece after the last one ends the transfer.
        if (length == 0) {
            sendings.erase(sending);
            return;
        }
        sending->at += length;
        sending->deadline = Clock::now() + requestLimit;
    }

    xcb_connection_t* c;
    xcb_window_t root;
    xcb_window_t window = 0;
    std::uint8_t xfixesEvent = 0;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t timestamp = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    std::map<std::string, xcb_atom_t> atoms;
    std::map<xcb_atom_t, std::string> names;

    X11Clipboard* owner = nullptr;
    std::thread thread;
    int wake = -1;
    std::mutex mutex;
    bool stopping = false;
    std::optional<std::vector<Representation>> pendingWrite;
    std::uint64_t pendingWrites = 0;

    // The worker thread's own.
    std::uint64_t writesSeen = 0;
    std::optional<Reading> reading;
    std::map<xcb_atom_t, std::shared_ptr<const Bytes>> served;
    std::vector<Sending> sendings;
};

std::shared_ptr<X11Clipboard> X11Clipboard::make(const std::string& displayName) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    auto worker = std::make_unique<Worker>(connected->connection, connected->root);
    if (!worker->open())
        return nullptr;
    auto clipboard = std::shared_ptr<X11Clipboard>(new X11Clipboard(std::move(worker)));
    clipboard->worker_->start(clipboard.get());
    return clipboard;
}

X11Clipboard::X11Clipboard(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

X11Clipboard::~X11Clipboard() {
    worker_->stop();
}

Pasteboard::Snapshot X11Clipboard::snapshot() const {
    Snapshot snapshot;
    snapshot.changeCount = changeCount_;
    snapshot.representations = content_;
    return snapshot;
}

std::int64_t X11Clipboard::write(std::vector<Representation> item) {
    ++writes_;
    ++changeCount_;
    content_ = item;
    worker_->post(std::move(item), writes_);
    return changeCount_;
}

void X11Clipboard::copied(std::uint64_t writes, std::vector<Representation> representations) {
    // Read before the host's latest write took the clipboard: that write is the newer copy.
    if (writes != writes_)
        return;
    ++changeCount_;
    content_ = std::move(representations);
}

void X11Clipboard::skipped() {
    const auto now = std::chrono::steady_clock::now();
    if (lastSkipLine_ != std::chrono::steady_clock::time_point{} &&
        now - lastSkipLine_ < skipLineInterval) {
        ++unsaidSkips_;
        return;
    }
    std::string line = "host: a copy on the X clipboard was skipped — its owner didn't answer "
                       "within " +
                       std::to_string(requestLimit.count() / 1000) + " s";
    if (unsaidSkips_ > 0)
        line += " (and " + std::to_string(unsaidSkips_) + " more since the last such line)";
    Log::line(line);
    lastSkipLine_ = now;
    unsaidSkips_ = 0;
}

} // namespace orvanta
