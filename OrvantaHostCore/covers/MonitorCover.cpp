/*
 * Puts panels over the Mac's physical monitors during a session, and countdown panels while
 * windows go back. cover() stores the session's state and runs a pass, which compares the physical
 * displays with the panels held and retries for monitors that have no screen yet. Passes follow
 * one another through coverPass and window moves through lane, each new task waiting for the one
 * before it. stopGathering() ends the session by clearing virtualDisplay, while uncover() takes
 * the panels away. Timers and callbacks hold the covers weakly, so they don't keep them alive.
 */
#include "OrvantaHostCore/covers/MonitorCover.h"

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaKit/covers/CoverMessage.h"
#include "OrvantaKit/support/Log.h"

#include <algorithm>

namespace orvanta {
namespace {

// A panel for a host that shows none: the monitor counts as covered.
class NoPanel final : public CoverPanelHandle {
public:
    void showHighlight(int) override {}
    void showCountdown(int, bool, double) override {}
    void orderOut() override {}
};

std::unique_ptr<CoverPanelHandle> makePanel(const CoverSystem& system, CoverPanelRequest request) {
    if (!system.makePanel)
        return std::make_unique<NoPanel>();
    return system.makePanel(std::move(request));
}

std::optional<CoverSystem::Screen> screenNumbered(const std::vector<CoverSystem::Screen>& screens,
                                                  DisplayID number) {
    const auto found = std::find_if(screens.begin(), screens.end(), [number](const auto& screen) {
        return screen.number == number;
    });
    if (found == screens.end())
        return std::nullopt;
    return *found;
}

std::string listed(const std::vector<DisplayID>& displays) {
    std::string out = "[";
    for (std::size_t i = 0; i < displays.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::to_string(displays[i]);
    return out + "]";
}

// Tasks of this kind start running when created, so with nothing before it the pass runs at once,
// inside the call. Everything is taken by value because the coroutine can outlive its caller's
// variables.
QCoro::Task<void> passAfter(std::weak_ptr<MonitorCover> weak,
                            std::shared_ptr<QCoro::Task<void>> previous,
                            std::function<void(MonitorCover&)> pass) {
    if (previous)
        co_await *previous;
    // Lets go of the finished task; otherwise each task would keep the one before it, and the
    // chain would grow with every pass.
    previous.reset();
    if (const auto cover = weak.lock())
        pass(*cover);
}

QCoro::Task<bool> workAfter(std::shared_ptr<QCoro::Task<void>> previous,
                            std::function<QCoro::Task<bool>()> work) {
    if (previous)
        co_await *previous;
    previous.reset();
    co_return co_await work();
}

// Turns a task with a result into one without, so the lane can hold moves as plain things to wait
// for. The shared pointer keeps the move alive meanwhile.
QCoro::Task<void> waitFor(std::shared_ptr<QCoro::Task<bool>> task) {
    co_await *task;
}

std::shared_ptr<MonitorCover>& sharedCover() {
    static std::shared_ptr<MonitorCover> cover;
    return cover;
}

} // namespace

// ---- Put-back covers ----

std::shared_ptr<PutBackCovers> PutBackCovers::make(int windows,
                                                   std::shared_ptr<const CoverSystem> system) {
    auto covers = std::shared_ptr<PutBackCovers>(new PutBackCovers(windows, std::move(system)));
    covers->refresh();
    covers->timer_ = covers->system_->scheduler->every(
        refreshInterval, [weak = std::weak_ptr<PutBackCovers>(covers)] {
            if (const auto self = weak.lock())
                self->refresh();
        });
    return covers;
}

PutBackCovers::PutBackCovers(int windows, std::shared_ptr<const CoverSystem> system)
    : countdown(windows), system_(std::move(system)) {}

PutBackCovers::~PutBackCovers() {
    timer_.cancel();
}

void PutBackCovers::refresh() {
    const auto monitors = system_->physicalDisplays();
    for (const auto& screen : system_->screens()) {
        if (std::find(monitors.begin(), monitors.end(), screen.number) == monitors.end() ||
            covers.contains(screen.number))
            continue;
        if (auto panel = makePanel(*system_, CoverPanelRequest::putBack(screen.frame)))
            covers[screen.number] = std::move(panel);
    }
    const bool reduce = system_->reduceMotion();
    const double now = system_->clock->uptime();
    const int seconds = countdown.isFinished() ? 0 : countdown.secondsShown(now);
    const double fraction = countdown.progress(!reduce, now);
    for (const auto& [number, panel] : covers)
        panel->showCountdown(seconds, !reduce, fraction);
}

void PutBackCovers::close() {
    // Stops the ticks, then draws once more, so a countdown that finished since the last tick
    // still shows as finished.
    timer_.cancel();
    refresh();
    // The panels move into the delayed closure, so they outlive this object and the closure stays
    // copyable. isCovered() stops counting them at once, though they are ordered out half a second
    // later.
    auto leaving =
        std::make_shared<std::map<DisplayID, std::unique_ptr<CoverPanelHandle>>>(std::move(covers));
    covers.clear();
    system_->scheduler->after(lingerAfterClose, [leaving] {
        for (const auto& [number, panel] : *leaving)
            panel->orderOut();
        leaving->clear();
    });
}

// ---- Monitor cover ----

std::shared_ptr<MonitorCover> MonitorCover::make(CoverSystem system) {
    auto cover = std::shared_ptr<MonitorCover>(new MonitorCover(std::move(system)));
    // The token is a member, so the observation ends with the cover; the weak capture avoids a
    // cycle through the stored callback.
    if (cover->system_->settings)
        cover->settingsChanged_ =
            cover->system_->settings->observe([weak = std::weak_ptr<MonitorCover>(cover)] {
                if (const auto self = weak.lock())
                    self->remakeCovers();
            });
    return cover;
}

MonitorCover::MonitorCover(CoverSystem system)
    : system_(std::make_shared<CoverSystem>(std::move(system))) {}

std::shared_ptr<MonitorCover> MonitorCover::shared() {
    return sharedCover();
}

void MonitorCover::setShared(std::shared_ptr<MonitorCover> cover) {
    sharedCover() = std::move(cover);
}

void MonitorCover::setPanelMaker(CoverPanelMaker maker) {
    system_->makePanel = std::move(maker);
}

const std::shared_ptr<CoverDimmer>& MonitorCover::dimmer() {
    // Made on first use, since weak_from_this() gives nothing inside the constructor. Without
    // colour tables the first closure answers false.
    if (!dimmer_) {
        std::weak_ptr<MonitorGamma> gamma = system_->gamma;
        dimmer_ = CoverDimmer::make(
            {[gamma](DisplayID display) {
                 const auto tables = gamma.lock();
                 return tables && tables->blank(display);
             },
             [gamma](DisplayID display) {
                 if (const auto tables = gamma.lock())
                     tables->restore(display);
             }},
            [weak = weak_from_this()](DisplayID display) {
                const auto self = weak.lock();
                return self && self->isCovered(display);
            },
            dimSettle, dimCap, system_->scheduler);
    }
    return dimmer_;
}

bool MonitorCover::isCovered(DisplayID display) const {
    return covers.contains(display) || (shields && shields->covers.contains(display));
}

QCoro::Task<void> MonitorCover::cover(DisplayID virtualDisplayNumber, std::string newMessage,
                                      std::shared_ptr<WindowHomes> newHomes,
                                      std::function<void()> disconnect) {
    const auto self = shared_from_this();
    const DisplayID previous = virtualDisplay;
    virtualDisplay = virtualDisplayNumber;
    homes = std::move(newHomes);
    // Compared before the new text is stored. After holdForLock() the title differs, so the panels
    // are remade; an unchanged pair leaves them up. A new action needs no remake, as the button
    // reads onDisconnect when pressed.
    const bool remake = message != newMessage || buttonTitle != "Disconnect";
    message = std::move(newMessage);
    onDisconnect = disconnect ? std::move(disconnect) : [] {};
    buttonTitle = "Disconnect";
    if (remake)
        remakeCovers();
    // Zero means no session was running: only then is watching started. A further call during a
    // session replaces the values and runs another pass.
    if (previous == 0) {
        ending = false;
        if (!system_->isLocked())
            co_await system_->noteWindowInUse(homes);
        system_->startObserving(homes);
    }
    coverTries = coverRetries;
    // Only this pass is awaited; retries run later, so returning does not promise a panel on every
    // monitor.
    const auto pass = startPass();
    co_await *pass;
}

std::shared_ptr<QCoro::Task<void>> MonitorCover::startPass() {
    auto pass = std::make_shared<QCoro::Task<void>>(
        passAfter(weak_from_this(), coverPass, [](MonitorCover& cover) { cover.pass(); }));
    coverPass = pass;
    return pass;
}

void MonitorCover::pass() {
    if (virtualDisplay == 0)
        return;
    const auto monitors = system_->physicalDisplays();
    for (auto it = covers.begin(); it != covers.end();) {
        if (std::find(monitors.begin(), monitors.end(), it->first) != monitors.end()) {
            ++it;
            continue;
        }
        it->second->orderOut();
        it = covers.erase(it);
    }
    std::vector<DisplayID> missing;
    for (const auto monitor : monitors)
        if (!covers.contains(monitor))
            missing.push_back(monitor);
    if (missing.empty())
        return;
    const auto screens = system_->screens();
    std::vector<DisplayID> covered;
    for (const auto monitor : missing) {
        const auto screen = screenNumbered(screens, monitor);
        if (!screen)
            continue;
        if (auto panel = makeCover(screen->frame)) {
            covers[monitor] = std::move(panel);
            covered.push_back(monitor);
        }
    }
    Log::line("host: covered monitor(s) " + listed(covered) + " — their windows stay, on demand");
    // A monitor without a screen or panel stays missing and brings a retry. With coverTries at 4,
    // the first pass and four retries half a second apart make five passes, the last about two
    // seconds after the first; it finds 0 and stops. screensChanged() fills the count again.
    if (covered.size() == missing.size() || coverTries <= 0)
        return;
    --coverTries;
    system_->scheduler->after(retryAfter, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->startPass();
    });
}

void MonitorCover::screensChanged() {
    coverTries = coverRetries;
    startPass();
}

std::unique_ptr<CoverPanelHandle> MonitorCover::makeCover(Rect frame) {
    CoverPanelRequest request{frame, message, buttonTitle,
                              [weak = weak_from_this()] {
                                  const auto self = weak.lock();
                                  if (!self)
                                      return;
                                  // A copy: the action may replace itself.
                                  const auto action = self->onDisconnect;
                                  action();
                              },
                              false};
    auto panel = makePanel(*system_, std::move(request));
    // A maker that returns null leaves the monitor uncovered, unlike having no maker, where
    // NoPanel stands in.
    if (!panel)
        return nullptr;
    panel->showHighlight(highlightIndex);
    // One timer serves all the panels and a running one is left alone, so a panel made later does
    // not upset the six-second rhythm.
    if (!highlightTimer_.isActive())
        highlightTimer_ = system_->scheduler->every(highlightEvery, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->nextHighlight();
        });
    return panel;
}

