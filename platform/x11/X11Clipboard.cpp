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
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using Representation = Pasteboard::Representation;
using Content = Pasteboard::Content;

constexpr const char* textType = "public.utf8-plain-text";
// The targets the host's text is offered as.
constexpr const char* textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
// The targets another client's text is read from, by preference; STRING is Latin-1.
constexpr const char* textReadTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                           "text/plain"};
// The targets a copy without text is read from, by preference: the host's clipboard takes the
// first image type a copy offers in this same order, so the one read is the one it sends.
constexpr const char* imageReadTargets[] = {"image/png", "image/tiff", "image/jpeg", "image/heic"};
// Targets about the selection rather than of its content.
constexpr const char* selectionTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                            "DELETE"};
// What a password manager's hint on its copies reads as: the data of such a copy is never asked
// for, so the secret never reaches this process.
constexpr const char* concealedType = "org.nspasteboard.ConcealedType";
// A copy's text is taken only as far as it may go to the device: a longer one is never sent.
constexpr std::size_t clipboardTextRead = WireLimits::hostClipboardText;
// An image as far as the largest representation the host takes.
constexpr std::size_t clipboardImageRead = WireLimits::pasteboardImage;
// Applications offer a few dozen targets. A longer list is read no further, so that a hostile one
// costs neither the time of asking each name nor the memory of keeping them.
constexpr std::size_t targetsRead = 300;
// Each copy whose reading stopped short leaves a window until its owner is done with it; an owner
// that takes the clipboard again and again could leave one a copy. Beyond these the oldest goes.
constexpr std::size_t leftoversKept = 32;
// An owner that leaves such a window this long without a word, though it still exists, is hung:
// the window goes. Owners answer and write their pieces in milliseconds; one stopped in a
// debugger or starved on a loaded machine still gets far more than it needs.
constexpr std::chrono::seconds leftoverLimit{60};
// How often a leftover window is looked at: whether its owner still exists while it owes an
// answer or pieces, and whether it still watches the window after its transfer ended, which it
// stops doing within moments.
constexpr std::chrono::milliseconds ownerLook{1000};
constexpr std::chrono::milliseconds endedLook{100};
// What the host writes goes out in pieces of this size (incrementally, the X way) when larger:
// one request must stay well below the server's largest.
constexpr std::size_t sendChunk = 256 * 1024;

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

// Property lengths go in 32-bit units.
std::uint32_t unitsFor(std::size_t bytes) {
    return static_cast<std::uint32_t>(std::min<std::size_t>((bytes + 3) / 4, UINT32_MAX));
}

} // namespace

