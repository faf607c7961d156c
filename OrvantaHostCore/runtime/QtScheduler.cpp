/*
 * Runs work on the Qt event loop. Posts become queued calls on a context object and timers become
 * its QTimer children, so both end with the scheduler. A timer handle shares only a small state
 * with its QTimer, which either side may outlive.
 */
#include "OrvantaHostCore/runtime/QtScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvanta {
namespace {

// QTimer counts in whole milliseconds within an int.
int milliseconds(double seconds) {
    const double ms = std::round(std::max(seconds, 0.0) * 1000.0);
    // Capped before the cast, as a larger double would not fit an int; the cap is about 24.8 days.
    return static_cast<int>(std::min(ms, static_cast<double>(INT_MAX)));
}

} // namespace

QtScheduler::QtScheduler() : context_(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;

void QtScheduler::post(Work work) {
    // Queued calls on a context object are thread-safe and dropped if the context is gone.
    QMetaObject::invokeMethod(
        context_.get(), [work = std::move(work)] { runGuarded(work); }, Qt::QueuedConnection);
}

Timer QtScheduler::after(double seconds, Work work) {
    return start(seconds, false, std::move(work));
}

Timer QtScheduler::every(double seconds, Work work) {
    return start(std::max(seconds, shortestInterval), true, std::move(work));
}

Timer QtScheduler::start(double seconds, bool repeating, Work work) {
    auto state = std::make_shared<Timer::State>();
    auto* timer = new QTimer(context_.get());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    QPointer<QTimer> guard(timer);
    // The guarded pointer turns null when the QTimer is gone, so a late cancel does nothing.
    state->release = [guard] {
        if (!guard)
            return;
        guard->stop();
        // Deleted later, since the work may cancel its own timer while the timer's handler is
        // still running.
        guard->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, timer,
                     // The timer owns the state: a fire-and-forget timer still fires.
                     [s = state, repeating, guard, work = std::move(work)] {
                         if (!s->active)
                             return;
                         if (!repeating) {
                             // Finished before the work runs, so the handle no longer counts as
                             // active and a cancel from inside has nothing to release.
                             s->active = false;
                             s->release = nullptr;
                             if (guard)
                                 guard->deleteLater();
                         }
                         runGuarded(work);
                     });
    timer->start(milliseconds(seconds));
    return Timer(state);
}

} // namespace orvanta
