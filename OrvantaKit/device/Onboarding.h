#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The device app's welcome pages and first-session tips: their texts (the product's own, byte for
// byte), when a tip may show, what marks one learnt, and the record of what the person has done.
// Pure values and functions; any thread.

// The tips of the first sessions, in their order.
enum class FirstSessionTip { controls, clicking, scrolling, spaces };

namespace FirstSessionTips {
const std::array<FirstSessionTip, 4>& allCases();
// "controls", "clicking", "scrolling", "spaces".
std::string_view rawValue(FirstSessionTip tip);
std::optional<FirstSessionTip> fromRaw(std::string_view raw);
std::string_view title(FirstSessionTip tip);
// `trackpad`: the person drives a pointer like a trackpad; `onMac`: the app runs on a Mac.
std::string_view text(FirstSessionTip tip, bool trackpad, bool onMac);
} // namespace FirstSessionTips

// What can lie over the picture and hold a tip back.
enum class TipCover {
    reconnecting,
    macLockScreen,
    anotherDeviceAsking,
    appLock,
    passwordSheet,
    takeoverQuestion,
    windowsArriving,
    keyboard,
    menuOrSheet,
};

// What the person did; each marks one tip learnt.
enum class TipEvent { openedControls, rightClicked, scrolled, zoomed, swipedSpace };

// The screen as it is when a tip might show.
struct TipScreen {
    // A tip waits until the picture has shown this long, in seconds.
    static constexpr double minimumPicture = 1.0;

    std::optional<double> pictureFor;
    std::set<TipCover> over;
    bool touchScreen = false;
    bool onMac = false;

    bool operator==(const TipScreen&) const = default;
};

// What the person has done: kept as JSON under the settings key "onboarding". It only grows.
struct OnboardingProgress {
    static constexpr std::string_view settingsKey = "onboarding";

    bool welcomeFinished = false;
    std::set<FirstSessionTip> tipsSeen;

    // Nothing stored, or anything that is not exactly its JSON (an unknown tip among it), is the
    // new progress.
    static OnboardingProgress load(const std::optional<Bytes>& data);
    // {"welcomeFinished", "tipsSeen"}; none when it cannot be written.
    std::optional<Bytes> encoded() const;

    // The first tip of the device's order not seen yet, once the picture has shown a second and
    // nothing lies over it.
    std::optional<FirstSessionTip> nextTip(const TipScreen& screen) const;
    // Whether the tip was new.
    bool markSeen(FirstSessionTip tip);
    // The tip the event newly marks; none when it was marked already.
    std::optional<FirstSessionTip> note(TipEvent event);
    static bool needsWelcome(bool p, bool q) { return !p && !q; }

    bool operator==(const OnboardingProgress&) const = default;
};

// The welcome sentences, worded for the kind of device the app runs on ("Mac" on a Mac).
namespace WelcomeWords {
std::string headline(std::string_view device);
std::string setup(std::string_view device, std::optional<std::string_view> unlock);
std::string pairing();
std::string privacy(std::string_view device);
std::string scan(std::string_view device);
} // namespace WelcomeWords

// The product's download page, a setting of the build.
namespace Website {
// The configured address; "file:///" when it is no address.
std::string download();
// The address without its scheme and trailing slash.
std::string downloadText();
// The same two for a given address.
std::string download(std::string_view configured);
std::string downloadText(std::string_view configured);
} // namespace Website

} // namespace orvanta