// The clipboard's own X connection and thread: reads copies other clients make while copies are
// wanted, and serves what the host wrote. Everything here runs on its thread except `post`,
// `watch` and `stop`.
struct X11Clipboard::Worker {
    // One request for a copy's data: its target, where in the copy's representations the bytes
    // go, and the most bytes taken.
    struct Fetch {
        xcb_atom_t target = XCB_ATOM_NONE;
        std::size_t slot = 0;
        std::size_t limit = 0;
    };
    // How far the request under way has come.
    enum class Stage {
        // Asked, not yet answered.
        asked,
        // Answered; what the owner wrote may still be on the window.
        answered,
        // Coming in pieces.
        incremental,
        // Its empty last piece taken; the host's deletion of it is still to be told.
        lastPiece,
        // Nothing more comes to its window.
        done,
    };
    // A copy being read: its targets, then the bytes of the one representation that may go to
    // the device, one request at a time. Each request is answered into a window of its own, so an
    // answer to an earlier request or reading can never be taken for one to this.
    struct Reading {
        std::uint64_t writes = 0;
        std::uint64_t watch = 0;
        // The owner asked, and the time it took the clipboard: every request names that time, so
        // an owner that came since may tell that the request is not for its copy.
        xcb_window_t owner = XCB_WINDOW_NONE;
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        std::vector<Representation> representations;
        // The text, then an image: the first that answers bytes is the copy's.
        std::vector<Fetch> fetches;
        std::size_t next = 0;
        // The request under way, and its window.
        Fetch asked;
        xcb_window_t requestor = XCB_WINDOW_NONE;
        Stage stage = Stage::done;
        // What a transfer in pieces said it would send: its pieces must come to that. Some owners
        // (xclip) say nothing, or 0, which tells nothing.
        std::optional<std::size_t> announced;
        // Answered in pieces: its owner watches the window until it has seen the end taken.
        bool inPieces = false;
        Bytes incoming;
        // The host's own deletions of the transfer's property not yet told, by the number of the
        // request that made each: a deletion told otherwise took a piece the host never read.
        std::deque<std::uint32_t> ownDeletions;
        Clock::time_point deadline;
    };
    // The window of a request no longer wanted, or of a transfer in pieces that has ended, whose
    // owner may still use it: answer into it, write pieces to it, or stop watching it once it saw
    // the empty last piece taken (xsel does, and dies if the window is gone by then: Xlib's
    // programs die of any request on a window that is gone). It stays until the owner is done
    // with it or gone, so the owner finishes as it would with any reader.
    struct Leftover {
        enum class Stage {
            // Not answered yet.
            awaitingAnswer,
            // Answered in pieces, which are let go unread as they come.
            draining,
            // The empty last piece was deleted; the owner may still be watching the window.
            ended,
        };
        xcb_window_t window = XCB_WINDOW_NONE;
        // The owner asked.
        xcb_window_t owner = XCB_WINDOW_NONE;
        Stage stage = Stage::awaitingAnswer;
        // When the window is looked at next: whether its owner still exists, or still watches it.
        Clock::time_point nextLook;
        // An owner silent this long is hung: its window goes.
        Clock::time_point giveUp;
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
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = atom("CLIPBOARD");
        targets = atom("TARGETS");
        timestamp = atom("TIMESTAMP");
        incr = atom("INCR");
        latin1 = atom("STRING");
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
    void post(Content item, std::uint64_t writes) {
        {
            const std::lock_guard lock(mutex);
            pendingWrite = std::move(item);
            pendingWrites = writes;
        }
        poke();
    }

