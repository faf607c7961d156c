// The simulated lock screen: a login window whose password field may stay hidden until a chosen
// reveal, takes the keyboard when clicked, and unlocks only when the right text is typed into it.

#include "OrvantaKit/wire/Hex.h"
#include "platform/sim/SimDesktop.h"

#include <openssl/crypto.h>

namespace orvanta {
namespace {

using Element = LockScreenSearch::Element;

// Takes the centre and gives the corner that Rect is built from.
Rect centredAt(double x, double y, double width, double height) {
    return Rect{{x - width / 2, y - height / 2}, {width, height}};
}

bool holds(const Rect& rect, Point point) {
    return point.x >= rect.origin.x && point.y >= rect.origin.y &&
           point.x < rect.origin.x + rect.size.width && point.y < rect.origin.y + rect.size.height;
}

// Where the lock screen's parts sit on a screen.
struct Layout {
    Rect screen;
    Rect picture, name, field, sleep, restart;

    // Offsets are from the screen's own origin, so this works for a main display anywhere. At 1920
    // by 1080 from 0, cx is 960 and top 432: the picture starts at (900, 372) and the field at
    // (840, 568), while sleep spans x 860 to 940 and restart 980 to 1060.
    explicit Layout(Rect s) : screen(s) {
        const double cx = s.origin.x + s.size.width / 2;
        const double top = s.origin.y + s.size.height * 0.4;
        picture = centredAt(cx, top, 120, 120);
        name = centredAt(cx, top + 80, 300, 30);
        field = centredAt(cx, top + 150, 240, 28);
        sleep = centredAt(cx - 60, s.origin.y + s.size.height - 80, 80, 60);
        restart = centredAt(cx + 60, s.origin.y + s.size.height - 80, 80, 60);
    }
};

} // namespace

// The order matters to both readers: elementAt takes later elements as lying on top, so the
// wallpaper must come before the parts drawn over it, and tree stops at the password field. Needs
// the caller's lock.
std::vector<Element> SimDesktop::lockScreenElementsLocked() const {
    const auto* main = findDisplay(mainLocked());
    const Layout at(main != nullptr ? main->bounds : Rect{});
    std::vector<Element> elements = {
        {"AXApplication", std::nullopt, std::nullopt}, {"AXWindow", "AXStandardWindow", at.screen},
        {"AXImage", std::nullopt, at.screen}, // the wallpaper
        {"AXImage", std::nullopt, at.picture},         {"AXStaticText", std::nullopt, at.name},
    };
    if (fieldShown_)
        elements.push_back({"AXTextField", "AXSecureTextField", at.field});
    elements.push_back({"AXButton", std::nullopt, at.sleep});
    elements.push_back({"AXButton", std::nullopt, at.restart});
    return elements;
}

// The login window counts as a process only while the desktop is locked.
std::optional<Pid> SimDesktop::loginWindowProcess() const {
    std::lock_guard lock(mutex_);
    return state_.locked ? std::optional<Pid>(loginWindowPid) : std::nullopt;
}

// The given screen is only recorded in the result; the elements are always laid out on the main
// display. Unlocked, the tree has no elements.
LockScreenSearch::Tree SimDesktop::tree(Rect screen) const {
    std::lock_guard lock(mutex_);
    LockScreenSearch::Tree tree;
    tree.screen = screen;
    if (!state_.locked)
        return tree;
    const auto elements = lockScreenElementsLocked();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        tree.elements.push_back(elements[i]);
        // The walk ends at the password field, and hitLimit tells that elements were left out. The
        // two buttons follow the field, so it is set whenever the field is shown; with the field
        // hidden, all elements are listed.
        if (elements[i].subrole == "AXSecureTextField") {
            tree.hitLimit = i + 1 < elements.size();
            break;
        }
    }
    return tree;
}

// Searches from the top down. The application has no frame and is passed over, and bare background
// answers as AXImage, since the wallpaper covers the window.
LockScreenSearch::UnderPoint SimDesktop::elementAt(Point point) const {
    std::lock_guard lock(mutex_);
    if (!state_.locked)
        return {};
    const auto elements = lockScreenElementsLocked();
    // Later elements lie on top of earlier ones.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        if (it->frame && holds(*it->frame, point))
            return {it->role, true};
    return {};
}

