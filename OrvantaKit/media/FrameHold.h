#pragma once

#include <optional>
#include <utility>

namespace orvanta {

// Keeps captured frames back while the picture is held and gives out only the newest one when
// the hold ends, so the device never sees the frames in between. A value; the capture keeps it
// under its own state lock.
template <typename T> class FrameHold {
public:
    bool isOn() const { return isOn_; }
    void setOn(bool on) { isOn_ = on; }

    // The frame to pass on now: the frame itself while the hold is off; none while it is on (the
    // frame is kept in place of the one kept before).
    std::optional<T> offer(T frame) {
        if (!isOn_)
            return frame;
        newest_ = std::move(frame);
        return std::nullopt;
    }

    // Turns the hold off and gives the frame kept back, if any.
    std::optional<T> release() {
        isOn_ = false;
        return std::exchange(newest_, std::nullopt);
    }

    // Drops the kept frame; the hold stays as it is.
    void clear() { newest_.reset(); }

private:
    bool isOn_ = false;
    std::optional<T> newest_;
};

} // namespace orvanta