void MonitorCover::nextHighlight() {
    // The timer keeps running with highlights off and only the index stands still, so switching
    // them on continues from the same line.
    if (system_->settings && !system_->settings->highlights())
        return;
    ++highlightIndex;
    for (const auto& [number, panel] : covers)
        panel->showHighlight(highlightIndex);
}

void MonitorCover::remakeCovers() {
    if (covers.empty())
        return;
    const auto screens = system_->screens();
    for (auto& [number, panel] : covers) {
        const auto screen = screenNumbered(screens, number);
        if (!screen)
            continue;
        // The new panel is made before the old one is taken away; if it can't be made, the old one
        // stays, so the monitor isn't left bare. Assigning to an existing entry keeps the loop's
        // iterators valid.
        auto fresh = makeCover(screen->frame);
        if (!fresh)
            continue;
        panel->orderOut();
        panel = std::move(fresh);
    }
}

void MonitorCover::activateFrontBeforePutBack() {
    if (!frontBeforePutBack)
        return;
    // Cleared after use, so whichever of uncover() and liftPutBack() comes first brings the app
    // forward and the other does not repeat it.
    system_->activateApp(*frontBeforePutBack);
    frontBeforePutBack.reset();
}

// The lock state changes only the log line; the covers come off either way. virtualDisplay is left
// alone, so a later pass covers the monitors again unless stopGathering() has cleared it.
QCoro::Task<void> MonitorCover::uncover(bool afterLock) {
    if (afterLock && !system_->isLocked())
        Log::line("host: the covers off — the Mac unlocked meanwhile");
    dimmer()->restoreAll();
    std::vector<DisplayID> off;
    for (const auto& [number, panel] : covers) {
        panel->orderOut();
        off.push_back(number);
    }
    covers.clear();
    // The counterpart of the covering line, so the log tells when the monitors were free again.
    if (!off.empty())
        Log::line("host: uncovered monitor(s) " + listed(off));
    highlightTimer_.cancel();
    activateFrontBeforePutBack();
    co_return;
}

