// Unlocking from the device: the device sends the Mac's password; the host brings the lock
// screen's password field up, types the text into that field alone and presses Return, and tells
// the device the outcome. The text is never logged, shown, stored or echoed, nor its length: every
// line below is fixed text or describes the lock screen's elements.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"

#include <array>

namespace orvanta {
namespace {

using Lock = HostEnvironment::LockScreen;

// The ways of bringing the password field up, tried in this order, each at most once.
enum class RevealStep { leftArrow, backgroundClick, pictureClick };
constexpr std::array<RevealStep, 3> revealSteps = {
    RevealStep::leftArrow, RevealStep::backgroundClick, RevealStep::pictureClick};
enum class FieldReadiness { ready, noField, abandoned };

// The pause before typing, as a share of the pause before the first look.
constexpr double beforeTypingShare = 0.6;
// How long a typed password may take to unlock before the picture hold ends.
constexpr double unlockShowsWithin = 4.0;
constexpr double unlockPoll = 0.05;

Point centre(const Rect& frame) {
    return {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
}

bool clickable(const std::string& role) {
    for (const auto known : LockScreenSearch::clickableRoles)
        if (role == known)
            return true;
    return false;
}

// Clicks the password field when the lock screen shows one with a frame.
bool clickPasswordField(const Lock& lock, bool log) {
    const auto tree = lock.tree();
    const auto index = LockScreenSearch::firstPasswordField(tree.elements);
    if (index && tree.elements[*index].frame) {
        lock.click(centre(*tree.elements[*index].frame));
        return true;
    }
    if (log)
        Log::line("host: no password field on the lock screen (" +
                  LockScreenSearch::describe(tree) + ")");
    return false;
}

// Whether the step clicked or pressed anything, and what it did, for the log. A point over a
// button, a text field or anything outside the login window is never clicked.
std::pair<bool, std::string> revealPasswordField(const Lock& lock, RevealStep step) {
    if (step == RevealStep::leftArrow) {
        lock.leftArrow();
        return {true, "left arrow"};
    }
    const auto tree = lock.tree();
    const auto point = step == RevealStep::backgroundClick
                           ? LockScreenSearch::backgroundPoint(tree.elements, tree.screen)
                           : LockScreenSearch::pictureImagePoint(tree.elements);
    if (!point)
        return {false, step == RevealStep::backgroundClick
                           ? "no background point clear of the buttons — no click"
                           : "no picture image — no click"};
    const std::string where = LockScreenSearch::describePoint(*point, tree.screen);
    const auto under = lock.elementAt(*point);
    if (under.inLoginwindow && under.role && clickable(*under.role)) {
        if (!lock.isLocked())
            return {false, "no click — the Mac unlocked"};
        lock.click(*point);
        return {true, "clicked " + where + " on " + *under.role};
    }
    return {false, "no click at " + where + ": " + under.role.value_or("nothing") + " there" +
                       (under.inLoginwindow ? "" : ", not loginwindow")};
}

// What one attempt needs of the server, none of it holding the server.
struct Attempt {
    std::function<std::shared_ptr<HostSignalingServer>()> stillCurrent;
    std::function<void(UnlockOutcome)> send;
    std::function<void()> endHold;
    Lock lock;
    double pause = 0;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<Clock> clock;

    // False when the attempt must end: the session is gone, or the Mac unlocked (said so).
    bool goesOn() const {
        if (!stillCurrent())
            return false;
        if (lock.isLocked())
            return true;
        send(UnlockOutcome::notLocked);
        endHold();
        return false;
    }
};

QCoro::Task<FieldReadiness> preparePasswordField(const Attempt& a) {
    if (clickPasswordField(a.lock, true))
        co_return FieldReadiness::ready;
    for (std::size_t attempt = 0;; ++attempt) {
        if (attempt == revealSteps.size()) {
            // Clicks the field if it came up late, or describes the lock screen once more.
            clickPasswordField(a.lock, true);
            co_return FieldReadiness::noField;
        }
        if (!a.goesOn())
            co_return FieldReadiness::abandoned;
        const auto [clicked, description] = revealPasswordField(a.lock, revealSteps[attempt]);
        co_await a.scheduler->sleep(a.pause);
        if (!a.goesOn())
            co_return FieldReadiness::abandoned;
        bool found = false;
        if (clicked) {
            const auto tree = a.lock.tree();
            const auto index = LockScreenSearch::firstPasswordField(tree.elements);
            if (index && tree.elements[*index].frame) {
                a.lock.click(centre(*tree.elements[*index].frame));
                found = true;
            }
        }
        Log::line("host: reveal — " + description + "; field after it: " + (found ? "yes" : "no"));
        if (found)
            co_return FieldReadiness::ready;
    }
}

// A wrong password leaves the Mac locked: the picture comes back after a while. An unlock ends
// the hold through the screen-unlocked notice.
QCoro::Task<void> awaitUnlock(const Attempt& a) {
    // By the clock: on a busy machine each poll sleeps longer than asked.
    const double deadline = a.clock->uptime() + unlockShowsWithin;
    while (a.lock.isLocked() && a.clock->uptime() < deadline)
        co_await a.scheduler->sleep(unlockPoll);
    if (a.lock.isLocked())
        a.endHold();
}

// Where the locker holds the keyboard (X11), keys go to the grab's holder, which the typing makes
// sure is a screen locker: there is no field to search for and nothing to click.
QCoro::Task<void> typeIntoGrab(const Attempt& a, std::shared_ptr<const SecretText> text) {
    using Typing = HostEnvironment::GrabbedTyping;
    if (const auto server = a.stillCurrent())
        server->noteShown();
    auto typing = a.lock.typeIntoGrab(std::move(text));
    const Typing outcome = co_await typing;
    const char* line = nullptr;
    switch (outcome) {
    case Typing::typed:
        break;
    case Typing::nothingHoldsKeyboard:
        line = "host: unlock dropped — no lock screen holds the keyboard, so nothing was typed";
        break;
    case Typing::untypable:
        line = "host: unlock dropped — the keyboard map can't type it, so nothing was typed";
        break;
    case Typing::noDisplay:
        line = "host: unlock dropped — no lock screen process to type into";
        break;
    }
    if (line != nullptr) {
        a.send(UnlockOutcome::notReady);
        a.endHold();
        Log::line(line);
        co_return;
    }
    Log::line("host: typed the device's unlock into the lock screen's password field");
    a.send(UnlockOutcome::typed);
    co_await awaitUnlock(a);
}

QCoro::Task<void> attemptUnlock(Attempt a, std::shared_ptr<const SecretText> text,
                                std::function<void()> finished) {
    // Whatever way the attempt ends, the next one may start.
    const struct Finish {
        std::function<void()> run;
        ~Finish() { run(); }
    } finish{std::move(finished)};

    co_await a.scheduler->sleep(a.pause);
    if (!a.goesOn())
        co_return;
    if (a.lock.typeIntoGrab) {
        auto typing = typeIntoGrab(a, std::move(text));
        co_await typing;
        co_return;
    }
    auto preparing = preparePasswordField(a);
    const FieldReadiness readiness = co_await preparing;
    if (readiness == FieldReadiness::abandoned)
        co_return;
    if (readiness == FieldReadiness::noField) {
        a.send(UnlockOutcome::notReady);
        a.endHold();
        Log::line("host: unlock dropped — no password field on the lock screen");
        co_return;
    }
    co_await a.scheduler->sleep(a.pause * beforeTypingShare);
    if (!a.stillCurrent())
        co_return;
    if (!a.lock.isLocked()) {
        a.send(UnlockOutcome::notLocked);
        a.endHold();
        Log::line("host: unlock dropped — the Mac unlocked meanwhile");
        co_return;
    }
    if (!a.lock.passwordFieldReady()) {
        a.send(UnlockOutcome::notReady);
        a.endHold();
        Log::line("host: unlock dropped — the password field didn't take focus");
        co_return;
    }
    if (const auto server = a.stillCurrent())
        server->noteShown();
    const bool typed = a.lock.type(*text);
    text.reset();
    if (!typed) {
        a.send(UnlockOutcome::notReady);
        a.endHold();
        Log::line("host: unlock dropped — no lock screen process to type into");
        co_return;
    }
    Log::line("host: typed the device's unlock into the lock screen's password field");
    a.send(UnlockOutcome::typed);
    auto unlocking = awaitUnlock(a);
    co_await unlocking;
}

} // namespace

void HostSignalingServer::unlockFromDevice(std::shared_ptr<const SecretText> text) {
    const auto& lock = environment.lockScreen;
    if (!machine.isLive() || !peer || !lock.isLocked()) {
        if (peer)
            peer->sendUnlockResult(UnlockOutcome::notLocked);
        notLockedUnlockLines.line("host: unlock dropped — the Mac isn't locked");
        return;
    }
    // Two texts typed into one field would unlock nothing: the running attempt's result answers
    // this message too.
    if (unlockUnderWay) {
        unlockUnderWayLines.line("host: unlock dropped — one is already under way");
        return;
    }
    unlockUnderWay = true;
    holdPictureForUnlock();
    lock.wake();

    const std::weak_ptr<HostSignalingServer> weak = weak_from_this();
    const std::weak_ptr<HostPeer> started = peer;
    Attempt attempt;
    attempt.stillCurrent = [weak, started]() -> std::shared_ptr<HostSignalingServer> {
        auto server = weak.lock();
        const auto events = started.lock();
        if (!server || !events || !server->machine.isLive() || server->peer != events)
            return nullptr;
        return server;
    };
    attempt.send = [current = attempt.stillCurrent](UnlockOutcome outcome) {
        if (const auto server = current())
            server->peer->sendUnlockResult(outcome);
    };
    attempt.endHold = [weak] {
        if (const auto server = weak.lock())
            server->endPictureHold(PictureHold::unlocking);
    };
    attempt.lock = lock;
    attempt.pause = environment.unlockPause;
    attempt.scheduler = environment.scheduler;
    attempt.clock = environment.clock;
    attemptUnlock(std::move(attempt), std::move(text), [weak] {
        if (const auto server = weak.lock())
            server->unlockUnderWay = false;
    });
}

} // namespace orvanta
