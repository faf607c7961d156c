#pragma once

#include "OrvantaKit/device/ViewerKeyboard.h"
#include "OrvantaKit/device/ViewerPointer.h"
#include "OrvantaKit/device/ViewerScroll.h"
#include "OrvantaKit/wire/ChannelMessage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

// The device app's viewer window on another Mac, scripted: the Mac's picture fitted into the
// window's view, and the window's mouse, key and scroll events turned into the session's messages
// by the shared rules, as the device app does. Pointer messages and Space presses go on
// "frames" with the scroll phases; running scroll totals on "motion". A value owned by its
// test; it sends through the function it is given.
class ViewerScript {
public:
    // Sends one message on the named channel; answers whether the channel took it.
    using Send = std::function<bool(const ChannelMessage& message, const std::string& label)>;

    // A picture of the Mac's display size `picture` (points) in a view of `view`.
    ViewerScript(Size picture, Rect view, Send send);

    // Where the picture sits in the view.
    const Rect& picture() const { return picture_; }

    // A mouse event at a point of the view; what was sent, if anything.
    std::optional<WindowPointer::Sent> mouse(WindowPointer::Event event, Point at);
    // A key event of the window; the presses sent ("hidkey"), none when the viewer keeps it.
    std::vector<WindowKeyboard::Press> key(const WindowKeyboard::Event& event);
    // A scroll-wheel or trackpad event; with Option held, a two-finger swipe may become a Space
    // command instead. Totals and velocities go out in picture widths and heights.
    void scroll(const WindowScroll::Event& event, bool optionHeld = false);

    // The gesture ids used so far: each gesture takes the next.
    std::int64_t gestures() const { return gesture_; }

private:
    void press(const std::vector<WindowKeyboard::Press>& presses);
    void sendStep(const WindowScroll::Step& step);

    Rect picture_;
    Send send_;
    WindowPointer pointer_;
    WindowKeyboard keyboard_;
    WindowScroll scrolling_;
    OptionSwipe swipe_;
    std::int64_t gesture_ = 0;
    std::int64_t seq_ = 0;
};

} // namespace orvanta::testdevice
