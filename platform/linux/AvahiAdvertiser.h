#pragma once

#include "platform/linux/Advertiser.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiGLibPoll;

namespace orvanta {

// The live advert, published through the Avahi daemon. Its client runs on GLib's default main
// context, which Qt's event loop dispatches, so every callback arrives on the main thread. Without
// a daemon it waits for one, and when the daemon restarts it publishes again by itself.
class AvahiAdvertiser : public Advertiser {
public:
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
};

} // namespace orvanta
