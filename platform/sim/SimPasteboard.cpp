/*
 * Keeps the item as a shared constant vector beside a counter that rises with every change under
 * the same lock, so a snapshot pairs content with its own count.
 */
#include "platform/sim/SimPasteboard.h"

namespace orvanta {

std::int64_t SimPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

Pasteboard::Snapshot SimPasteboard::snapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{changeCount_, item_};
}

std::int64_t SimPasteboard::write(std::vector<Representation> item) {
    std::lock_guard lock(mutex_);
    // Makes a new vector and leaves the old one alone, so snapshots taken earlier keep their
    // content.
    item_ = std::make_shared<const std::vector<Representation>>(std::move(item));
    return ++changeCount_;
}

void SimPasteboard::setCopiesWanted(bool wanted) {
    std::lock_guard lock(mutex_);
    copiesWanted_ = wanted;
}

bool SimPasteboard::copiesWanted() const {
    std::lock_guard lock(mutex_);
    return copiesWanted_;
}

void SimPasteboard::copyUnreadable() {
    std::lock_guard lock(mutex_);
    item_.reset();
    ++changeCount_;
}

// An empty item gives an empty list, not none.
std::optional<std::vector<Pasteboard::Representation>> SimPasteboard::content() const {
    std::lock_guard lock(mutex_);
    if (!item_)
        return std::nullopt;
    return *item_;
}

} // namespace orvanta