bool SimDesktop::passwordFieldHasFocus() const {
    std::lock_guard lock(mutex_);
    return state_.locked && fieldShown_ && fieldFocused_;
}

// Only reveals the field; it still needs a click before typing reaches it.
void SimDesktop::pressLeftArrow() {
    std::lock_guard lock(mutex_);
    if (state_.locked && state_.lockScreen.reveal == SimLockScreen::Reveal::leftArrow)
        fieldShown_ = true;
}

void SimDesktop::lockScreenClickLocked(Point point) {
    const auto* main = findDisplay(mainLocked());
    const Layout at(main != nullptr ? main->bounds : Rect{});
    // Tested first, as a shown field lies over the background. A script with fieldTakesFocus off
    // lets the click land without giving the keyboard, and so takes away a focus held before.
    if (fieldShown_ && holds(at.field, point)) {
        fieldFocused_ = state_.lockScreen.fieldTakesFocus;
        return;
    }
    const auto reveal = state_.lockScreen.reveal;
    if (reveal == SimLockScreen::Reveal::pictureClick && holds(at.picture, point))
        fieldShown_ = true;
    // The place of a hidden field counts as background: once it's shown, clicks there have
    // returned above.
    const bool background = holds(at.screen, point) && !holds(at.picture, point) &&
                            !holds(at.name, point) && !holds(at.sleep, point) &&
                            !holds(at.restart, point);
    if (reveal == SimLockScreen::Reveal::backgroundClick && background)
        fieldShown_ = true;
}

// Tells whether a lock screen was there to type at, not whether the text was right: a wrong text,
// or one typed with no field focused, also returns true. Only an unlocked desktop gives false.
bool SimDesktop::type(const SecretText& text) {
    std::lock_guard lock(mutex_);
    if (!state_.locked)
        return false;
    // Counted before the field is looked at, so textsTyped includes texts that went nowhere.
    ++textsTyped_;
    if (!fieldShown_ || !fieldFocused_)
        return true;
    Bytes digest = sha256(viewOf(text.view()));
    // With no passwordSHA256 set the comparison is false for every text, and the screen stays
    // locked.
    const bool right = state_.lockScreen.passwordSHA256 == hexString(digest);
    OPENSSL_cleanse(digest.data(), digest.size());
    if (right) {
        // Must come before lockChangedLocked, which reads the new state from state_.locked.
        state_.locked = false;
        lockChangedLocked();
    }
    return true;
}

std::size_t SimDesktop::textsTyped() const {
    std::lock_guard lock(mutex_);
    return textsTyped_;
}

void SimDesktop::setLockScreen(SimLockScreen lockScreen) {
    std::lock_guard lock(mutex_);
    state_.lockScreen = std::move(lockScreen);
    // Set even when unlocked; tree, elementAt and passwordFieldHasFocus test state_.locked for
    // themselves.
    fieldShown_ = state_.lockScreen.reveal == SimLockScreen::Reveal::shown;
}

// Call with the lock held and state_.locked already changed. The field's state is reset, so every
// lock starts with the reveal the script asks for and without focus.
void SimDesktop::lockChangedLocked() {
    fieldShown_ = state_.locked && state_.lockScreen.reveal == SimLockScreen::Reveal::shown;
    fieldFocused_ = false;
    saveStateLocked();
    // The state is captured by value, so observers hear of this very change even if the lock has
    // flipped again before noticeAfter is over.
    later(state_.lockScreen.noticeAfter, [locked = state_.locked](SimDesktop& desktop) {
        // Handlers are copied under the lock and called without it, so one may call back into the
        // desktop or remove itself. One removed after the copying is still called this once.
        std::vector<std::function<void(bool)>> observers;
        {
            std::lock_guard lock(desktop.mutex_);
            for (const auto& [id, handler] : desktop.lockObservers_)
                observers.push_back(handler);
        }
        for (const auto& handler : observers)
            handler(locked);
    });
}

std::function<void()> SimDesktop::observeLock(std::function<void(bool locked)> handler) {
    std::lock_guard lock(mutex_);
    const std::size_t id = nextLockObserver_++;
    lockObservers_[id] = std::move(handler);
    // Holds the desktop weakly, so an observer neither keeps it alive nor fails after it is gone.
    // Ids aren't reused, so calling this twice removes nothing else.
    return [weak = weak_from_this(), id] {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->lockObservers_.erase(id);
        }
    };
}

} // namespace orvanta
