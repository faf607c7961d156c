/*
 * Keeps a tally per app of keys posted and input-method messages received, from X events the owner
 * passes in. The constructor finds the pixel-square windows already at the root, and note() picks
 * up later ones; both ask for their property changes. Those changes feed two records: the set of
 * messages put but not yet deleted, and each app's answered count, which posted() sets against the
 * keys sent. caughtUp() and unanswered() only read these records, so they are as fresh as the last
 * event handed to note().
 */
#include "platform/x11/X11InputMethods.h"

#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <string_view>
#include <vector>

namespace orvanta {
namespace {

// The windows the messages go on are a pixel square: Xlib's for its input-method clients, and
// those the input-method servers make for each client.
constexpr std::uint16_t messageWindowSide = 1;

// What Xlib names its messages to an input method, and what the servers' libraries (IMdkit,
// xcb-imdkit) name theirs to a client.
constexpr std::string_view clientMessages = "_client";
constexpr std::string_view serverMessages = "_server";

} // namespace

X11InputMethods::X11InputMethods(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root), idMask_(xcb_get_setup(connection)->resource_id_mask),
      servers_(internAtom(connection, "XIM_SERVERS")) {
    readServers();
    const auto tree =
        own(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return;
    const auto* children = xcb_query_tree_children(tree.get());
    // All requests go out before the first reply is read, so the server answers them together
    // instead of costing a round trip per window.
    std::vector<xcb_get_geometry_cookie_t> cookies;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        cookies.push_back(xcb_get_geometry(connection, children[i]));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const auto geometry = own(xcb_get_geometry_reply(connection, cookies[i], nullptr));
        // The reply is null for a window destroyed since the tree was read; it is skipped.
        if (geometry && geometry->width == messageWindowSide &&
            geometry->height == messageWindowSide)
            watch(children[i]);
    }
}

void X11InputMethods::watch(xcb_window_t window) {
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // A window gone meanwhile is an error event the owner drops.
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &events);
}

bool X11InputMethods::isMessage(xcb_atom_t atom, bool& toClient) {
    auto known = names_.find(atom);
    if (known == names_.end()) {
        // This blocks for a round trip, but once per atom: the result is kept, and a failed lookup
        // is kept as "not a message".
        const auto reply = own(
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
        std::pair<bool, bool> kind{false, false};
        if (reply) {
            const std::string_view name(
                xcb_get_atom_name_name(reply.get()),
                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
            kind = {name.starts_with(clientMessages) || name.starts_with(serverMessages),
                    name.starts_with(serverMessages)};
        }
        known = names_.emplace(atom, kind).first;
    }
    toClient = known->second.second;
    return known->second.first;
}

void X11InputMethods::note(const xcb_generic_event_t* event) {
    // The top bit only marks an event sent by another client, so it is masked off before
    // comparing.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
        const auto* made = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        if (made->parent == root_ && made->width == messageWindowSide &&
            made->height == messageWindowSide)
            watch(made->window);
        return;
    }
    if (type == XCB_DESTROY_NOTIFY) {
        // A reader gone reads nothing more; an app gone takes nothing back.
        const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        std::erase_if(waiting_, [&](const auto& one) { return one.first == gone->window; });
        // Only the loss of the message window itself forgets the app; its other windows may come
        // and go.
        if (const auto client = clients_.find(clientOf(gone->window));
            client != clients_.end() && client->second.window == gone->window)
            clients_.erase(client);
        return;
    }
    if (type != XCB_PROPERTY_NOTIFY)
        return;
    const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (changed->window == root_ && changed->atom == servers_) {
        readServers();
        return;
    }
    bool toClient = false;
    // The root is ruled out first, which spares a name lookup for its unrelated properties.
    if (changed->window == root_ || !isMessage(changed->atom, toClient))
        return;
    last_ = Clock::now();
    if (changed->state != XCB_PROPERTY_NEW_VALUE) {
        waiting_.erase({changed->window, changed->atom});
        return;
    }
    // A set, so a second put on an unread property stays one entry here, while the answered count
    // below still rises.
    waiting_.emplace(changed->window, changed->atom);
    if (!toClient)
        return;
    // One message more for the app whose small window it is: each put adds one, even one put
    // onto a message not read yet.
    const auto app = clientOf(changed->window);
    auto [client, fresh] = clients_.try_emplace(app);
    if (fresh) {
        // Keys posted into it before it was known to read through an input method come back too.
        client->second.window = changed->window;
        // Reads as zero when nothing was posted earlier; the entry it then creates is erased next.
        client->second.posted = postedElsewhere_[app];
        postedElsewhere_.erase(app);
    }
    ++client->second.answered;
}

void X11InputMethods::posted(xcb_window_t focus, Clock::duration rest) {
    const auto now = Clock::now();
    // Levelling comes before this key is counted, so after a rest it is the only one outstanding.
    // A time not yet set counts as rested.
    if ((!lastPosted_ || now >= *lastPosted_ + rest) && (!last_ || now >= *last_ + rest))
        level();
    lastPosted_ = now;
    if (focus == XCB_NONE || focus == root_)
        return;
    // Windows of one app share the id bits outside the mask: with a mask of 0x1fffff, 0x3a00007
    // gives 0x3a00000.
    const auto app = clientOf(focus);
    if (const auto client = clients_.find(app); client != clients_.end())
        ++client->second.posted;
    else
        ++postedElsewhere_[app];
}

void X11InputMethods::level() {
    // Messages still waiting are left alone, so caughtUp() can stay false after this.
    for (auto& [app, client] : clients_)
        client.answered = client.posted;
    postedElsewhere_.clear();
}

bool X11InputMethods::caughtUp() const {
    if (!waiting_.empty())
        return false;
    for (const auto& [app, client] : clients_)
        if (client.answered < client.posted)
            return false;
    return true;
}

std::optional<std::uint64_t> X11InputMethods::unanswered(xcb_window_t window) const {
    const auto client = clients_.find(clientOf(window));
    if (client == clients_.end())
        return std::nullopt;
    const auto& [posted, answered] = std::pair(client->second.posted, client->second.answered);
    // With 5 posted, 3 answered and one message unread on the app's window, the result is 3. More
    // answers than keys count as 0, avoiding unsigned wraparound.
    std::uint64_t open = posted > answered ? posted - answered : 0;
    for (const auto& [reader, atom] : waiting_)
        if (clientOf(reader) == client->first)
            ++open;
    return open;
}

void X11InputMethods::readServers() {
    if (servers_ == XCB_NONE)
        return;
    const auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, servers_, XCB_ATOM_ATOM, 0, 64),
        nullptr));
    // A failed read, or a property of another type, counts as no server running.
    running_ = reply && xcb_get_property_value_length(reply.get()) > 0;
}

} // namespace orvanta
