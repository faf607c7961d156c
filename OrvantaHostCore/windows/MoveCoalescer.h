#pragma once

#include <limits>
#include <map>
#include <optional>

namespace orvanta {

// Merges bursts of notices about one key (a window being dragged) into looks at most `interval`
// apart: the first notice is looked at at once, later ones within the interval become one look
// an interval after the previous, and no notice is left without a look after it. A value; any
// thread, one at a time.
template <class Key> class MoveCoalescer {
public:
    explicit MoveCoalescer(double interval) : interval_(interval) {}

    // Seconds from `now` until the look that covers this notice; none when a look is already
    // due that will see it.
    std::optional<double> nextLook(const Key& key, double now) {
        const auto found = looks_.find(key);
        const double last =
            found == looks_.end() ? -std::numeric_limits<double>::infinity() : found->second;
        if (now <= last)
            return std::nullopt;
        const double next = last + interval_;
        const double due = now <= next ? next : now;
        looks_[key] = due;
        return due - now;
    }

private:
    double interval_;
    std::map<Key, double> looks_;
};

} // namespace orvanta
