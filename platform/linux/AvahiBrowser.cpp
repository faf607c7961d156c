#include "platform/linux/AvahiBrowser.h"

#include "OrvantaKit/support/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-glib/glib-watch.h>

#include <glib.h>

#include <exception>
#include <set>
#include <tuple>

namespace orvanta {

struct AvahiBrowser::Core {
    // One service as the daemon tells it: the same name may come over several interfaces.
    using Found = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;

    std::string type;
    // None once the browser is gone: the objects below only wait to be freed.
    AvahiBrowser* owner = nullptr;
    AvahiGLibPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::set<Found> found;
    // Inside one of Avahi's callbacks, which must not free the objects it is called for.
    int depth = 0;

    ~Core() { release(); }

    // Marks the time inside a callback.
    struct Inside {
        explicit Inside(Core& core) : core(core) { ++core.depth; }
        ~Inside() { --core.depth; }
        Core& core;
    };

    void release() {
        // Freeing the client frees its browser too.
        if (client != nullptr)
            avahi_client_free(client);
        client = nullptr;
        browser = nullptr;
        if (poll != nullptr)
            avahi_glib_poll_free(poll);
        poll = nullptr;
    }

    void report(ServiceBrowser::State state) {
        if (owner == nullptr)
            return;
        call(owner->onStateChanged, state);
    }
    void reportResults() {
        if (owner == nullptr)
            return;
        call(owner->onResultsChanged, found.size());
    }

    // Callbacks arrive from C; nothing may unwind through it. The handler is a copy: it may
    // destroy the browser, and the handler with it.
    template <class Handler, class Value> static void call(Handler handler, Value value) {
        if (!handler)
            return;
        try {
            handler(value);
        } catch (const std::exception& error) {
            Log::line(std::string("host: service browser handler failed (") + error.what() + ")");
        } catch (...) {
            Log::line("host: service browser handler failed");
        }
    }

    void browse() {
        if (browser != nullptr || client == nullptr)
            return;
        browser = avahi_service_browser_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
            static_cast<AvahiLookupFlags>(0),
            [](AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char*, const char* domain,
               AvahiLookupResultFlags, void* context) {
                auto& core = *static_cast<Core*>(context);
                const Inside inside(core);
                core.browserEvent(interface, protocol, event, name, domain);
            },
            this);
        if (browser == nullptr) {
            report(State::failed);
            return;
        }
        report(State::ready);
    }

    void browserEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char* domain) {
        const Found one{interface, protocol, name != nullptr ? name : "",
                        domain != nullptr ? domain : ""};
        switch (event) {
        case AVAHI_BROWSER_NEW:
            if (found.insert(one).second)
                reportResults();
            return;
        case AVAHI_BROWSER_REMOVE:
            if (found.erase(one) != 0)
                reportResults();
            return;
        case AVAHI_BROWSER_FAILURE:
            report(State::failed);
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    void clientChanged(AvahiClient* changed, AvahiClientState state) {
        // The first call comes from inside avahi_client_new, before `client` is set.
        client = changed;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            browse();
            return;
        case AVAHI_CLIENT_FAILURE:
            report(State::failed);
            return;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_CONNECTING:
            return;
        }
    }
};

AvahiBrowser::AvahiBrowser(std::string type) : core_(std::make_shared<Core>()) {
    core_->type = std::move(type);
    core_->owner = this;
}

AvahiBrowser::~AvahiBrowser() {
    core_->owner = nullptr;
    if (core_->depth == 0)
        return;
    // Destroyed from one of its own handlers: Avahi is still inside the objects, which go once
    // the callback has returned, at the main loop's next idle turn.
    g_idle_add(
        [](gpointer kept) -> gboolean {
            delete static_cast<std::shared_ptr<Core>*>(kept);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Core>(core_));
}

void AvahiBrowser::start() {
    if (core_->poll != nullptr)
        return;
    core_->poll = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
    int error = 0;
    // Without the daemon the client waits for it instead of failing.
    AvahiClient* client = avahi_client_new(
        avahi_glib_poll_get(core_->poll), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* changed, AvahiClientState state, void* context) {
            auto& core = *static_cast<Core*>(context);
            const Core::Inside inside(core);
            core.clientChanged(changed, state);
        },
        core_.get(), &error);
    if (client == nullptr) {
        Log::line(std::string("host: the Avahi client couldn't start (") + avahi_strerror(error) +
                  ")");
        core_->report(State::failed);
        return;
    }
    core_->client = client;
}

} // namespace orvanta
