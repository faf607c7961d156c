/*
 * Keeps one service advertised through Avahi by steering what is published towards what the caller
 * last asked for. Setting a service, the client reaching its running state, a name collision and
 * the end of the wait all lead to publish(), which compares wanted_ with published_ and does the
 * next step. A fresh advert passes through publish() twice: the first pass withdraws and starts
 * the wait, the second, with clear_ set, adds and commits the entry. Failures are remembered in
 * failed_, and the next setService() starts over with a new client.
 */
#include "platform/linux/AvahiAdvertiser.h"

#include "OrvantaKit/support/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <avahi-glib/glib-watch.h>

#include <exception>

namespace orvanta {
namespace {

// Callbacks arrive from C; nothing may unwind through it.
template <class Function, class... Arguments>
void callSafely(const Function& function, const Arguments&... arguments) {
    if (!function)
        return;
    try {
        function(arguments...);
    } catch (const std::exception& error) {
        Log::line(std::string("host: advert handler failed (") + error.what() + ")");
    } catch (...) {
        Log::line("host: advert handler failed");
    }
}

// The caller owns the list and frees it. An empty map gives null, which is Avahi's empty list.
AvahiStringList* txtList(const std::map<std::string, std::string>& txt) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : txt)
        list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
    return list;
}

} // namespace

AvahiAdvertiser::AvahiAdvertiser() {
    poll_ = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
    connect();
}

AvahiAdvertiser::~AvahiAdvertiser() {
    // The handlers go first so that nothing during the teardown can call back into the owner; the
    // poll goes last because the client and the timer were made from it.
    onRegistered = nullptr;
    onFailed = nullptr;
    dropClient();
    if (poll_ != nullptr)
        avahi_glib_poll_free(poll_);
}

void AvahiAdvertiser::connect() {
    failed_ = false;
    int error = 0;
    // Without the daemon the client waits for it instead of failing; the advert follows when it
    // comes.
    AvahiClient* client = avahi_client_new(
        avahi_glib_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState state, void* self) {
            clientChanged(c, static_cast<int>(state), self);
        },
        this, &error);
    if (client == nullptr) {
        failed_ = true;
        Log::line(std::string("host: the Avahi client couldn't start (") + avahi_strerror(error) +
                  ")");
        return;
    }
    client_ = client;
}

// Returns to the state before connect(), apart from wanted_, name_ and toldWaiting_. Keeping the
// first two lets the next client put the same service up under the same name without the caller
// asking again.
void AvahiAdvertiser::dropClient() {
    if (earlierTimer_ != nullptr)
        avahi_glib_poll_get(poll_)->timeout_free(earlierTimer_);
    earlierTimer_ = nullptr;
    // Freeing the client frees its entry group and browser too.
    if (client_ != nullptr)
        avahi_client_free(client_);
    client_ = nullptr;
    group_ = nullptr;
    earlierBrowser_ = nullptr;
    earlier_.clear();
    waiting_ = false;
    clear_ = false;
    running_ = false;
    published_.reset();
}

void AvahiAdvertiser::setService(std::optional<AdvertisedService> service) {
    wanted_ = std::move(service);
    // After a failure a new request is also the retry. The service goes up from clientChanged()
    // once the new client runs, so there is nothing to publish here.
    if (failed_) {
        dropClient();
        connect();
        return;
    }
    // Until the daemon runs, the request just stays in wanted_, and a later one replaces it.
    if (running_)
        publish();
}

std::optional<std::string> AvahiAdvertiser::unavailable() const {
    if (failed_)
        return "the Avahi client couldn't start";
    // Told while the client waits to connect; cleared once the daemon runs.
    if (toldWaiting_ && !running_)
        return "no Avahi daemon is running — the advert follows once it starts";
    return std::nullopt;
}

