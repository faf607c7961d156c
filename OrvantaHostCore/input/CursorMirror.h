#pragma once

#include "OrvantaHostCore/environment/InputTypes.h"
#include "OrvantaHostCore/runtime/Scheduler.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

// Keeps the device told of the Mac's cursor: polls its shape and sends it as PNG with its hot
// spot whenever the image or the hot spot changed. One per session, made with its motion input
// and started when the session's channel opens. Main thread; the poll holds it weakly and stops
// when it is released.
class CursorMirror : public std::enable_shared_from_this<CursorMirror> {
public:
    // A cursor changes with what lies under the pointer; ten looks a second keep up with a hand.
    static constexpr double pollEvery = 0.1;

    using Send = std::function<void(const Bytes& png, double hotX, double hotY)>;
    using Current = std::function<std::optional<CursorShape>()>;

    static std::shared_ptr<CursorMirror> make(Send send, Current current,
                                              std::shared_ptr<Scheduler> scheduler);
    CursorMirror(const CursorMirror&) = delete;
    CursorMirror& operator=(const CursorMirror&) = delete;
    ~CursorMirror();

    // Sends the cursor in force now, then polls.
    void start();
    void tick();

private:
    CursorMirror(Send send, Current current, std::shared_ptr<Scheduler> scheduler);

    Send send_;
    Current current_;
    std::shared_ptr<Scheduler> scheduler_;
    std::optional<Timer> timer_;
    // The shape last taken, sent or not: one too large to send is not tried again.
    std::optional<CursorShape> last_;
};

} // namespace orvanta