    // From the main thread: whether copies are wanted from now on, under the watch numbered so.
    void watch(bool wanted, std::uint64_t number) {
        {
            const std::lock_guard lock(mutex);
            pendingWatch = std::make_pair(wanted, number);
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

    // The names of these atoms, asked all at once: one wait for the server, not one per atom.
    // Empty for an atom the server does not know.
    std::vector<std::string> namesOf(const std::vector<xcb_atom_t>& offered) {
        std::vector<std::string> found(offered.size());
        std::vector<std::pair<std::size_t, xcb_get_atom_name_cookie_t>> asked;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            if (const auto known = names.find(offered[i]); known != names.end())
                found[i] = known->second;
            else
                asked.emplace_back(i, xcb_get_atom_name(c, offered[i]));
        }
        for (const auto& [i, cookie] : asked) {
            xcb_generic_error_t* error = nullptr;
            auto* reply = xcb_get_atom_name_reply(c, cookie, &error);
            std::free(error);
            if (reply != nullptr)
                found[i].assign(xcb_get_atom_name_name(reply),
                                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
            std::free(reply);
        }
        return found;
    }

    xcb_window_t selectionOwner() {
        auto* present =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        const xcb_window_t found =
            present != nullptr ? present->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(present);
        return found;
    }

    void run() {
        for (;;) {
            Content write;
            std::optional<std::pair<bool, std::uint64_t>> watched;
            {
                const std::lock_guard lock(mutex);
                if (stopping)
                    return;
                write.swap(pendingWrite);
                watched.swap(pendingWatch);
                if (write)
                    writesSeen = pendingWrites;
            }
            if (watched)
                changeWatch(watched->first, watched->second);
            if (write)
                serve(std::move(write));
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                handle(event);
                std::free(event);
            }
            // A connection the server closed serves and reads nothing more.
            if (xcb_connection_has_error(c) != 0)
                return;
            expire(Clock::now());
            xcb_flush(c);
            pollfd watchedFds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(watchedFds, 2, waitMs(Clock::now()));
            if ((watchedFds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto ignored = ::read(wake, &count, sizeof count);
            }
        }
    }

    int waitMs(Clock::time_point now) const {
        std::optional<Clock::time_point> soonest;
        const auto consider = [&soonest](Clock::time_point deadline) {
            soonest = soonest ? std::min(*soonest, deadline) : deadline;
        };
        if (reading)
            consider(reading->deadline);
        for (const auto& leftover : leftovers)
            consider(leftover.nextLook);
        for (const auto& sending : sendings)
            consider(sending.deadline);
        if (!soonest)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*soonest - now);
        return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
    }

    void expire(Clock::time_point now) {
        if (reading && now >= reading->deadline)
            skip();
        lookAtLeftovers(now);
        std::erase_if(sendings, [now](const Sending& sending) { return now >= sending.deadline; });
    }

    void handle(xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->selection == clipboard)
                ownerChanged(notify->owner, notify->selection_timestamp, event->full_sequence);
            return;
        }
        switch (type) {
        case XCB_SELECTION_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (answers(*notify))
                return converted(notify->property);
            return answeredLate(*notify);
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (reading && notify->window == reading->requestor && notify->atom == property) {
                const bool inPieces = reading->stage == Stage::incremental;
                if (notify->state == XCB_PROPERTY_NEW_VALUE && inPieces)
                    return readChunk();
                if (notify->state == XCB_PROPERTY_DELETE &&
                    (inPieces || reading->stage == Stage::lastPiece))
                    return deletionTold(event->full_sequence);
                return;
            }
            if (notify->state == XCB_PROPERTY_NEW_VALUE)
                return pieceLeft(notify->window, notify->atom);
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

    void changeWatch(bool wanted, std::uint64_t number) {
        endReading();
        copiesWanted = wanted;
        watchNumber = number;
        if (!wanted)
            return;
        // The server numbers what it tells this connection by the last request of ours it had
        // taken: notices numbered below this request's tell of the present copy or older ones,
        // which stay unread.
        const auto marker = xcb_get_selection_owner(c, clipboard);
        watchStart = marker.sequence;
        xcb_discard_reply(c, marker.sequence);
    }

    void ownerChanged(xcb_window_t newOwner, xcb_timestamp_t time, std::uint32_t sequence) {
        // A notice may be older than the host's own taking of the clipboard since: only the
        // present owner counts, and a later notice tells of any other.
        if (selectionOwner() != newOwner)
            return;
        // The copy being read is not the latest any more: its reading stops, and it never goes.
        if (reading) {
            endReading();
            QMetaObject::invokeMethod(
                owner, [clipboard = owner] { clipboard->skipped(Skip::replacedCopy); },
                Qt::QueuedConnection);
        }
        if (newOwner == window)
            return;
        if (newOwner == XCB_WINDOW_NONE)
            return replaced(std::make_shared<const std::vector<Representation>>());
        replaced(nullptr);
        if (!copiesWanted || sequence < watchStart)
            return;
        startReading(newOwner, time);
    }

    void startReading(xcb_window_t from, xcb_timestamp_t time) {
        Reading next;
        next.writes = writesSeen;
        next.watch = watchNumber;
        next.owner = from;
        next.time = time;
        reading = std::move(next);
        ask({targets, 0, targetsRead * sizeof(xcb_atom_t)});
    }

    void ask(Fetch fetch) {
        release();
        reading->asked = fetch;
        reading->requestor = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, reading->requestor, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        reading->stage = Stage::asked;
        reading->announced.reset();
        reading->inPieces = false;
        reading->incoming = Bytes{};
        reading->ownDeletions.clear();
        reading->deadline = Clock::now() + requestLimit;
        xcb_convert_selection(c, reading->requestor, clipboard, fetch.target, property,
                              reading->time);
    }

    // Whether this notice answers the request awaited, and no other.
    bool answers(const xcb_selection_notify_event_t& notify) const {
        return reading && reading->stage == Stage::asked &&
               notify.requestor == reading->requestor && notify.selection == clipboard &&
               notify.target == reading->asked.target &&
               (notify.property == property || notify.property == XCB_ATOM_NONE) &&
               notify.time == reading->time;
    }

    // Whether a reply's type is the one asked for: a list of atoms for the targets, else bytes of
    // the target itself. Some older toolkits type their list of targets TARGETS rather than ATOM;
    // it is the same list of atoms.
    bool expected(xcb_atom_t type, std::uint8_t format) const {
        if (reading->asked.target == targets)
            return (type == XCB_ATOM_ATOM || type == targets) && format == 32;
        return type == reading->asked.target && format == 8;
    }

    void converted(xcb_atom_t where) {
        reading->stage = where == XCB_ATOM_NONE ? Stage::done : Stage::answered;
        // The clipboard changed hands since it was asked: this answer is not about the copy now
        // there, and the newer owner's notice starts a reading of its own.
        if (selectionOwner() != reading->owner)
            return endReading();
        if (where == XCB_ATOM_NONE)
            return refused();
        // Its first four bytes: the whole of a short answer, or the announced size of one that
        // comes in pieces.
        auto* head = xcb_get_property_reply(
            c,
            xcb_get_property(c, 0, reading->requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
            nullptr);
        if (head == nullptr)
            return refused();
        const xcb_atom_t type = head->type;
        const std::uint8_t format = head->format;
        const auto headLength = static_cast<std::size_t>(xcb_get_property_value_length(head));
        const std::size_t length = headLength + head->bytes_after;
        std::uint32_t announced = 0;
        if (headLength >= sizeof announced)
            std::memcpy(&announced, xcb_get_property_value(head), sizeof announced);
        std::free(head);
        const bool listing = reading->asked.target == targets;
        if (type == incr && format == 32) {
            if (announced > reading->asked.limit && !listing)
                return overLimit();
            // The owner sends the rest in pieces, each once we have taken the one before.
            reading->stage = Stage::incremental;
            reading->inPieces = true;
            if (announced > 0)
                reading->announced = announced;
            // Room for all it may send, set aside at once (the system gives pages only as they
            // are written): grown by doubling, a copy of 256 MiB held 384 MiB as it grew.
            reading->incoming.reserve(announced > 0
                                          ? std::min<std::size_t>(announced, reading->asked.limit)
                                          : reading->asked.limit);
            reading->deadline = Clock::now() + requestLimit;
            reading->ownDeletions.push_back(
                xcb_delete_property(c, reading->requestor, property).sequence);
            return;
        }
        if (!expected(type, format))
            return refused();
        // A list of targets is read only as far as its first entries.
        if (length > reading->asked.limit && !listing)
            return overLimit();
        auto* whole = xcb_get_property_reply(
            c,
            xcb_get_property(c, 0, reading->requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             unitsFor(std::min(length, reading->asked.limit))),
            nullptr);
        Bytes bytes;
        if (whole != nullptr) {
            const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(whole));
            bytes.assign(value, value + std::min<std::size_t>(xcb_get_property_value_length(whole),
                                                              reading->asked.limit));
        }
        std::free(whole);
        xcb_delete_property(c, reading->requestor, property);
        reading->stage = Stage::done;
        received(std::move(bytes));
    }

    void readChunk() {
        const std::size_t room = reading->asked.limit - reading->incoming.size();
        // One byte past the room shows a piece that passes the limit. A piece read whole is
        // deleted as it is read: the owner's cue for the next.
        const auto asked = xcb_get_property(c, 1, reading->requestor, property,
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, unitsFor(room + 1));
        auto* chunk = xcb_get_property_reply(c, asked, nullptr);
        if (chunk == nullptr)
            return;
        reading->deadline = Clock::now() + requestLimit;
        // Told of a piece that is not there: deleted, or written over, before the host took it.
        if (chunk->type == XCB_ATOM_NONE) {
            std::free(chunk);
            return broken();
        }
        if (chunk->bytes_after == 0)
            reading->ownDeletions.push_back(asked.sequence);
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(chunk));
        const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(chunk));
        const bool fits = expected(chunk->type, chunk->format);
        const std::size_t total = length + chunk->bytes_after;
        if (total == 0) {
            std::free(chunk);
            // The empty piece ends the transfer, which must come to what it announced. It is
            // whole once the server has told of this piece's deletion with no other before it.
            if (reading->announced && reading->incoming.size() != *reading->announced)
                return broken();
            reading->stage = Stage::lastPiece;
            return;
        }
        if (!fits) {
            std::free(chunk);
            return refused();
        }
        if (total <= room) {
            reading->incoming.insert(reading->incoming.end(), value, value + length);
            std::free(chunk);
            if (reading->announced && reading->incoming.size() > *reading->announced)
                return broken();
            return;
        }
        // Past the limit the transfer is read no further; its other pieces are let go.
        if (reading->asked.target != targets) {
            std::free(chunk);
            return overLimit();
        }
        reading->incoming.insert(reading->incoming.end(), value, value + std::min(length, room));
        std::free(chunk);
        received(std::move(reading->incoming));
    }

