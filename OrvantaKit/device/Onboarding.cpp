/*
 * Decides which first-session tip to show, remembers the ones seen, and words the tips, the
 * welcome and the download address. `nextTip` picks the first unseen tip from the order that suits
 * the screen, and `note` marks a tip seen once the person has done what it teaches. Progress
 * changes only in memory: `encoded` gives the bytes to keep and `load` reads them back. The
 * welcome sentences are joined from fixed pieces around the device word, and the address from the
 * build is checked before use.
 */
#include "OrvantaKit/device/Onboarding.h"

#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <algorithm>
#include <cctype>

// The download page comes from the build (a CMake cache variable of the same name).
#ifndef ORVANTA_DOWNLOAD_URL
#error "ORVANTA_DOWNLOAD_URL must be defined by the build"
#endif

namespace orvanta {
namespace {

// Every text the person reads, in one place: the tips, then the welcome.
struct TipTexts {
    std::string_view title;
    // The controls tip depends on the app running on a Mac, the others on a trackpad-like
    // pointer: the text when that holds, and when it does not.
    std::string_view whenSo;
    std::string_view otherwise;
};

// Looked up by the tip's numeric value, so the entries must stay in the order of the enumerators,
// as must the words in `rawValue`. The last tip repeats its text because it reads the same with or
// without a trackpad.
constexpr std::array<TipTexts, 4> tipTexts = {{
    {"Your Controls", "The other Mac's apps, Spaces and Disconnect are all in this button.",
     "Keyboard, Touch or Trackpad, your Mac's apps and Disconnect are all in this button."},
    {"Click and Right-Click",
     "Slide a finger to move the pointer, and tap to click. To right-click, tap with two fingers.",
     "Tap to click. To right-click, touch and hold, or tap with two fingers."},
    {"Scroll and Zoom",
     "Drag with two fingers to scroll. Pinch to zoom in \u2014 Fit puts it back.",
     "Drag to scroll. Pinch to zoom in \u2014 Fit puts it back."},
    {"The Other Mac's Spaces",
     "Hold \u2325 and swipe two fingers sideways to move the other Mac to another Space. Up "
     "shows its Mission Control, down App Expos\u00e9.",
     "Hold \u2325 and swipe two fingers sideways to move the other Mac to another Space. Up "
     "shows its Mission Control, down App Expos\u00e9."},
}};

// The welcome sentences in pieces: each "Before" and "After" pair goes around the device word
// (the unlock word for `unlockBefore`), and the setup sentence ends in the shape the Mac's
// screen takes.
struct WelcomeTexts {
    std::string_view headlineOnMac = "Use another Mac from this one, at home or anywhere.";
    std::string_view headlineBefore = "Use your Mac from this ";
    std::string_view headlineAfter = ", at home or anywhere.";
    std::string_view setupBefore =
        "After a one-time setup with a screen, your Mac needs none: it gets a screen the shape "
        "of ";
    std::string_view shapeOnMac = "this Mac's display";
    std::string_view shapeBefore = "this ";
    std::string_view unlockBefore = ", stays awake, and unlocks with ";
    std::string_view unlockAfter = ".";
    std::string_view noUnlock = " and stays awake.";
    std::string_view pairing =
        "Each device pairs with your Mac once, and only after you allow it on the Mac.";
    std::string_view privacyOnMac = "Your screen, sound and typing go only between this Mac and "
                                    "the other one, encrypted from end to end.";
    std::string_view privacyBefore = "Your screen, sound and typing go only between this ";
    std::string_view privacyAfter = " and your Mac, encrypted from end to end.";
    std::string_view scanBefore = "When your Mac shows a code, scan it with this ";
    std::string_view scanAfter = ".";
};
constexpr WelcomeTexts welcome;

// The device word that words the sentences for a Mac.
constexpr std::string_view macWord = "Mac";

// A stored progress is small; more than this is not one.
constexpr std::size_t progressLimit = 4'096;

std::size_t index(FirstSessionTip tip) {
    return static_cast<std::size_t>(tip);
}

// Scrolling and zooming are taught by one tip, so doing either marks it seen.
FirstSessionTip tipFor(TipEvent event) {
    switch (event) {
    case TipEvent::openedControls:
        return FirstSessionTip::controls;
    case TipEvent::rightClicked:
        return FirstSessionTip::clicking;
    case TipEvent::scrolled:
    case TipEvent::zoomed:
        return FirstSessionTip::scrolling;
    case TipEvent::swipedSpace:
        return FirstSessionTip::spaces;
    }
    // Reached only by a value that is none of the cases above; the function still has to return
    // something.
    return FirstSessionTip::controls;
}

std::vector<FirstSessionTip> tipOrder(const TipScreen& screen) {
    using T = FirstSessionTip;
    // Tested before the touch flag, so a Mac gets this order whatever that flag says. The clicking
    // and scrolling tips are therefore offered only on a touch screen that is not a Mac's.
    if (screen.onMac)
        return {T::controls, T::spaces};
    if (screen.touchScreen)
        return {T::controls, T::clicking, T::scrolling};
    return {T::controls};
}

// scheme ":" followed by URL characters only; no spaces, quotes or controls.
bool isURL(std::string_view text) {
    const auto colon = text.find(':');
    // Rejects text with no colon, with nothing before it or with nothing after it: "page", ":page"
    // and "page:" all fail.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return false;
    if (!std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    const auto schemeCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    };
    if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     schemeCharacter))
        return false;
    // Checks characters only, not structure: a percent sign passes without hex digits after it.
    // The cast to unsigned char matters because `std::isalnum` is undefined for negative values,
    // which bytes outside ASCII have where char is signed.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
    });
}

} // namespace

