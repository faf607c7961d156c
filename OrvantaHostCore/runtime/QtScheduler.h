#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"

#include <memory>

class QObject;

namespace orvanta {

// The live scheduler on the Qt main loop: posts are queued calls, timers are precise QTimers.
// Made on the main thread after the QCoreApplication; work still pending when it is destroyed
// never runs.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    void post(Work work) override;
    Timer after(double seconds, Work work) override;
    Timer every(double seconds, Work work) override;

private:
    Timer start(double seconds, bool repeating, Work work);

    std::unique_ptr<QObject> context_;
};

} // namespace orvanta