    // The server told of a deletion of the transfer's property, made by the request numbered
    // `sequence` or after it.
    void deletionTold(std::uint32_t sequence) {
        auto& own = reading->ownDeletions;
        if (own.empty() || own.front() != sequence)
            return broken();
        own.pop_front();
        if (reading->stage != Stage::lastPiece || !own.empty())
            return;
        reading->stage = Stage::done;
        received(std::move(reading->incoming));
    }

    void received(Bytes bytes) {
        if (reading->asked.target == targets)
            return listTargets(bytes);
        // An empty text is no text: the copy's image is read instead.
        if (bytes.empty())
            return fetchNext();
        auto& representation = reading->representations[reading->asked.slot];
        if (reading->asked.target == latin1) {
            const std::string text = utf8FromLatin1(bytes);
            representation.second = Bytes(text.begin(), text.end());
        } else {
            representation.second = std::move(bytes);
        }
        finish();
    }

    // The owner refused a request, or answered it with another type than the one asked for.
    void refused() {
        // A copy without a list of its targets is read as empty; a target without its bytes is
        // listed as it is.
        if (reading->asked.target == targets)
            return finish();
        fetchNext();
    }

    // What the copy offers can't go to the device: it stays unread, and so is never sent. A text
    // a person copied is said to be too long, once for the copy (its transfer ends here).
    void overLimit() {
        if (reading->asked.limit == clipboardTextRead)
            Log::line("host: a text copied on X wasn't sent — longer than the " +
                      std::to_string(clipboardTextRead) + " bytes one message to the device holds");
        endReading();
    }