namespace FirstSessionTips {

const std::array<FirstSessionTip, 4>& allCases() {
    static const std::array<FirstSessionTip, 4> all = {
        FirstSessionTip::controls, FirstSessionTip::clicking, FirstSessionTip::scrolling,
        FirstSessionTip::spaces};
    return all;
}

std::string_view rawValue(FirstSessionTip tip) {
    constexpr std::array<std::string_view, 4> raw = {"controls", "clicking", "scrolling", "spaces"};
    return raw[index(tip)];
}

std::optional<FirstSessionTip> fromRaw(std::string_view raw) {
    for (FirstSessionTip tip : allCases())
        if (rawValue(tip) == raw)
            return tip;
    return std::nullopt;
}

std::string_view title(FirstSessionTip tip) {
    return tipTexts[index(tip)].title;
}

std::string_view text(FirstSessionTip tip, bool trackpad, bool onMac) {
    const TipTexts& texts = tipTexts[index(tip)];
    const bool first = tip == FirstSessionTip::controls ? onMac : trackpad;
    return first ? texts.whenSo : texts.otherwise;
}

} // namespace FirstSessionTips

// All or nothing: absent bytes, unreadable JSON, a missing field or one unknown tip word each give
// fresh progress. A record with `welcomeFinished` true and an unknown tip therefore loses both,
// and the welcome counts as unfinished again. No exception leaves this function.
OnboardingProgress OnboardingProgress::load(const std::optional<Bytes>& data) {
    if (!data)
        return {};
    try {
        const json::Json object = WireCodec::readJson(*data, progressLimit);
        OnboardingProgress out;
        out.welcomeFinished = json::requiredBool(object, "welcomeFinished");
        for (const auto& raw : json::stringList(json::requiredArray(object, "tipsSeen"))) {
            const auto tip = FirstSessionTips::fromRaw(raw);
            // Tip words are stored data, so changing a string in `rawValue` makes earlier records
            // that hold it unreadable here.
            if (!tip)
                return {};
            out.tipsSeen.insert(*tip);
        }
        return out;
    } catch (...) {
        return {};
    }
}

std::optional<Bytes> OnboardingProgress::encoded() const {
    json::Json seen = json::Json::array();
    for (FirstSessionTip tip : tipsSeen)
        seen.push_back(std::string(FirstSessionTips::rawValue(tip)));
    const Bytes out =
        WireCodec::writeJson(json::Json{{"welcomeFinished", welcomeFinished}, {"tipsSeen", seen}});
    // An object with two keys cannot come out as the empty one, so that result is taken as a
    // failed encoding and none is returned in place of bytes that `load` would reject.
    if (out == WireCodec::emptyObject)
        return std::nullopt;
    return out;
}

