/*
 * Fills in the screen closures of the host environment and runs the waits behind them. bind copies
 * one shared pointer to the object into each closure, so they work on the same display server,
 * settings and virtual display routine. Plain facts are read from the server at each call.
 * Creating, reshaping and waiting for a monitor are coroutines that read the display's state,
 * compare the clock with a deadline and sleep one poll before looking again. Creation takes the
 * identity serial from the settings, which is why a fresh identity has to be asked for before the
 * display is made.
 */
#include "OrvantaHostCore/environment/LiveScreens.h"

#include "OrvantaHostCore/environment/DisplayLists.h"
#include "OrvantaKit/support/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvanta {
namespace {

// A point size as the virtual display routine takes it: whole points, cut towards zero.
std::uint32_t wholePoints(double points) {
    // Written as a negated comparison so that NaN ends up here too, along with zero and negative
    // sizes.
    if (!(points > 0))
        return 0;
    // The cap comes before the cast because converting a double beyond the 32-bit range is
    // undefined; 1366.9 becomes 1366, and infinity becomes 4294967295.
    return static_cast<std::uint32_t>(
        std::min(points, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "×" + std::to_string(height);
}

std::string hex(std::uint32_t value) {
    char text[16];
    // A 32-bit value needs at most eight digits and the terminator, so the buffer always suffices;
    // 255 gives "FF".
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

std::string twoDecimals(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

} // namespace

std::shared_ptr<LiveScreens> LiveScreens::make(std::shared_ptr<DisplayServer> server,
                                               std::shared_ptr<const Spaces> spaces,
                                               std::shared_ptr<Settings> settings,
                                               std::shared_ptr<Clock> clock,
                                               std::shared_ptr<Scheduler> scheduler) {
    // The constructor is private, so std::make_shared could not reach it. Going through a shared
    // pointer also gives bind's shared_from_this an owner to find.
    return std::shared_ptr<LiveScreens>(new LiveScreens(std::move(server), std::move(spaces),
                                                        std::move(settings), std::move(clock),
                                                        std::move(scheduler)));
}

// routine_ is built from the member server_, as the parameter has been moved from by then. This
// relies on server_ being declared before routine_ in the class.
LiveScreens::LiveScreens(std::shared_ptr<DisplayServer> server,
                         std::shared_ptr<const Spaces> spaces, std::shared_ptr<Settings> settings,
                         std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler)
    : server_(std::move(server)), spaces_(std::move(spaces)), settings_(std::move(settings)),
      clock_(std::move(clock)), scheduler_(std::move(scheduler)), routine_(server_) {}

bool LiveScreens::isOnline(DisplayID display) const {
    const auto online = DisplayLists::onlineDisplays(*server_);
    return std::find(online.begin(), online.end(), display) != online.end();
}

void LiveScreens::bind(HostEnvironment::Screens& s) {
    // Needs an object already owned by a shared pointer. Each closure keeps a copy, so the object
    // lives at least as long as the last closure bound here.
    const auto self = shared_from_this();
    // The closure only starts the coroutine and passes self by value; the coroutine's frame then
    // holds its own reference across every sleep, even if the closure is dropped meanwhile.
    s.createVirtual = [self](Size points) { return createVirtual(self, points); };
    s.destroyVirtual = [self] { self->routine_.destroyVirtualDisplay(); };
    s.resizeVirtual = [self](DisplayID display, Size points) {
        return resizeVirtual(self, display, points);
    };
    s.isOnline = [self](DisplayID display) { return self->isOnline(display); };
    s.ownDisplayOnline = [self] {
        for (const DisplayID id : DisplayLists::onlineDisplays(*self->server_)) {
            // The server may have no facts for a listed id; such a display is passed over and the
            // search goes on.
            const auto facts = self->server_->display(id);
            if (facts && facts->vendor == hostVendorNumber)
                return true;
        }
        return false;
    };
    s.isMirrored = [self](DisplayID display) {
        const auto facts = self->server_->display(display);
        return facts && facts->mirrored;
    };
    // createVirtual reads the stored serial at each call, so the change shows at the next
    // creation.
    s.freshIdentity = [self] { DisplayLists::bumpVirtualDisplaySerial(*self->settings_); };
    s.bounds = [self](DisplayID display) {
        const auto facts = self->server_->display(display);
        // A display the server doesn't know yields an empty rectangle, so callers can't tell it
        // from one without an area.
        return facts ? facts->bounds : Rect{};
    };
    s.showingSpace = [self](DisplayID display) { return self->spaces_.currentSpace(display); };
    s.mainDisplay = [self] { return self->server_->mainDisplay(); };
    s.waitForMonitor = [self](DisplayID display, double limit) {
        return waitForMonitor(self, display, limit);
    };
    s.isAsleep = [self](DisplayID display) {
        const auto facts = self->server_->display(display);
        return facts && facts->asleep;
    };
    s.monitorOnline = [self](DisplayID display) { return self->isOnline(display); };
    s.builtInDisplayOnline = [self] {
        for (const DisplayID id : DisplayLists::onlineDisplays(*self->server_)) {
            const auto facts = self->server_->display(id);
            if (facts && facts->builtIn)
                return true;
        }
        return false;
    };
}

QCoro::Task<std::optional<DisplayID>> LiveScreens::createVirtual(std::shared_ptr<LiveScreens> self,
                                                                 Size points) {
    const std::uint32_t serial = DisplayLists::currentVirtualDisplaySerial(*self->settings_);
    // The routine must have its serial before createVirtualDisplay runs, since the display is made
    // under that identity.
    self->routine_.setVirtualDisplaySerial(serial);
    const std::uint32_t width = wholePoints(points.width);
    const std::uint32_t height = wholePoints(points.height);
    const auto result = self->routine_.createVirtualDisplay(width, height, refreshRate);
    if (!result.created) {
        Log::line("host: virtual display FAILED: " + result.failureReason.value_or("?") +
                  " — streaming the physical display");
        // No id means that no virtual display was made; the caller carries on without one.
        co_return std::nullopt;
    }
    const DisplayID display = result.displayID;
    // The clock starts once the display exists, so time spent creating it doesn't count against
    // the wait.
    const double deadline = self->clock_->uptime() + modeWait;
    bool ready = false;
    for (;;) {
        const auto facts = self->server_->display(display);
        if (facts && facts->hasMode) {
            ready = true;
            break;
        }
        // The time is checked after the state, so the display is looked at at least once, and once
        // more after the last sleep.
        if (self->clock_->uptime() >= deadline)
            break;
        co_await self->scheduler_->sleep(poll);
    }
    Log::line("host: virtual display " + sizeText(width, height) +
              " pt @2x sized to client, ready: " + (ready ? "true" : "false") + ", identity " +
              hex(serial) + " (D7)");
    // The id is returned even when no mode appeared in time; only the log line tells the two
    // outcomes apart.
    co_return display;
}

QCoro::Task<bool> LiveScreens::resizeVirtual(std::shared_ptr<LiveScreens> self, DisplayID display,
                                             Size points) {
    const std::uint32_t width = wholePoints(points.width);
    const std::uint32_t height = wholePoints(points.height);
    const std::string text = sizeText(width, height) + " pt";
    // A refusal returns at once without waiting. The caller gets the same false as after a
    // timeout, and only the log tells which it was.
    if (!self->routine_.resizeVirtualDisplay(width, height, refreshRate)) {
        Log::line("host: can't reshape the virtual display to " + text +
                  " in place — rebuilding it");
        co_return false;
    }
    // The start is kept apart from the deadline because the log line reports the time really
    // taken, not the limit.
    const double start = self->clock_->uptime();
    const double deadline = start + reshapeWait;
    bool matched = false;
    for (;;) {
        const auto facts = self->server_->display(display);
        if (facts && facts->bounds.size.width == points.width &&
            facts->bounds.size.height == points.height) {
            matched = true;
            break;
        }
        if (self->clock_->uptime() >= deadline)
            break;
        co_await self->scheduler_->sleep(poll);
    }
    Log::line("host: virtual display reshaped in place to " + text + ": " +
              (matched ? "true" : "false") + " after " +
              twoDecimals(self->clock_->uptime() - start) + " s");
    co_return matched;
}

QCoro::Task<bool> LiveScreens::waitForMonitor(std::shared_ptr<LiveScreens> self, DisplayID display,
                                              double limit) {
    // Once set, this stays set for the whole wait: a monitor that was ever seen missing or asleep
    // must prove itself settled, while one awake at the first look is accepted at once.
    bool away = false;
    std::vector<DisplayID> lastOnline;
    Rect lastBounds;
    double stamp = self->clock_->uptime();
    const double deadline = stamp + limit;
    for (;;) {
        const auto online = DisplayLists::onlineDisplays(*self->server_);
        const auto facts = self->server_->display(display);
        const bool present = std::find(online.begin(), online.end(), display) != online.end();
        if (!present || !facts || facts->asleep) {
            away = true;
            // Forgetting the arrangement makes the next sighting differ from it, as that list
            // holds at least this display. The settling time therefore starts over after each
            // disappearance.
            lastOnline.clear();
            lastBounds = Rect{};
        } else if (!away) {
            co_return true;
        } else {
            // Back: it counts once the arrangement stopped changing.
            if (online != lastOnline || facts->bounds != lastBounds) {
                // Any display joining, leaving or changing place in the list restarts the time, as
                // does a change of this display's own bounds. Back at 2.0 s and moved at 2.4 s,
                // the monitor counts as settled at about 3.4 s.
                lastOnline = online;
                lastBounds = facts->bounds;
                stamp = self->clock_->uptime();
            }
            if (self->clock_->uptime() - stamp >= settled)
                co_return true;
        }
        // The limit covers the settling time too: with a limit of 5 s, a monitor that comes back
        // at 4.5 s is still unsettled at 5 s and gives false.
        if (self->clock_->uptime() >= deadline)
            co_return false;
        co_await self->scheduler_->sleep(poll);
    }
}

} // namespace orvanta