    // The pieces of a transfer don't add up: the copy stays unread, and the log says so.
    void broken() {
        endReading();
        QMetaObject::invokeMethod(
            owner, [clipboard = owner] { clipboard->skipped(Skip::brokenTransfer); },
            Qt::QueuedConnection);
    }

    void listTargets(const Bytes& list) {
        std::vector<xcb_atom_t> offered(std::min(list.size() / sizeof(xcb_atom_t), targetsRead));
        std::memcpy(offered.data(), list.data(), offered.size() * sizeof(xcb_atom_t));
        const auto offeredNames = namesOf(offered);
        // Asking the names is part of reading the list, within its time.
        if (Clock::now() >= reading->deadline)
            return skip();
        const auto named = [&](const char* name) {
            const auto at = std::find(offeredNames.begin(), offeredNames.end(), name);
            return at != offeredNames.end() ? std::optional(offered[at - offeredNames.begin()])
                                            : std::nullopt;
        };
        auto& representations = reading->representations;
        const auto slotOf = [&representations](const std::string& type) {
            return std::find_if(representations.begin(), representations.end(),
                                [&type](const Representation& r) { return r.first == type; }) -
                   representations.begin();
        };
        // Text first, from the best target it is offered as.
        for (const char* name : textReadTargets) {
            if (const auto target = named(name)) {
                reading->fetches.push_back({*target, 0, clipboardTextRead});
                representations.emplace_back(textType, Bytes{});
                break;
            }
        }
        for (const auto& name : offeredNames) {
            if (name.empty() || name == "STRING" ||
                std::any_of(std::begin(selectionTargets), std::end(selectionTargets),
                            [&name](const char* s) { return name == s; }))
                continue;
            const std::string type = PasteboardTypes::typeForMime(name);
            if (slotOf(type) == static_cast<std::ptrdiff_t>(representations.size()))
                representations.emplace_back(type, Bytes{});
        }
        // A password manager's copy is listed, never read.
        if (slotOf(concealedType) != static_cast<std::ptrdiff_t>(representations.size()))
            return finish();
        for (const char* name : imageReadTargets) {
            if (const auto target = named(name)) {
                const auto slot = slotOf(PasteboardTypes::typeForMime(name));
                reading->fetches.push_back(
                    {*target, static_cast<std::size_t>(slot), clipboardImageRead});
                break;
            }
        }
        fetchNext();
    }