QCoro::Task<void> MonitorCover::stopGathering() {
    if (virtualDisplay == 0)
        co_return;
    const auto self = shared_from_this();
    ending = true;
    if (bringRun) {
        // The run is moved out before the wait, so code that looks at bringRun meanwhile does not
        // find the run being stopped. It is cancelled, then awaited to its end, before the display
        // number is cleared.
        auto run = std::move(*bringRun);
        bringRun.reset();
        if (run.cancel)
            run.cancel();
        if (run.task)
            co_await *run.task;
    }
    system_->stopObserving();
    virtualDisplay = 0;
    // Moves queued meanwhile join the lane's tail: wait until it stops changing.
    while (lane) {
        // With move A at the tail, say B is queued while A runs. When A ends, lane holds B, so the
        // loop waits for B too; then lane is unchanged and it stops. The copy keeps the task alive
        // if lane is replaced.
        const auto tail = lane;
        co_await *tail;
        if (lane == tail)
            break;
    }
    dimmer()->restoreAll();
}

std::shared_ptr<QCoro::Task<bool>> MonitorCover::inLane(std::function<QCoro::Task<bool>()> work) {
    // The move waits for the old tail and becomes part of the new one; with an empty lane it
    // starts right here. The caller may drop the returned task, since the tail holds it too.
    auto task = std::make_shared<QCoro::Task<bool>>(workAfter(lane, std::move(work)));
    lane = std::make_shared<QCoro::Task<void>>(waitFor(task));
    return task;
}

