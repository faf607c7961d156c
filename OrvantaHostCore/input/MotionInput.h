#pragma once

namespace orvanta {

struct ChannelMessage;

// One session's continuous pointer motion and trackpad scrolling on the Mac. The server keeps at
// most one, made when the session's peer is, with its cursor mirror. Main thread.
class MotionInput {
public:
    virtual ~MotionInput() = default;

    // A "pointer-motion", "scroll-phase" or "scroll-motion" message from the device.
    virtual void handleMotion(const ChannelMessage& message) = 0;
    // Ends any scroll gesture or coasting (posting the closing scroll events) and stops its
    // timer.
    virtual void stop() = 0;
};

} // namespace orvanta
