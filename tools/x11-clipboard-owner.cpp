// An X client that takes the CLIPBOARD selection and answers those who ask for it the way the
// tests of the host's clipboard need: late, in huge pieces, with a piece missing, with a list of
// targets no application offers, or with the wrong type. It says on stdout, a line each, what
// happens to it, so a test can check what the host asked for and how much it took. Lines out:
//   owner                  it holds the selection
//   lost                   another client took the selection
//   asked <target>         a request came for this target
//   answered <target>      its answer was given (for data, its first piece)
//   sent <bytes> <target>  a transfer in pieces ended with its last piece
//   stopped <bytes> <target>  the reader went away before the last piece
//   error <code>           the server refused one of its requests (as when it wrote to a reader's
//                          window that is gone, which Xlib's programs die of)
// Usage: x11-clipboard-owner [--offer TARGET]... [--text T] [--size BYTES] [--announce BYTES]
//                            [--reply-type TYPE:FORMAT] [--targets-count N]
//                            [--answer-targets-when-lost] [--late MS] [--drop-piece N]
//   --offer          a target offered besides TARGETS (any number of them)
//   --text           what each offered target answers ("copied by x11-clipboard-owner")
//   --size           each offered target answers this many bytes instead, in pieces (INCR) when
//                    larger than one piece
//   --announce       the size a transfer in pieces announces (the least it will send), when
//                    not the size itself
//   --reply-type     the property type and format the data answers carry, in place of the target
//                    and 8 (e.g. INTEGER:32)
//   --targets-count  TARGETS lists this many atoms: its own, then ones no client interned
//   --answer-targets-when-lost  each TARGETS request waits for an answer until another client takes
//                    the selection, as an application that was busy would answer
//   --late           each answer to a data request, and each piece, comes this many milliseconds
//                    after it could
//   --drop-piece     the Nth piece of a transfer (from 1) is deleted before any reader can take
//                    it: written, deleted and followed by the next under one grab of the server

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// One piece of a transfer in pieces; toolkits use pieces of this order.
constexpr std::size_t piece = 64 * 1024;
// Where the atoms nobody interned start: far above those a fresh server hands out.
constexpr std::uint32_t unknownAtoms = 0x00E00000;

struct Options {
    std::vector<std::string> offers;
    std::string text = "copied by x11-clipboard-owner";
    std::optional<std::size_t> size;
    std::optional<std::size_t> announce;
    std::optional<std::string> replyType;
    std::uint8_t replyFormat = 8;
    std::size_t targetsCount = 0;
    bool answerWhenLost = false;
    std::chrono::milliseconds late{0};
    std::size_t dropPiece = 0;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--answer-targets-when-lost") {
            options.answerWhenLost = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (flag == "--offer")
            options.offers.push_back(value);
        else if (flag == "--text")
            options.text = value;
        else if (flag == "--size")
            options.size = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--announce")
            options.announce = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--targets-count")
            options.targetsCount = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--late")
            options.late = std::chrono::milliseconds(std::strtoll(value.c_str(), nullptr, 10));
        else if (flag == "--drop-piece")
            options.dropPiece = std::strtoull(value.c_str(), nullptr, 10);
        else if (flag == "--reply-type") {
            const auto colon = value.find(':');
            if (colon == std::string::npos)
                return false;
            options.replyType = value.substr(0, colon);
            options.replyFormat = static_cast<std::uint8_t>(std::atoi(value.c_str() + colon + 1));
        } else
            return false;
    }
    return true;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

