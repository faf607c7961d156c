#include "Orvanta_Host/MemoryReturn.h"

#include <QTimer>

#include <filesystem>
#include <malloc.h>

namespace orvanta {

void MemoryReturn::bound() {
    ::mallopt(M_ARENA_MAX, arenas);
}

bool MemoryReturn::Fall::note(std::size_t threads) {
    if (threads == 0)
        return false;
    if (threads >= most_) {
        most_ = threads;
        return false;
    }
    most_ = threads;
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

MemoryReturn::MemoryReturn() : timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (fall_.note(threads()))
            ::malloc_trim(0);
    });
    timer_->start(pollMilliseconds);
}

MemoryReturn::~MemoryReturn() = default;

} // namespace orvanta