void MonitorCover::holdForLock(std::function<void()> action) {
    // virtualDisplay stays as it is, so passes go on and monitors that appear while locking get
    // this text as well.
    message = "Locking…";
    buttonTitle = "Lock This Computer";
    onDisconnect = action ? std::move(action) : [] {};
    remakeCovers();
}

void MonitorCover::showPutBack(int windows) {
    if (shields)
        shields->close();
    shields = PutBackCovers::make(windows, system_);
}

void MonitorCover::liftPutBack() {
    dimmer()->restoreAll();
    if (shields) {
        shields->close();
        shields.reset();
    }
    activateFrontBeforePutBack();
}

void MonitorCover::putBackSkipped() {
    if (!shields)
        return;
    shields->countdown.windowSkipped();
    shields->refresh();
}

QCoro::Task<bool> MonitorCover::dimmed(DisplayID display, std::function<QCoro::Task<bool>()> work) {
    const auto self = shared_from_this();
    // Lightened again only if darken() said yes; a refused darkening still lets the work run.
    const bool darkened = dimmer()->darken(display);
    const bool result = co_await work();
    if (darkened)
        dimmer()->lighten(display);
    co_return result;
}

void MonitorCover::undim() {
    dimmer()->restoreAll();
    if (system_->gamma)
        system_->gamma->restoreAll();
}

void MonitorCover::bind(HostEnvironment& environment) {
    auto& s = environment.screens;
    // The closures own nothing: once the cover is gone, most of them do nothing. During a call the
    // locked pointer keeps it alive until the wait ends.
    const std::weak_ptr<MonitorCover> weak = weak_from_this();
    s.cover = [weak](DisplayID display, std::string text, std::shared_ptr<WindowHomes> homes,
                     std::function<void()> action) -> QCoro::Task<void> {
        if (const auto self = weak.lock())
            co_await self->cover(display, std::move(text), std::move(homes), std::move(action));
    };
    s.uncover = [weak](bool afterLock) -> QCoro::Task<void> {
        if (const auto self = weak.lock())
            co_await self->uncover(afterLock);
    };
    s.holdForLock = [weak](std::function<void()> action) {
        if (const auto self = weak.lock())
            self->holdForLock(std::move(action));
    };
    s.stopGathering = [weak]() -> QCoro::Task<void> {
        if (const auto self = weak.lock())
            co_await self->stopGathering();
    };
    s.dimmed = [weak](DisplayID display,
                      std::function<QCoro::Task<bool>()> work) -> QCoro::Task<bool> {
        if (const auto self = weak.lock())
            co_return co_await self->dimmed(display, std::move(work));
        // The work belongs to the caller, so it runs even with no cover left; only the darkening
        // is missing.
        co_return co_await work();
    };
    s.undim = [weak] {
        if (const auto self = weak.lock())
            self->undim();
    };
    s.showPutBack = [weak](int windows) {
        if (const auto self = weak.lock())
            self->showPutBack(windows);
    };
    s.liftPutBack = [weak] {
        if (const auto self = weak.lock())
            self->liftPutBack();
    };
    s.putBackSkipped = [weak] {
        if (const auto self = weak.lock())
            self->putBackSkipped();
    };
}

} // namespace orvanta
