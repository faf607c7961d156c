#include "Orvanta_Host/MemoryReturn.h"

#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"

#include <QTimer>

#include <filesystem>
#include <malloc.h>
#include <utility>

namespace orvanta {

void MemoryReturn::bound() {
    ::mallopt(M_ARENA_MAX, arenas);
}

void MemoryReturn::Fall::session(bool live) {
    live_ = live;
    if (live)
        owed_ = true;
}

bool MemoryReturn::Fall::note(std::size_t threads) {
    if (threads == 0)
        return false;
    const std::size_t before = std::exchange(last_, threads);
    if (live_ || !owed_ || threads != before)
        return false;
    owed_ = false;
    return true;
}

std::size_t MemoryReturn::threads() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
         !error && task != end; task.increment(error))
        ++count;
    return error ? 0 : count;
}

MemoryReturn::MemoryReturn()
    : trimmer_(std::make_unique<SerialQueue>("com.velmora.orvanta.memory",
                                             std::make_shared<QtScheduler>())),
      timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (fall_.note(threads()))
            trimmer_->async([] { ::malloc_trim(0); });
    });
    timer_->start(pollMilliseconds);
}

// The timer first, so no trim is queued while the queue finishes.
MemoryReturn::~MemoryReturn() {
    timer_.reset();
}

} // namespace orvanta