    void fetchNext() {
        if (reading->next >= reading->fetches.size())
            return finish();
        ask(reading->fetches[reading->next++]);
    }

    void finish() {
        const std::uint64_t writes = reading->writes;
        const std::uint64_t watch = reading->watch;
        // Shared from here on: the main thread hands it on without copying it.
        Content representations = std::make_shared<const std::vector<Representation>>(
            std::move(reading->representations));
        endReading();
        QMetaObject::invokeMethod(
            owner,
            [clipboard = owner, writes, watch, representations = std::move(representations)] {
                clipboard->copied(writes, watch, representations);
            },
            Qt::QueuedConnection);
    }

    // The owner didn't answer in time.
    void skip() {
        endReading();
        QMetaObject::invokeMethod(
            owner, [clipboard = owner] { clipboard->skipped(Skip::silentOwner); },
            Qt::QueuedConnection);
    }

    void endReading() {
        if (!reading)
            return;
        release();
        reading.reset();
    }

    // Lets go of the present request's window, now or once its owner is done with it.
    void release() {
        if (reading->requestor == XCB_WINDOW_NONE)
            return;
        const xcb_window_t requestor = std::exchange(reading->requestor, XCB_WINDOW_NONE);
        const xcb_window_t from = reading->owner;
        switch (reading->stage) {
        case Stage::asked:
            return keep(requestor, from, Leftover::Stage::awaitingAnswer);
        case Stage::answered:
            return letGo(requestor, from, false);
        case Stage::incremental:
            return letGo(requestor, from, true);
        case Stage::lastPiece:
            return keep(requestor, from, Leftover::Stage::ended);
        case Stage::done:
            if (reading->inPieces)
                return keep(requestor, from, Leftover::Stage::ended);
            xcb_destroy_window(c, requestor);
            return;
        }
    }

