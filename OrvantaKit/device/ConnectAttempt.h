#pragma once

#include <optional>
#include <string_view>
#include <variant>

namespace orvanta {

// The device side's rule for one attempt to reach a Mac and get its picture: it is told what
// happened and asked what to do next. Every moment is a reading of one clock in seconds, chosen
// by the caller. A value; any thread.
struct ConnectAttempt {
    enum class Path { wifi, room };
    enum class Event { iceConnected, iceFailed, channelOpened, macHolding, pictureShown };
    enum class Failure { noPath, noPicture };

    // Decide again at this moment, unless an event comes first.
    struct Wait {
        double until = 0;
        bool operator==(const Wait&) const = default;
    };
    struct GiveUp {
        Failure failure = Failure::noPath;
        bool operator==(const GiveUp&) const = default;
    };
    struct RetryFresh {
        bool operator==(const RetryFresh&) const = default;
    };
    struct ThroughRoom {
        bool operator==(const ThroughRoom&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    using Decision = std::variant<Wait, GiveUp, RetryFresh, ThroughRoom, Done>;

    // How long the picture may take once the route or the channel is up.
    static constexpr double pictureWait = 15;
    // Declared beside the picture wait for the device app; no rule here uses it.
    static constexpr double spareWait = 12;

    Path path = Path::wifi;
    bool isRetry = false;
    // When the Mac answered; the path's timers run from here.
    double answeredAt = 0;
    bool iceConnected = false;
    bool channelOpen = false;
    bool failedBeforeConnecting = false;
    // Since when the picture is awaited.
    std::optional<double> pictureClock;
    // The picture wait was restarted once because the Mac held its picture.
    bool reArmed = false;
    bool shown = false;

    ConnectAttempt(Path path, bool isRetry, double answeredAt)
        : path(path), isRetry(isRetry), answeredAt(answeredAt) {}

    void note(Event event, double now);
    Decision decide(double now) const;
    bool connected() const { return iceConnected && channelOpen; }

    bool operator==(const ConnectAttempt&) const = default;
};

// The waits around a connection attempt, in seconds.
namespace ConnectionDeadline {

// How long the Mac's answer may take through the rendezvous room and on the local network.
inline constexpr double answerThroughRoom = 20;
inline constexpr double answerOnNetwork = 10;
// How long the route may take to form: longer when it runs through a relay.
inline constexpr double relayedRoute = 8;
inline constexpr double directRoute = 3;

double answerWait(ConnectAttempt::Path path);
// The relayed wait when the flag is set or either end's candidate type is "relay", the direct one
// otherwise and whenever the first type is unknown.
double routeWait(bool flag, std::optional<std::string_view> firstType, std::string_view secondType);

} // namespace ConnectionDeadline

} // namespace orvanta
