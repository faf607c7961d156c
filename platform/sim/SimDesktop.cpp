/*
 * Builds the simulated desktop and runs its timing, lock requests, posted input and cursor. Entry
 * points such as post and setLocked take the mutex, then call helpers that expect it held, because
 * it cannot be taken twice. Delayed work goes through later, which queues it until bind supplies a
 * timer; the work takes the mutex itself when it runs.
 */
#include "platform/sim/SimDesktop.h"

#include <algorithm>

namespace orvanta {

std::shared_ptr<SimDesktop> SimDesktop::make(SimScene scene) {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<SimDesktop>(new SimDesktop(std::move(scene)));
}

SimDesktop::SimDesktop(SimScene scene) : state_(std::move(scene)) {
    // Virtual displays get numbers of their own, above every display of the scene.
    DisplayID highest = 0xFF;
    // With displays 1 and 300 the first virtual one gets 301; with only low ids it gets 256.
    for (const auto& display : state_.displays)
        highest = std::max(highest, display.id);
    nextVirtual_ = highest + 1;
    // A scene may start out locked, with no lock change to set this.
    fieldShown_ = state_.locked && state_.lockScreen.reveal == SimLockScreen::Reveal::shown;
}

void SimDesktop::bind(Timing timing) {
    std::lock_guard lock(mutex_);
    timing_ = std::move(timing);
    auto waiting = std::move(waiting_);
    waiting_.clear();
    // Delays count from here, not from the request. The lock is still held, so a timer that ran
    // the work at once would deadlock.
    for (auto& [seconds, work] : waiting)
        timing_->after(seconds, std::move(work));
}

Desktop SimDesktop::services() {
    // Needs a shared pointer to own the desktop already, which make ensures.
    const auto self = shared_from_this();
    return Desktop{self, self, self, self, self, self, self, self, self, self, pasteboard_};
}

void SimDesktop::later(double seconds, std::function<void(SimDesktop&)> work) {
    // A strong pointer in waiting_ would make the desktop own itself and never be freed.
    auto run = [weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock())
            work(*self);
    };
    if (!timing_) {
        waiting_.emplace_back(seconds, std::move(run));
        return;
    }
    timing_->after(seconds, std::move(run));
}

SimScene SimDesktop::scene() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool SimDesktop::isLocked() const {
    std::lock_guard lock(mutex_);
    return state_.locked;
}

bool SimDesktop::lock() {
    std::lock_guard lock(mutex_);
    ++lockRequests_;
    // A scene without "lockAfter" has a lock screen that takes the request and never shows.
    if (state_.locked || !state_.lockAfter)
        return true;
    // Each request starts its own timer. With a delay of 3, requests at 0 and 1 lock at 3, and the
    // timer at 4 finds the lock on and announces nothing.
    later(*state_.lockAfter, [](SimDesktop& desktop) {
        std::lock_guard lock(desktop.mutex_);
        if (desktop.state_.locked)
            return;
        desktop.state_.locked = true;
        desktop.lockChangedLocked();
    });
    return true;
}

void SimDesktop::wake() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    for (auto& display : state_.displays)
        display.asleep = false;
}

void SimDesktop::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    // Setting the same value again must not restart the lock screen or notify observers.
    if (state_.locked == locked)
        return;
    state_.locked = locked;
    lockChangedLocked();
}

void SimDesktop::scriptLock(std::optional<double> after) {
    std::lock_guard lock(mutex_);
    // Timers already running keep their old delay and still fire.
    state_.lockAfter = after;
}

std::size_t SimDesktop::lockRequests() const {
    std::lock_guard lock(mutex_);
    return lockRequests_;
}

std::size_t SimDesktop::wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

void SimDesktop::post(const InputEvent& event) {
    std::lock_guard lock(mutex_);
    // Recorded before anything acts on it, so events without effect are listed too.
    posted_.push_back(event);
    // Uses the event's own location, since the stored cursor moves only further down.
    if (event.type == InputEvent::Type::leftMouseDown) {
        if (state_.locked)
            lockScreenClickLocked(event.location);
        else
            focusClickLocked(event.location);
    }
    switch (event.type) {
    case InputEvent::Type::keyDown:
        spaceKeyLocked(event);
        typeLocked(event);
        return;
    // Returning here keeps a scroll or key release from moving the pointer.
    case InputEvent::Type::keyUp:
    case InputEvent::Type::scrollWheel:
        return;
    case InputEvent::Type::flagsChanged:
        // The system's keyboard state follows what is posted into the input stream, not what
        // goes to one process.
        if (!event.target)
            modifierFlags_ = event.flags;
        return;
    default:
        // A mouse event carries the pointer along.
        state_.cursor = event.location;
    }
}

std::uint64_t SimDesktop::modifierFlags() const {
    std::lock_guard lock(mutex_);
    return modifierFlags_;
}

double SimDesktop::doubleClickInterval() const {
    std::lock_guard lock(mutex_);
    return doubleClickInterval_;
}

std::optional<KeyRepeat> SimDesktop::keyRepeat() const {
    std::lock_guard lock(mutex_);
    return keyRepeat_;
}

void SimDesktop::setModifierFlags(std::uint64_t flags) {
    std::lock_guard lock(mutex_);
    // Replaces all flags rather than merging them.
    modifierFlags_ = flags;
}

void SimDesktop::setDoubleClickInterval(double seconds) {
    std::lock_guard lock(mutex_);
    doubleClickInterval_ = seconds;
}

void SimDesktop::setKeyRepeat(std::optional<KeyRepeat> repeat) {
    std::lock_guard lock(mutex_);
    keyRepeat_ = repeat;
}

std::optional<CursorImage> SimDesktop::cursorImage() const {
    std::lock_guard lock(mutex_);
    return cursorImage_;
}

void SimDesktop::setCursorImage(std::optional<CursorImage> image) {
    std::lock_guard lock(mutex_);
    cursorImage_ = std::move(image);
}

CursorImage SimDesktop::arrowCursor() {
    constexpr int side = 32;
    Image image{side, side, Bytes(side * side * 4, 0)};
    // A black wedge with a white rim, pointing up and to the left.
    for (int y = 0; y < 26; ++y) {
        // Integer division widens the wedge slowly: row 10 ends at column 6, row 25 at column 15.
        const int edge = y * 3 / 5;
        for (int x = 0; x <= edge; ++x) {
            // Rows 0 to 3 are rim only; the first black pixel is at row 4, column 1.
            const bool rim = x == 0 || x == edge || y == 25;
            auto* pixel = &image.rgba[static_cast<std::size_t>((y * side + x) * 4)];
            const std::uint8_t shade = rim ? 255 : 0;
            pixel[0] = pixel[1] = pixel[2] = shade;
            pixel[3] = 255;
        }
    }
    return CursorImage{std::move(image), Size{16, 16}, Point{0, 0}};
}

std::optional<Point> SimDesktop::pointerLocation() const {
    std::lock_guard lock(mutex_);
    return state_.cursor;
}

void SimDesktop::setCursor(Point location) {
    std::lock_guard lock(mutex_);
    state_.cursor = location;
}

std::vector<InputEvent> SimDesktop::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

void SimDesktop::clearPosted() {
    std::lock_guard lock(mutex_);
    // Clears only the record; the pointer, flags and focus the events left behind stay.
    posted_.clear();
}

} // namespace orvanta