struct Owner {
    // A transfer in pieces to one reader.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        std::string target;
        std::size_t sent = 0;
        std::size_t pieces = 0;
        // Notices of its own deletion of a piece, which are no cue for the next.
        int ownDeletions = 0;
    };
    // Something done once its time comes.
    struct Due {
        Clock::time_point at;
        std::function<void()> action;
    };

    Owner(xcb_connection_t* connection, Options chosen)
        : c(connection), options(std::move(chosen)) {}

    xcb_atom_t atom(const std::string& name) const {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    std::string nameOf(xcb_atom_t value) const {
        auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
        std::string name;
        if (reply != nullptr)
            name.assign(xcb_get_atom_name_name(reply),
                        static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        return name;
    }

    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) const {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(c);
    }

    void answerTargets(const xcb_selection_request_event_t& request) const {
        std::vector<xcb_atom_t> list{targets};
        for (const auto& offer : options.offers)
            list.push_back(atom(offer));
        for (std::uint32_t i = 0; list.size() < options.targetsCount; ++i)
            list.push_back(unknownAtoms + i);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()),
                            list.data());
        notify(request, request.property);
        say("answered TARGETS");
    }

    // The bytes of a piece starting at `at`, of `length` bytes.
    std::vector<std::uint8_t> bytes(std::size_t at, std::size_t length) const {
        std::vector<std::uint8_t> out(length);
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<std::uint8_t>('a' + (at + i) % 26);
        return out;
    }

    // Runs `action` now, or `--late` from now.
    void later(std::function<void()> action) {
        if (options.late.count() == 0)
            return action();
        due.push_back({Clock::now() + options.late, std::move(action)});
    }

    void answerData(const xcb_selection_request_event_t& request, const std::string& target) {
        const xcb_atom_t type = options.replyType ? atom(*options.replyType) : request.target;
        if (!options.size || *options.size <= piece) {
            std::vector<std::uint8_t> data =
                options.size ? bytes(0, *options.size)
                             : std::vector<std::uint8_t>(options.text.begin(), options.text.end());
            const std::size_t unit = options.replyFormat / 8;
            data.resize((data.size() + unit - 1) / unit * unit);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, type,
                                options.replyFormat, static_cast<std::uint32_t>(data.size() / unit),
                                data.data());
            notify(request, request.property);
            say("answered " + target);
            return;
        }
        // Told of the reader's taking of each piece, and of its window's end.
        const std::uint32_t events =
            XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
        const auto announced = static_cast<std::uint32_t>(options.announce.value_or(*options.size));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            atom("INCR"), 32, 1, &announced);
        notify(request, request.property);
        transfers.push_back({request.requestor, request.property, type, target});
        say("answered " + target);
    }

    void request(const xcb_selection_request_event_t& request) {
        const std::string target = nameOf(request.target);
        say("asked " + target);
        if (request.target == targets) {
            if (options.answerWhenLost)
                held.push_back(request);
            else
                answerTargets(request);
            return;
        }
        if (std::find(options.offers.begin(), options.offers.end(), target) ==
            options.offers.end()) {
            notify(request, XCB_ATOM_NONE);
            return;
        }
        later([this, request, target] { answerData(request, target); });
    }

    std::vector<Transfer>::iterator transferTo(xcb_window_t requestor, xcb_atom_t property) {
        return std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
    }

    void taken(xcb_window_t requestor, xcb_atom_t property) {
        const auto transfer = transferTo(requestor, property);
        if (transfer == transfers.end())
            return;
        if (transfer->ownDeletions > 0) {
            --transfer->ownDeletions;
            return;
        }
        later([this, requestor, property] { sendPiece(requestor, property); });
    }

    // Writes the transfer's next piece; false once it was the empty last one.
    bool writePiece(Transfer& transfer) {
        const std::size_t length = std::min(piece, *options.size - transfer.sent);
        const auto data = bytes(transfer.sent, length);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                            transfer.type, 8, static_cast<std::uint32_t>(length), data.data());
        transfer.sent += length;
        ++transfer.pieces;
        return length > 0;
    }

    void sendPiece(xcb_window_t requestor, xcb_atom_t property) {
        const auto transfer = transferTo(requestor, property);
        if (transfer == transfers.end())
            return;
        bool more = true;
        if (transfer->pieces + 1 == options.dropPiece) {
            // No reader's request comes between: the piece is gone before anyone could take it.
            xcb_grab_server(c);
            writePiece(*transfer);
            xcb_delete_property(c, requestor, property);
            ++transfer->ownDeletions;
            more = writePiece(*transfer);
            xcb_ungrab_server(c);
        } else {
            more = writePiece(*transfer);
        }
        xcb_flush(c);
        if (more)
            return;
        say("sent " + std::to_string(transfer->sent) + " " + transfer->target);
        transfers.erase(transfer);
    }

    void gone(xcb_window_t requestor) {
        std::erase_if(transfers, [&](const Transfer& t) {
            if (t.requestor != requestor)
                return false;
            say("stopped " + std::to_string(t.sent) + " " + t.target);
            return true;
        });
    }

    void lost() {
        say("lost");
        for (const auto& request : held)
            answerTargets(request);
        held.clear();
    }

    int run() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard = atom("CLIPBOARD");
        targets = atom("TARGETS");
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        std::free(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        say("owner");
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c))
                handle(event);
            if (xcb_connection_has_error(c) != 0)
                return 0;
            std::vector<Due> ready;
            for (auto at = due.begin(); at != due.end();) {
                if (at->at > Clock::now()) {
                    ++at;
                    continue;
                }
                ready.push_back(std::move(*at));
                at = due.erase(at);
            }
            for (auto& d : ready)
                d.action();
            xcb_flush(c);
            pollfd watched{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&watched, 1, waitMs());
        }
    }

    // Until the soonest action is due; for ever while none is.
    int waitMs() const {
        if (due.empty())
            return -1;
        const auto soonest =
            std::min_element(due.begin(), due.end(), [](const Due& a, const Due& b) {
                return a.at < b.at;
            })->at;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }

    void handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7F) {
        case XCB_SELECTION_REQUEST:
            request(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR:
            lost();
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->state == XCB_PROPERTY_DELETE)
                taken(notify->window, notify->atom);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            gone(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
            break;
        case 0:
            say("error " +
                std::to_string(reinterpret_cast<xcb_generic_error_t*>(event)->error_code));
            break;
        default:
            break;
        }
        std::free(event);
    }

    xcb_connection_t* c;
    Options options;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    std::vector<xcb_selection_request_event_t> held;
    std::vector<Transfer> transfers;
    std::vector<Due> due;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--offer TARGET]... [--text T] [--size BYTES] [--announce BYTES] "
                     "[--reply-type TYPE:FORMAT] [--targets-count N] "
                     "[--answer-targets-when-lost] [--late MS] [--drop-piece N]\n",
                     argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0)
        return 1;
    Owner owner(c, std::move(options));
    return owner.run();
}
