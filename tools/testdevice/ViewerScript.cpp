/*
 * Runs scripted window events through the shared pointer, keyboard and scroll rules and hands the
 * resulting messages to the send function. A scroll event meets the swipe rules first, which may
 * turn it into key presses, pass it on as scrolling or let nothing come of it. These rule objects
 * and the gesture counters live across calls, so events must be given in the order a window would
 * deliver them.
 */
#include "tools/testdevice/ViewerScript.h"

#include <utility>
#include <variant>

namespace orvanta::testdevice {

ViewerScript::ViewerScript(Size picture, Rect view, Send send)
    : picture_(PictureGeometry::fitted(picture, view)), send_(std::move(send)) {}

// The result tells what the pointer rules produced, even when the channel did not take it.
std::optional<WindowPointer::Sent> ViewerScript::mouse(WindowPointer::Event event, Point at) {
    const auto sent = pointer_.handle(event, false, false, std::nullopt, at, picture_);
    if (sent)
        send_(ChannelMessage::Pointer{sent->kind, sent->x, sent->y}, "frames");
    return sent;
}

std::vector<WindowKeyboard::Press> ViewerScript::key(const WindowKeyboard::Event& event) {
    const auto presses = keyboard_.presses(event);
    if (!presses)
        return {};
    press(*presses);
    return *presses;
}

void ViewerScript::press(const std::vector<WindowKeyboard::Press>& presses) {
    for (const auto& each : presses)
        send_(ChannelMessage::PhysicalKey{each.usage, each.down}, "frames");
}

void ViewerScript::scroll(const WindowScroll::Event& event, bool optionHeld) {
    // The device counts deltas as the window gets them.
    const auto answer = swipe_.handle(event, optionHeld, true);
    if (const auto* pressed = std::get_if<OptionSwipe::Press>(&answer)) {
        press(keyboard_.spacePresses(pressed->command));
        return;
    }
    if (!std::holds_alternative<OptionSwipe::Scroll>(answer))
        return;
    for (const auto& step : scrolling_.handle(event))
        sendStep(step);
}

void ViewerScript::sendStep(const WindowScroll::Step& step) {
    // Nothing sent may be a number that is none: with no picture there is nothing to scroll.
    if (isEmpty(picture_))
        return;
    const double w = picture_.size.width;
    const double h = picture_.size.height;
    // The new id comes before the message, and later steps reuse it until the next start. The
    // sequence restarts, so a gesture's first motion carries 1.
    if (std::holds_alternative<WindowScroll::Began>(step)) {
        ++gesture_;
        seq_ = 0;
        send_(ScrollPhase{gesture_, ScrollPhase::Phase::began, 0, 0, 0, 0}, "frames");
    } else if (const auto* moved = std::get_if<WindowScroll::Moved>(&step)) {
        // Totals become fractions of the fitted picture: 40 points across a picture 800 wide go
        // out as 0.05.
        send_(ChannelMessage::ScrollMotion{gesture_, ++seq_, moved->total.dx / w,
                                           moved->total.dy / h},
              "motion");
    } else if (const auto* ended = std::get_if<WindowScroll::Ended>(&step)) {
        send_(ScrollPhase{gesture_, ScrollPhase::Phase::ended, ended->total.dx / w,
                          ended->total.dy / h, ended->velocity.dx / w, ended->velocity.dy / h},
              "frames");
    } else if (const auto* cancelled = std::get_if<WindowScroll::Cancelled>(&step)) {
        // A cancelled gesture reports how far it came but zero velocity.
        send_(ScrollPhase{gesture_, ScrollPhase::Phase::cancelled, cancelled->total.dx / w,
                          cancelled->total.dy / h, 0, 0},
              "frames");
    }
}

} // namespace orvanta::testdevice
