#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace orvanta {

// One running capture of a display into the session peer's video source, with sound when the
// session has a sound channel. The environment's `capture` closure makes one, unstarted; the
// server keeps at most one. Main thread.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // Starts capturing; answers whether it started.
    virtual QCoro::Task<bool> start() = 0;
    virtual void stop() = 0;
    // While held, frames are not passed on.
    virtual void setHeld(bool held) = 0;

    // The capture stopped by itself and could not come back.
    std::function<void()> onLost;
};

// Why the picture is held.
enum class PictureHold { none, connecting, unlocking, arranging };

// What the session's video start still waits for: the device's screen size, or the "frames"
// channel to open.
enum class VideoWait { nothing, screen, channel };

} // namespace orvanta
