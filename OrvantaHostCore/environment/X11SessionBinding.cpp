#include "OrvantaHostCore/environment/X11SessionBinding.h"

#include "OrvantaHostCore/covers/MonitorCover.h"
#include "OrvantaHostCore/environment/DesktopSessionLock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"
#include "OrvantaKit/support/Log.h"
#include "platform/linux/AtspiFocus.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11ColorTables.h"
#include "platform/x11/X11DisplayServer.h"
#include "platform/x11/X11LockTyping.h"

#include <algorithm>

namespace orvanta {
namespace {

bool holds(const Rect& rect, Point point) {
    return point.x >= rect.minX() && point.y >= rect.minY() && point.x < rect.maxX() &&
           point.y < rect.maxY();
}

using Typing = HostEnvironment::GrabbedTyping;

Typing typingOutcome(X11LockTyping::Outcome outcome) {
    switch (outcome) {
    case X11LockTyping::Outcome::typed:
        return Typing::typed;
    case X11LockTyping::Outcome::nothingHoldsKeyboard:
        return Typing::nothingHoldsKeyboard;
    case X11LockTyping::Outcome::untypable:
        return Typing::untypable;
    case X11LockTyping::Outcome::noDisplay:
        return Typing::noDisplay;
    }
    return Typing::noDisplay;
}

// What the lock typing lends the keyboard goes into the X11 change record as it is lent, for a
// start after a crash to give back. The characters a keycode is lent to are the password's: only
// what it held before is noted, never what it holds.
std::shared_ptr<const X11LockTyping::Lending> lockTypingLends(const X11ChangeRecord& record) {
    auto lending = std::make_shared<X11LockTyping::Lending>();
    lending->lent = [record](std::uint8_t keycode, const std::vector<std::uint32_t>& held) {
        std::vector<std::uint32_t> before;
        for (const auto keysym : held)
            if (keysym != 0 && std::find(before.begin(), before.end(), keysym) == before.end())
                before.push_back(keysym);
        record.noteLent({X11Changes::LentKey{keycode, std::move(before), {}}});
    };
    lending->givenBack = [record](std::uint8_t keycode) { record.noteGivenBack({keycode}); };
    return lending;
}

// The typing waits on the X server key by key, so it runs on a thread of its own; the text goes
// with it and is let go there as soon as it is typed.
QCoro::Task<Typing> typeOnQueue(std::shared_ptr<SerialQueue> queue, std::string display,
                                std::shared_ptr<const X11LockTyping::Lending> lending,
                                std::shared_ptr<const SecretText> text) {
    auto typeThere = [display, lending, text = std::move(text)]() mutable {
        const auto outcome = X11LockTyping::type(display, text->view(), *lending);
        text.reset();
        return typingOutcome(outcome);
    };
    co_return co_await queue->run(std::move(typeThere));
}

} // namespace

std::function<void()> coverPassOnChange(std::shared_ptr<Scheduler> scheduler) {
    return [scheduler = std::move(scheduler)] {
        scheduler->post([] {
            if (const auto cover = MonitorCover::shared())
                cover->screensChanged();
        });
    };
}

void bindX11Session(HostEnvironment& e, Desktop& desktop,
                    const std::shared_ptr<X11DisplayServer>& x11) {
    // Without RandR's tables no monitor is darkened: better lit than darkened in make-believe.
    desktop.colors = X11ColorTables::open(x11->name());

    const auto lock =
        DesktopSessionLock::make(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    desktop.lock = lock;
    e.lockScreen.isLocked = [lock] { return lock->isLocked(); };
    e.lockScreen.lock = [lock] { return lock->lock(); };
    e.lockScreen.wake = [lock] { lock->wake(); };
    e.lockScreen.canLock = [lock] { return lock->canLock(); };
    // Every locker of an X11 desktop holds the keyboard while it shows: wherever a lock can be
    // followed, a device's unlock can be typed, and the keyboard grab decides each time whether
    // it is.
    e.lockScreen.unlockOffered = [lock] { return lock->canLock(); };
    const auto typing =
        std::make_shared<SerialQueue>("com.velmora.orvanta.lock-typing", e.scheduler);
    e.lockScreen.typeIntoGrab = [typing, display = x11->name(),
                                 lending = lockTypingLends(X11ChangeRecord(
                                     e.dataFolder() / "x11-changes.json", x11->name()))](
                                    std::shared_ptr<const SecretText> text) {
        return typeOnQueue(typing, display, lending, std::move(text));
    };
    e.observeScreenLock = [lock](std::function<void(bool)> handler) {
        return lock->observeLock(std::move(handler));
    };
    Log::line("host: the session locks through " + lock->lockerName() +
              (lock->isLocked() ? " (locked now)" : ""));

    // Read on the focus queue only, as the engine calls these closures.
    const std::weak_ptr<X11DisplayServer> server = x11;
    const auto focus = std::make_shared<AtspiFocus>(
        [server](Point pixel) -> std::optional<Point> {
            const auto displays = server.lock();
            if (!displays)
                return std::nullopt;
            return displays->pointAt(
                {static_cast<std::int32_t>(pixel.x), static_cast<std::int32_t>(pixel.y)});
        },
        [server](Point point) -> std::optional<Point> {
            const auto displays = server.lock();
            if (!displays)
                return std::nullopt;
            // A point on no display (a key check's) is under no object at all.
            for (const auto id : displays->onlineDisplays().value_or(std::vector<DisplayID>{}))
                if (const auto facts = displays->display(id); facts && holds(facts->bounds, point))
                    if (const auto pixel = displays->pixelAt(point))
                        return Point{double(pixel->x), double(pixel->y)};
            return std::nullopt;
        });
    e.focusFacts = [focus](Point point) { return focus->readFocusFacts(point); };
    e.characterCount = [focus] { return focus->focusedCharacterCount(); };
    e.restoreFocus = [] {};
}

} // namespace orvanta