void AvahiAdvertiser::clientChanged(AvahiClient* client, int state, void* context) {
    auto* self = static_cast<AvahiAdvertiser*>(context);
    // The first call comes from inside avahi_client_new, before client_ is set.
    self->client_ = client;
    switch (static_cast<AvahiClientState>(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        self->running_ = true;
        self->toldWaiting_ = false;
        // Asked for just once: a name changed by a collision is kept across reconnects instead of
        // falling back to the host name and colliding again.
        if (self->name_.empty()) {
            // Null when the daemon went away between reporting itself running and this question.
            const char* hostName = avahi_client_get_host_name(client);
            if (hostName == nullptr) {
                self->fail(avahi_client_errno(client));
                return;
            }
            self->name_ = hostName;
        }
        self->publish();
        return;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming the host; the advert goes up again once it runs.
        self->running_ = false;
        // Clears published_ as well, so the publish() on the next running state sees a difference
        // and puts the service up again.
        self->withdraw();
        return;
    case AVAHI_CLIENT_CONNECTING:
        if (!self->toldWaiting_)
            Log::line("host: no Avahi daemon yet — the advert waits for it");
        self->toldWaiting_ = true;
        return;
    case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            Log::line("host: the Avahi daemon went away — the advert returns with it");
            // This frees the very client whose callback is running, so neither it nor anything
            // made from it may be used afterwards.
            self->dropClient();
            self->connect();
            return;
        }
        self->fail(avahi_client_errno(client));
        return;
    }
}

void AvahiAdvertiser::groupChanged(AvahiEntryGroup* group, int state, void* context) {
    auto* self = static_cast<AvahiAdvertiser*>(context);
    // Ignores a group that is not the current one, such as a state told before
    // avahi_entry_group_new has returned and group_ is set.
    if (group != self->group_)
        return;
    switch (static_cast<AvahiEntryGroupState>(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        callSafely(self->onRegistered, self->name_);
        return;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        char* other = avahi_alternative_service_name(self->name_.c_str());
        Log::line("host: the name " + self->name_ + " is taken on this network — advertising as " +
                  other);
        self->name_ = other;
        avahi_free(other);
        // Without this, published_ would still equal wanted_ and publish() would return without
        // advertising the new name.
        self->published_.reset();
        self->publish();
        return;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->fail(avahi_client_errno(avahi_entry_group_get_client(group)));
        return;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        return;
    }
}

// Empties the group but keeps it for the next advert, so publish() need not create another.
void AvahiAdvertiser::withdraw() {
    if (group_ != nullptr)
        avahi_entry_group_reset(group_);
    published_.reset();
}

void AvahiAdvertiser::publish() {
    if (!running_ || client_ == nullptr)
        return;
    if (!wanted_) {
        withdraw();
        return;
    }
    // During a wait nothing is done here, because earlierAdvertGone() calls publish() again and
    // that uses whatever wanted_ holds by then.
    if (published_ == wanted_ || waiting_)
        return;
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(
            client_,
            [](AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
                groupChanged(g, static_cast<int>(state), self);
            },
            this);
        if (group_ == nullptr) {
            fail(avahi_client_errno(client_));
            return;
        }
    }
    // The list is ours, so each path below frees it exactly once, before any return.
    AvahiStringList* txt = txtList(wanted_->txt);
    // Only the TXT changed: update the record in place so browsers see the new values without
    // the service going away.
    if (published_ && published_->type == wanted_->type && published_->port == wanted_->port) {
        const int error = avahi_entry_group_update_service_txt_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            wanted_->type.c_str(), nullptr, txt);
        avahi_string_list_free(txt);
        if (error < 0) {
            fail(error);
            return;
        }
        published_ = wanted_;
        return;
    }
    // A fresh advert, or one with a new type or port, first takes down what is up and waits.
    // Moving from port 5000 to 5001, for example, withdraws the old entry here, and the new one is
    // added when publish() runs again after the wait.
    if (!clear_) {
        avahi_string_list_free(txt);
        withdraw();
        waitForEarlierAdvert();
        return;
    }
    // One wait allows one fresh advert; the next change of type or port has to wait again.
    clear_ = false;
    avahi_entry_group_reset(group_);
    int error = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
        wanted_->type.c_str(), nullptr, nullptr, wanted_->port, txt);
    avahi_string_list_free(txt);
    // The name is already taken locally, so the next one is tried, "desk" becoming "desk #2". With
    // clear_ now false, the nested call starts a wait for the new name instead of adding it at
    // once.
    if (error == AVAHI_ERR_COLLISION) {
        char* other = avahi_alternative_service_name(name_.c_str());
        name_ = other;
        avahi_free(other);
        publish();
        return;
    }
    if (error >= 0)
        error = avahi_entry_group_commit(group_);
    if (error < 0) {
        fail(error);
        return;
    }
    // Means handed to the daemon, not yet announced: onRegistered follows when the group reports
    // itself established, and a collision can still undo this.
    published_ = wanted_;
}

