// The simulated desktop's displays and its display server's virtual displays.

#include "platform/sim/SimDesktop.h"

#include <algorithm>

namespace orvanta {

// Takes no lock, so the caller must hold mutex_. The pointer leads into state_.displays and is
// good only until a display is added or removed there.
SimDisplay* SimDesktop::findDisplay(DisplayID id) {
    for (auto& display : state_.displays)
        if (display.id == id)
            return &display;
    return nullptr;
}

// Shares the search above by casting constness away; the pointer is const again on return, so
// callers can't write through it.
const SimDisplay* SimDesktop::findDisplay(DisplayID id) const {
    return const_cast<SimDesktop*>(this)->findDisplay(id);
}

DisplayID SimDesktop::mainDisplay() const {
    std::lock_guard lock(mutex_);
    return mainLocked();
}

// Two passes in list order, under the caller's lock. 0 means that no display is online, which is
// why a scene may not use 0 as a display's number.
DisplayID SimDesktop::mainLocked() const {
    // The main display is the one marked so while it is online; without it, the first online
    // one takes its place, as the system moves the menu bar.
    for (const auto& display : state_.displays)
        if (display.main && display.online)
            return display.id;
    for (const auto& display : state_.displays)
        if (display.online)
            return display.id;
    return 0;
}

// Main is worked out afresh and not copied from display.main: a display marked main but offline is
// told as not main, and the one standing in for it as main. Needs the caller's lock, as mainLocked
// reads the whole list.
DisplayFacts SimDesktop::factsOf(const SimDisplay& display) const {
    return DisplayFacts{display.id,          display.bounds,   display.pixelWidth,
                        display.pixelHeight, display.vendor,   display.id == mainLocked(),
                        display.asleep,      display.mirrored, display.hasMode,
                        display.builtIn};
}

// Only the online flag counts, so sleeping and mirrored displays are listed too. The optional is
// always filled here.
std::optional<std::vector<DisplayID>> SimDesktop::onlineDisplays() const {
    std::lock_guard lock(mutex_);
    std::vector<DisplayID> online;
    for (const auto& display : state_.displays)
        if (display.online)
            online.push_back(display.id);
    return online;
}

// Answers for offline displays as well, so a virtual display can be looked up between being made
// and coming online.
std::optional<DisplayFacts> SimDesktop::display(DisplayID id) const {
    std::lock_guard lock(mutex_);
    const auto* display = findDisplay(id);
    if (display == nullptr)
        return std::nullopt;
    return factsOf(*display);
}

std::vector<SimDisplay> SimDesktop::displays() const {
    std::lock_guard lock(mutex_);
    return state_.displays;
}

void SimDesktop::putDisplay(SimDisplay display) {
    std::lock_guard lock(mutex_);
    // Keeps the numbers given to virtual displays above every number put here: after display 7 is
    // put, the next virtual one gets 8 or more.
    nextVirtual_ = std::max(nextVirtual_, display.id + 1);
    if (auto* existing = findDisplay(display.id)) {
        *existing = std::move(display);
        return;
    }
    state_.displays.push_back(std::move(display));
}

void SimDesktop::setOnline(DisplayID id, bool online) {
    std::lock_guard lock(mutex_);
    if (auto* display = findDisplay(id))
        display->online = online;
    // Comes after the flag is cleared, so windowsLeave already finds the display offline.
    if (!online)
        windowsLeave(id);
}

void SimDesktop::setAsleep(DisplayID id, bool asleep) {
    std::lock_guard lock(mutex_);
    if (auto* display = findDisplay(id))
        display->asleep = asleep;
}

void SimDesktop::setMirrored(DisplayID id, bool mirrored) {
    std::lock_guard lock(mutex_);
    if (auto* display = findDisplay(id))
        display->mirrored = mirrored;
}

void SimDesktop::scriptVirtualDisplays(SimVirtualScript script) {
    std::lock_guard lock(mutex_);
    state_.virtualDisplays = script;
}

// In the order they were made. A released display leaves virtualOrder_ at once, so it's missing
// here even while it is still online.
std::vector<SimDisplay> SimDesktop::virtualDisplays() const {
    std::lock_guard lock(mutex_);
    std::vector<SimDisplay> made;
    for (const DisplayID id : virtualOrder_)
        if (const auto* display = findDisplay(id))
            made.push_back(*display);
    return made;
}

bool SimDesktop::virtualDisplaysPresent() const {
    std::lock_guard lock(mutex_);
    return state_.virtualDisplays.present;
}

VirtualDisplaySupport SimDesktop::virtualDisplaySupport() const {
    std::lock_guard lock(mutex_);
    const auto& script = state_.virtualDisplays;
    return VirtualDisplaySupport{script.present, !script.lacksMake, !script.lacksSettings};
}

// Makes the display in stages: here it joins the list offline, with no mode and no size. The
// script's onlineAfter brings it online, and applyVirtualSettings gives it a mode, each on its own
// delay, so either may come first.
std::optional<DisplayID>
SimDesktop::makeVirtualDisplay(const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(mutex_);
    const auto& script = state_.virtualDisplays;
    // Tested before anything else, so a script that raises does so even when it also says that
    // virtual displays are absent.
    if (script.raises)
        throw DisplayServerException(script.raises->first, script.raises->second);
    if (!script.present || script.lacksMake || script.refuseMake)
        return std::nullopt;
    SimDisplay display;
    display.id = nextVirtual_++;
    // A new display joins the arrangement at the right of the others.
    double right = 0;
    // Offline displays count too. With one display from 0 to 1920 and another from 1920 to 3200,
    // the new one starts at x 3200; if all lie left of the origin it starts at 0.
    for (const auto& other : state_.displays)
        right = std::max(right, other.bounds.maxX());
    display.bounds = Rect{{right, 0}, {0, 0}};
    display.vendor = descriptor.vendorID;
    display.online = false;
    display.hasMode = false;
    display.mirrored = script.mirrorNew;
    display.descriptor = descriptor;
    // Every display comes with a Space of its own.
    display.spaces = {freshSpaceLocked()};
    display.currentSpace = display.spaces.front();
    state_.displays.push_back(display);
    virtualOrder_.push_back(display.id);
    // Without onlineAfter the display stays offline until setOnline is called for it.
    if (script.onlineAfter)
        later(*script.onlineAfter, [id = display.id](SimDesktop& desktop) {
            // Runs later and takes the lock for itself. The display may have been released by
            // then, so isMade is asked again before the pointer is used.
            std::lock_guard lock(desktop.mutex_);
            if (desktop.isMade(id))
                desktop.findDisplay(id)->online = true;
        });
    return display.id;
}

// True from making to release, not until the display is gone: a released one stays in
// state_.displays for a while, and tasks still waiting for it must do nothing. Needs the caller's
// lock.
bool SimDesktop::isMade(DisplayID id) const {
    return std::find(virtualOrder_.begin(), virtualOrder_.end(), id) != virtualOrder_.end();
}

bool SimDesktop::applyVirtualSettings(DisplayID id, const VirtualDisplaySettings& settings) {
    std::lock_guard lock(mutex_);
    auto* display = isMade(id) ? findDisplay(id) : nullptr;
    if (display == nullptr || settings.modes.empty())
        return false;
    const auto mode = settings.modes.front();
    // Limits are in pixels and modes in points: 1920 by 1080 with hiDPI needs a display made for
    // at least 3840 by 2160. The 64-bit factor keeps the products from wrapping.
    const std::uint64_t scale = settings.hiDPI ? 2 : 1;
    // Like the system, the display never takes a mode larger than it was made for.
    if (mode.width * scale > display->descriptor->maxPixelsWide ||
        mode.height * scale > display->descriptor->maxPixelsHigh)
        return false;
    const auto& script = state_.virtualDisplays;
    if (script.lacksSettings)
        return false;
    // Must be read before the settings are stored below. A refused attempt stores nothing, so the
    // next one still counts as the first and follows refuseSettings and modeAfter.
    const bool first = !display->settings;
    if (first ? script.refuseSettings : script.refuseRemode)
        return false;
    display->settings = settings;
    const auto delay = first ? script.modeAfter : script.remodeAfter;
    // Without a delay the settings are accepted and true is returned, yet the mode never lands.
    if (delay)
        later(*delay, [id, mode, hiDPI = settings.hiDPI](SimDesktop& desktop) {
            desktop.landMode(id, mode, hiDPI);
        });
    return true;
}

// The end of applyVirtualSettings, run after its delay. A mode of 1440 by 900 with hiDPI gives
// bounds of 1440 by 900 and 2880 by 1800 pixels; the origin stays where it was.
void SimDesktop::landMode(DisplayID id, VirtualDisplayMode mode, bool hiDPI) {
    std::lock_guard lock(mutex_);
    if (!isMade(id))
        return;
    auto* display = findDisplay(id);
    const std::uint32_t scale = hiDPI ? 2 : 1;
    display->hasMode = true;
    display->bounds.size = Size{static_cast<double>(mode.width), static_cast<double>(mode.height)};
    display->pixelWidth = mode.width * scale;
    display->pixelHeight = mode.height * scale;
}

// Release has two steps: the display stops counting as made at once, so a second release does
// nothing, and it leaves the list only after offlineAfter.
void SimDesktop::releaseVirtualDisplay(DisplayID id) {
    std::lock_guard lock(mutex_);
    if (!isMade(id))
        return;
    std::erase(virtualOrder_, id);
    later(state_.virtualDisplays.offlineAfter, [id](SimDesktop& desktop) {
        std::lock_guard lock(desktop.mutex_);
        // Goes offline first, so that mainLocked already passes it over when its windows leave,
        // and is erased last.
        if (auto* display = desktop.findDisplay(id))
            display->online = false;
        desktop.windowsLeave(id);
        std::erase_if(desktop.state_.displays,
                      [id](const SimDisplay& display) { return display.id == id; });
    });
}

} // namespace orvanta