std::optional<FirstSessionTip> OnboardingProgress::nextTip(const TipScreen& screen) const {
    // A tip needs a picture that has been up for at least the minimum time, with nothing lying
    // over it; exactly the minimum is enough.
    if (!screen.pictureFor || *screen.pictureFor < TipScreen::minimumPicture ||
        !screen.over.empty())
        return std::nullopt;
    // Asking does not mark the tip seen, so the same one comes back until `markSeen` or `note`
    // records it. On a touch screen with only the controls tip seen, the answer is the clicking
    // tip.
    for (FirstSessionTip tip : tipOrder(screen))
        if (!tipsSeen.contains(tip))
            return tip;
    return std::nullopt;
}

bool OnboardingProgress::markSeen(FirstSessionTip tip) {
    return tipsSeen.insert(tip).second;
}

// Returns the tip only the first time it becomes seen: a scroll gives the scrolling tip, and a
// zoom after it gives none. The tip is marked even when it was never shown, so a person who
// already knows the gesture is not taught it later.
std::optional<FirstSessionTip> OnboardingProgress::note(TipEvent event) {
    const FirstSessionTip tip = tipFor(event);
    if (!markSeen(tip))
        return std::nullopt;
    return tip;
}

namespace WelcomeWords {

std::string headline(std::string_view device) {
    if (device == macWord)
        return std::string(welcome.headlineOnMac);
    return std::string(welcome.headlineBefore) + std::string(device) +
           std::string(welcome.headlineAfter);
}

// For "tablet" with "a passcode" the sentence ends "the shape of this tablet, stays awake, and
// unlocks with a passcode."; without an unlock word it ends "this tablet and stays awake." The
// pieces carry their own spaces and commas, so edit them together.
std::string setup(std::string_view device, std::optional<std::string_view> unlock) {
    std::string out(welcome.setupBefore);
    if (device == macWord)
        out += welcome.shapeOnMac;
    else
        out += std::string(welcome.shapeBefore) + std::string(device);
    if (unlock)
        return out + std::string(welcome.unlockBefore) + std::string(*unlock) +
               std::string(welcome.unlockAfter);
    return out + std::string(welcome.noUnlock);
}

std::string pairing() {
    return std::string(welcome.pairing);
}

std::string privacy(std::string_view device) {
    if (device == macWord)
        return std::string(welcome.privacyOnMac);
    return std::string(welcome.privacyBefore) + std::string(device) +
           std::string(welcome.privacyAfter);
}

// Has no separate wording for a Mac: the device word "Mac" simply gives "scan it with this Mac."
std::string scan(std::string_view device) {
    return std::string(welcome.scanBefore) + std::string(device) + std::string(welcome.scanAfter);
}

} // namespace WelcomeWords

namespace Website {

// The fallback is itself a well-formed URL, so callers get one whatever the build supplied.
std::string download(std::string_view configured) {
    if (!isURL(configured))
        return "file:///";
    return std::string(configured);
}

std::string downloadText(std::string_view configured) {
    const std::string address = download(configured);
    std::string_view rest = address;
    // `download` returns text with a colon in every case, so this cuts the scheme and its colon.
    // The fallback shrinks from "///" to "/" and then to an empty string, leaving no text to show.
    rest.remove_prefix(rest.find(':') + 1);
    if (rest.starts_with("//"))
        rest.remove_prefix(2);
    if (rest.ends_with("/"))
        rest.remove_suffix(1);
    // Copies the text out, because `rest` only views `address`, which ends with this function.
    return std::string(rest);
}

// The build check above proves only that the macro is defined; its value is checked here, at run
// time, by the overload that takes the text.
std::string download() {
    return download(ORVANTA_DOWNLOAD_URL);
}

std::string downloadText() {
    return downloadText(ORVANTA_DOWNLOAD_URL);
}

} // namespace Website

} // namespace orvanta
