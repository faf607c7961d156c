#pragma once

#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "tools/testdevice/SignalingDevice.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// A browser as the device: headless Chromium answers the host's offer with its own
// RTCPeerConnection and sends on the host's channels on its own timing, with its own SCTP; the
// signaling half (hello, signed answer, candidates) is the test device's. Chromium is driven on
// loopback through its DevTools protocol, and finds what a device on the host's own WebRTC stack
// cannot: a browser's timing, its message-size limit, its SCTP. Run it inside the private network
// namespace only. Main thread, under a QCoreApplication.
class BrowserDevice {
public:
    // The device's pings: how many went, how many pongs came back, and whether each pong came once
    // and in the order of its ping; the longest a pong took, in seconds.
    struct Pings {
        std::int64_t sent = 0;
        std::int64_t answered = 0;
        bool inOrder = true;
        double longestWait = 0;
    };

    explicit BrowserDevice(std::string name, std::shared_ptr<const IdentityKey> identity = {});
    ~BrowserDevice();
    BrowserDevice(const BrowserDevice&) = delete;
    BrowserDevice& operator=(const BrowserDevice&) = delete;

    // Whether this machine has the browser.
    static bool available();

    SignalingDevice& signaling() { return signaling_; }

    // Starts the browser and opens the page that plays the device; whether it answers within
    // `seconds`.
    bool start(double seconds = 20);
    // Reads the host's signed offer and device list, has the browser answer, and sends the answer
    // signed with the screen the host's challenge asks for; whether all of it went.
    bool answerOffer(const P256::PublicKey& macKey, const ClientScreen& screen);
    // Trades candidates until `done` holds or `seconds` (a quiet machine's) pass.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 10);
    // The host's channels the browser holds open.
    std::vector<std::string> openLabels();

    // Sends `messages` on "frames" one after another, `spacing` seconds apart, on the browser's
    // own timers; answers once the last went.
    bool sendSpaced(const std::vector<ChannelMessage>& messages, double spacing);
    // Pings the host on "frames" every `fromSeconds` to `toSeconds` (at random) until stopped.
    bool startPinging(double fromSeconds, double toSeconds);
    bool stopPinging();
    std::optional<Pings> pings();

    // Runs `expression` in the page (a promise is awaited); its value, or none when it threw or
    // no answer came within `seconds`.
    std::optional<nlohmann::json> evaluate(const std::string& expression, double seconds = 10);

private:
    std::optional<nlohmann::json> command(const std::string& method, nlohmann::json params,
                                          bool onPage, double seconds);
    void tradeCandidates();

    SignalingDevice signaling_;
    QTemporaryDir profile_;
    std::unique_ptr<QProcess> browser_;
    std::unique_ptr<QWebSocket> devTools_;
    std::string session_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, nlohmann::json> replies_;
    std::optional<std::string> offer_;
};

} // namespace orvanta::testdevice
