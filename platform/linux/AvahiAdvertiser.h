#pragma once

#include "platform/linux/Advertiser.h"

#include <set>
#include <utility>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiGLibPoll;
struct AvahiServiceBrowser;
struct AvahiTimeout;

namespace orvanta {

// The live advert, published through the Avahi daemon. Its client runs on GLib's default main
// context, which Qt's event loop dispatches, so every callback arrives on the main thread. Without
// a daemon it waits for one, and when the daemon restarts it publishes again by itself.
//
// A fresh advert waits until the network has dropped an earlier one of the same name: a host
// quit and started again at once (or one whose listener moved) would otherwise announce while
// browsers still hold the earlier record, which they then keep as it was, with its old port,
// seeing neither a removal nor a new service.
class AvahiAdvertiser : public Advertiser {
public:
    // A goodbye's record is dropped one second after it is heard; past this, a record of our name
    // is another computer's, and probing sorts out the names.
    static constexpr unsigned earlierAdvertWaitMs = 2000;

    AvahiAdvertiser();
    ~AvahiAdvertiser() override;
    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    void setService(std::optional<AdvertisedService> service) override;
    std::optional<std::string> unavailable() const override;

private:
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);

    void connect();
    void dropClient();
    void publish();
    void withdraw();
    void fail(int error);
    // Looks for an earlier record of our name in the daemon's cache, and publishes once none is
    // left (or at the wait's end).
    void waitForEarlierAdvert();
    void earlierAdvertGone();
    static void browserEvent(AvahiServiceBrowser* browser, int interface, int protocol, int event,
                             const char* name, void* self);

    AvahiGLibPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool running_ = false;
    bool failed_ = false;
    bool toldWaiting_ = false;
    // What the caller wants published, and what the entry group holds.
    std::optional<AdvertisedService> wanted_;
    std::optional<AdvertisedService> published_;
    // The service name; empty until the daemon tells the computer's name.
    std::string name_;
    // The wait for an earlier advert of the same name: the browser of the daemon's cache, the
    // interfaces and protocols it still lists that name on, and the wait's end.
    AvahiServiceBrowser* earlierBrowser_ = nullptr;
    AvahiTimeout* earlierTimer_ = nullptr;
    std::set<std::pair<int, int>> earlier_;
    bool cacheRead_ = false;
    bool waiting_ = false;
    // The wait is over: the next fresh advert goes up at once.
    bool clear_ = false;
};

} // namespace orvanta