// Expects a running client and a set wanted_, as publish() has checked. It ends through the timer
// in every case, either at its full time or when browserEvent() brings it forward.
void AvahiAdvertiser::waitForEarlierAdvert() {
    waiting_ = true;
    cacheRead_ = false;
    earlier_.clear();
    earlierBrowser_ = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, wanted_->type.c_str(), nullptr,
        AvahiLookupFlags(0),
        [](AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
           AvahiBrowserEvent event, const char* name, const char*, const char*,
           AvahiLookupResultFlags, void* self) {
            browserEvent(browser, interface, protocol, static_cast<int>(event), name, self);
        },
        this);
    const AvahiPoll* api = avahi_glib_poll_get(poll_);
    timeval end{};
    // If the browser couldn't be made, the wait is zero and the advert goes up on the loop's next
    // turn.
    avahi_elapse_time(&end, earlierBrowser_ != nullptr ? earlierAdvertWaitMs : 0, 0);
    // Its end also frees the browser, which may not be freed inside its own callback.
    const auto ended = [](AvahiTimeout*, void* self) {
        static_cast<AvahiAdvertiser*>(self)->earlierAdvertGone();
    };
    if (earlierTimer_ == nullptr)
        earlierTimer_ = api->timeout_new(api, &end, ended, this);
    else
        api->timeout_update(earlierTimer_, &end);
}

void AvahiAdvertiser::browserEvent(AvahiServiceBrowser* browser, int interface, int protocol,
                                   int event, const char* name, void* context) {
    auto* self = static_cast<AvahiAdvertiser*>(context);
    if (browser != self->earlierBrowser_)
        return;
    // The same name can be listed several times, once for each interface and protocol. Seen over
    // IPv4 and IPv6 on one interface it makes two entries, and both must be removed before the
    // name counts as gone.
    const std::pair<int, int> where{interface, protocol};
    // Events that concern no single service, such as the end of the cache, carry a null name.
    const bool ours = name != nullptr && self->name_ == name;
    switch (static_cast<AvahiBrowserEvent>(event)) {
    case AVAHI_BROWSER_NEW:
        if (ours)
            self->earlier_.insert(where);
        break;
    case AVAHI_BROWSER_REMOVE:
        if (ours)
            self->earlier_.erase(where);
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        self->cacheRead_ = true;
        if (!self->earlier_.empty())
            Log::line("host: an earlier advert of " + self->name_ +
                      " is still known on this network — advertising once it is gone");
        break;
    case AVAHI_BROWSER_FAILURE:
        // With no browser left to report removals, the wait is treated as finished rather than run
        // to its end.
        self->cacheRead_ = true;
        self->earlier_.clear();
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
    // An empty set proves nothing until the cache has been read through, since the earlier record
    // may simply not have been listed yet.
    if (!self->cacheRead_ || !self->earlier_.empty())
        return;
    // Ended from the loop, outside this callback.
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    avahi_glib_poll_get(self->poll_)->timeout_update(self->earlierTimer_, &now);
}

void AvahiAdvertiser::earlierAdvertGone() {
    // A null time switches the timer off without freeing it, so the next wait can reuse it.
    avahi_glib_poll_get(poll_)->timeout_update(earlierTimer_, nullptr);
    if (earlierBrowser_ != nullptr)
        avahi_service_browser_free(earlierBrowser_);
    earlierBrowser_ = nullptr;
    if (!earlier_.empty())
        Log::line("host: the earlier advert of " + name_ + " is still known — advertising anyway");
    earlier_.clear();
    waiting_ = false;
    // Must be set before publish(), which would otherwise start another wait. If the daemon has
    // stopped running meanwhile, publish() returns early and the flag stays set for the next fresh
    // advert.
    clear_ = true;
    publish();
}

// Leaves the client in place, as this can run inside its callbacks; setService() replaces it
// later. State is updated before the handler is called, so a handler that asks unavailable()
// already gets the failure.
void AvahiAdvertiser::fail(int error) {
    failed_ = true;
    published_.reset();
    callSafely(onFailed, std::string(avahi_strerror(error)));
}

} // namespace orvanta