    // Deletes what the owner left on a window no longer wanted, unread. A plain answer ends
    // there; after an INCR answer or a piece the window stays for the pieces to come, and after
    // the empty one that ends them, deleted as any reader deletes it, until the owner has seen it
    // go.
    void letGo(xcb_window_t requestor, xcb_window_t from, bool inPieces) {
        // Its length alone, deleting it only when it is empty.
        auto* present = xcb_get_property_reply(
            c, xcb_get_property(c, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr);
        const bool there = present != nullptr && present->type != XCB_ATOM_NONE;
        const bool empty = there && present->bytes_after == 0;
        const bool pieces = inPieces || (there && present->type == incr);
        std::free(present);
        if (there && !empty)
            xcb_delete_property(c, requestor, property);
        if (!pieces) {
            xcb_destroy_window(c, requestor);
            return;
        }
        keep(requestor, from,
             inPieces && empty ? Leftover::Stage::ended : Leftover::Stage::draining);
    }

    void keep(xcb_window_t window, xcb_window_t from, Leftover::Stage stage) {
        const auto now = Clock::now();
        leftovers.push_back({window, from, stage,
                             now + (stage == Leftover::Stage::ended ? endedLook : ownerLook),
                             now + leftoverLimit});
        if (leftovers.size() <= leftoversKept)
            return;
        xcb_destroy_window(c, leftovers.front().window);
        leftovers.erase(leftovers.begin());
    }

    // The leftover of this window, taken out of the list; none when it has none.
    std::optional<Leftover> takeLeftover(xcb_window_t requestor) {
        const auto found =
            std::find_if(leftovers.begin(), leftovers.end(),
                         [requestor](const Leftover& l) { return l.window == requestor; });
        if (found == leftovers.end())
            return std::nullopt;
        const Leftover taken = *found;
        leftovers.erase(found);
        return taken;
    }

    // Puts a leftover taken out back as it was.
    void putBack(const Leftover& leftover) { leftovers.push_back(leftover); }

    // An answer to a request no longer wanted.
    void answeredLate(const xcb_selection_notify_event_t& notify) {
        if (notify.property != property && notify.property != XCB_ATOM_NONE)
            return;
        const auto leftover = takeLeftover(notify.requestor);
        if (!leftover)
            return;
        if (leftover->stage != Leftover::Stage::awaitingAnswer)
            return putBack(*leftover);
        if (notify.property == XCB_ATOM_NONE) {
            xcb_destroy_window(c, leftover->window);
            return;
        }
        letGo(leftover->window, leftover->owner, false);
    }

    // A piece of a transfer no longer wanted.
    void pieceLeft(xcb_window_t requestor, xcb_atom_t where) {
        if (where != property)
            return;
        const auto leftover = takeLeftover(requestor);
        if (!leftover)
            return;
        if (leftover->stage != Leftover::Stage::draining)
            return putBack(*leftover);
        letGo(leftover->window, leftover->owner, true);
    }

    // Lets go of the leftover windows whose owners are done with them: gone, hung, or, once their
    // transfer ended, no longer watching them. Their looks are asked all at once.
    void lookAtLeftovers(Clock::time_point now) {
        struct Look {
            std::size_t index;
            bool ended;
            xcb_get_window_attributes_cookie_t cookie;
        };
        std::vector<Look> looks;
        for (std::size_t i = 0; i < leftovers.size(); ++i) {
            const auto& leftover = leftovers[i];
            if (now < leftover.nextLook)
                continue;
            const bool ended = leftover.stage == Leftover::Stage::ended;
            looks.push_back(
                {i, ended, xcb_get_window_attributes(c, ended ? leftover.window : leftover.owner)});
        }
        std::vector<bool> done(leftovers.size(), false);
        for (const auto& look : looks) {
            auto& leftover = leftovers[look.index];
            xcb_generic_error_t* error = nullptr;
            auto* attributes = xcb_get_window_attributes_reply(c, look.cookie, &error);
            std::free(error);
            // An ended transfer's window no one else watches, or an owner whose window is gone
            // (its program ended, and with it its watching of ours).
            done[look.index] =
                now >= leftover.giveUp || attributes == nullptr ||
                (look.ended && attributes->all_event_masks == attributes->your_event_mask);
            std::free(attributes);
            leftover.nextLook = now + (look.ended ? endedLook : ownerLook);
        }
        std::size_t i = 0;
        std::erase_if(leftovers, [&](const Leftover& leftover) {
            if (!done[i++])
                return false;
            xcb_destroy_window(c, leftover.window);
            return true;
        });
    }

    void replaced(Content content) {
        QMetaObject::invokeMethod(
            owner,
            [clipboard = owner, writes = writesSeen, content = std::move(content)] {
                clipboard->replaced(writes, content);
            },
            Qt::QueuedConnection);
    }

    // ---- serving the host's copy

    void serve(const Content& item) {
        served.clear();
        sendings.clear();
        for (const auto& [type, bytes] : *item) {
            const std::shared_ptr<const Bytes> shared(item, &bytes);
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
    xcb_atom_t latin1 = XCB_ATOM_NONE;
    // Where every request of a reading is answered, on the request's own window.
    xcb_atom_t property = XCB_ATOM_NONE;
    // Atoms of the names this worker uses itself: a few dozen at most.
    std::map<std::string, xcb_atom_t> atoms;
    std::map<xcb_atom_t, std::string> names;

    X11Clipboard* owner = nullptr;
    std::thread thread;
    int wake = -1;
    std::mutex mutex;
    bool stopping = false;
    Content pendingWrite;
    std::uint64_t pendingWrites = 0;
    std::optional<std::pair<bool, std::uint64_t>> pendingWatch;

    // The worker thread's own.
    std::uint64_t writesSeen = 0;
    bool copiesWanted = false;
    std::uint64_t watchNumber = 0;
    std::uint32_t watchStart = 0;
    std::optional<Reading> reading;
    std::vector<Leftover> leftovers;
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
    if (!imageHeld_)
        return snapshot;
    // Another client's image goes with its first reader: its owner keeps the copy, and holding
    // it here as well kept up to 256 MiB for nothing. Its types and text stay.
    imageHeld_ = false;
    auto kept = std::make_shared<std::vector<Representation>>();
    for (const auto& [type, bytes] : *content_)
        kept->emplace_back(type, type == textType ? bytes : Bytes{});
    content_ = std::move(kept);
    return snapshot;
}

std::int64_t X11Clipboard::write(std::vector<Representation> item) {
    ++writes_;
    ++changeCount_;
    content_ = std::make_shared<const std::vector<Representation>>(std::move(item));
    imageHeld_ = false;
    worker_->post(content_, writes_);
    return changeCount_;
}

void X11Clipboard::setCopiesWanted(bool wanted) {
    ++watches_;
    worker_->watch(wanted, watches_);
}

void X11Clipboard::replaced(std::uint64_t writes, Content content) {
    // Told before the host's latest write took the clipboard: that write is the newer copy.
    if (writes != writes_)
        return;
    ++changeCount_;
    content_ = std::move(content);
    imageHeld_ = false;
}

void X11Clipboard::copied(std::uint64_t writes, std::uint64_t watch, Content representations) {
    // Read before the host's latest write, or before the watch began or ended since: the copy is
    // not one to report.
    if (writes != writes_ || watch != watches_)
        return;
    ++changeCount_;
    content_ = std::move(representations);
    imageHeld_ = std::any_of(content_->begin(), content_->end(), [](const Representation& r) {
        return r.first != textType && !r.second.empty();
    });
    if (copied_)
        copied_();
}

void X11Clipboard::skipped(Skip why) {
    auto& ration = why == Skip::silentOwner      ? silentLines_
                   : why == Skip::brokenTransfer ? brokenLines_
                                                 : replacedLines_;
    const auto now = std::chrono::steady_clock::now();
    if (ration.last != std::chrono::steady_clock::time_point{} &&
        now - ration.last < skipLineInterval) {
        ++ration.unsaid;
        return;
    }
    std::string line =
        why == Skip::silentOwner
            ? "host: a copy on the X clipboard was skipped — its owner didn't answer within " +
                  std::to_string(requestLimit.count() / 1000) + " s"
        : why == Skip::brokenTransfer
            ? std::string("host: a copy on the X clipboard was dropped — its pieces didn't add up")
            : std::string("host: a copy on the X clipboard wasn't sent — a newer copy came first "
                          "while it was read");
    if (ration.unsaid > 0)
        line += " (and " + std::to_string(ration.unsaid) + " more since the last such line)";
    Log::line(line);
    ration.last = now;
    ration.unsaid = 0;
}

} // namespace orvanta
