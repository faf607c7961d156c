// The input side of the session: the device's pointer, keys, apps and answers as the peer's
// callbacks bring them, acted on through the environment's input closures, and the gate that
// holds input back while windows come over to the device's display.

#include "OrvantaHostCore/input/CursorMirror.h"
#include "OrvantaHostCore/input/MotionInput.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvanta {
namespace {

// A press held back while windows come over tells the device at most this often.
constexpr double arrangingReminderEvery = 1.0;
// A pointer pushed past the display's bottom or top edge is told so by this vertical delta, so
// that the Dock and the menu bar still reveal themselves.
constexpr int edgePush = 8;

bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isPress(const std::string& kind) {
    return endsWith(kind, "down");
}

bool isRelease(const std::string& kind) {
    return endsWith(kind, "up");
}

bool contains(const Rect& rect, Point point) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() &&
           point.y < rect.maxY();
}

double secondsBetween(Date earlier, Date later) {
    return std::chrono::duration<double>(later - earlier).count();
}

} // namespace

void HostSignalingServer::wirePeerInput(const std::shared_ptr<HostPeer>& wired) {
    const auto current = whilePeerIsCurrent(wired);
    const std::weak_ptr<HostSignalingServer> weak = weak_from_this();
    const std::weak_ptr<HostPeer> weakPeer = wired;

    // A device that only talks on its channels is alive all the same.
    wired->onAlive = [current] {
        if (const auto server = current())
            server->lastActivity = server->environment.clock->now();
    };

    wired->onInput = [current, weakPeer](const std::string& kind, double x, double y) {
        const auto server = current();
        if (!server)
            return;
        // Clamping below keeps a NaN as it is, and a NaN point is no point on any display.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            Log::line("host: pointer input dropped — a position that isn't a finite number");
            return;
        }
        if (!server->inputAllowed(isPress(kind)))
            return;
        const auto& input = server->environment.input;
        if (server->pixelWidth <= 0 || server->pixelHeight < 1) {
            if (isRelease(kind)) {
                input.releaseButtons();
                server->textFocusPress.reset();
            }
            return;
        }
        const double w = static_cast<double>(server->pixelWidth);
        const double h = static_cast<double>(server->pixelHeight);
        const int push = y >= 1 ? edgePush : y < 0 ? -edgePush : 0;
        // Never the display's right or bottom edge: that point belongs to the next display.
        const double cx = std::min(std::max(x, 0.0), (w - 1) / w);
        const double cy = std::min(std::max(y, 0.0), (h - 1) / h);
        const Rect rect{server->displayOrigin, {w, h}};
        input.pointer(kind, cx, cy, rect, push);

        const Point press{rect.minX() + w * cx, rect.minY() + h * cy};
        if (kind == "down")
            server->textFocusPress = press;
        if (kind != "up")
            return;
        const Point at = server->textFocusPress.value_or(press);
        server->textFocusPress.reset();
        server->scheduleClickFocusCheck(weakPeer.lock(), at);
    };

    spaceKeys = SpaceShortcut{};
    wired->onPhysicalKey = [current, weakPeer, input = environment.input](std::int64_t usage,
                                                                          bool down) {
        const auto server = current();
        if (!server || !server->inputAllowed(down))
            return;
        if (server->spaceKeys.update(usage, down))
            server->handleSpaceShortcut(SpaceShortcut::commandForUsage(usage));
        input.physicalKey(usage, down);
        if (server->spaceKeys.wantsFocusCheck(usage, down))
            server->scheduleKeyFocusCheck(weakPeer.lock());
    };
    wired->onKeyboard = [current, weakPeer,
                         input = environment.input](const std::optional<std::string>& text,
                                                    const std::optional<std::string>& key,
                                                    const std::vector<std::string>& modifiers) {
        const auto server = current();
        if (!server || !server->inputAllowed(true))
            return;
        if (SpaceShortcut::isTypedShortcut(key, modifiers))
            server->handleSpaceShortcut(SpaceShortcut::commandForKey(key));
        std::optional<std::int64_t> before;
        if (!text && key == "return" && modifiers.empty() && server->textAreaFocused)
            before = server->environment.characterCount();
        input.key(text, key, modifiers);
        if (before)
            server->startReturnCheck(*before, weakPeer.lock());
        if (SpaceShortcut::typedWantsFocusCheck(key, modifiers))
            server->scheduleKeyFocusCheck(weakPeer.lock());
    };

    // Held keys and buttons are let go when the device's channel goes, even when the server is
    // gone; but an earlier peer's loss, after a hand-over or a return from grace, must not let go
    // of what the device now in session holds.
    wired->onDisconnected = [weak, weakPeer, input = environment.input] {
        const auto server = weak.lock();
        if (server && server->peer && server->peer != weakPeer.lock())
            return;
        input.releaseAll();
        if (server)
            server->spaceKeys = SpaceShortcut{};
    };

    // Held keys are let go as a gap opens: the desktop would repeat them all through it. The
    // buttons wait for the allowance, so a drag outlives a short gap.
    wired->onGapBegan = environment.input.releaseKeys;
    wired->gapAllowance = [weak, staleAfter = environment.sessionStaleAfter] {
        const auto server = weak.lock();
        if (!server)
            return 0.0;
        const double silent =
            secondsBetween(server->lastActivity, server->environment.clock->now());
        return std::max(0.0, staleAfter - silent);
    };

    wired->onAppsRequest = [weakPeer, isLocked = environment.lockScreen.isLocked,
                            listApps = environment.listApps] {
        const auto asking = weakPeer.lock();
        if (!asking)
            return;
        asking->sendApps(isLocked() ? std::vector<RunningApps::Entry>{} : listApps());
    };

    wired->onActivateApp = [current](std::int32_t pid) {
        const auto server = current();
        if (!server)
            return;
        server->appToBringBack = AppToBringBack{pid, server->environment.clock->now()};
        server->environment.activateApp(pid);
    };

    wired->onUnlock = [current](std::shared_ptr<const SecretText> text) {
        if (const auto server = current())
            server->unlockFromDevice(std::move(text));
    };

    wired->onHandoverAnswer = [current](bool allow, std::int64_t id) {
        if (const auto server = current())
            server->handleHandoverAnswer(allow, id);
    };
}

bool HostSignalingServer::inputAllowed(bool isPress) {
    if (pictureHold != PictureHold::arranging)
        return true;
    if (!isPress)
        return false;
    const Date now = environment.clock->now();
    if (secondsBetween(arrangingReminded, now) < arrangingReminderEvery)
        return false;
    arrangingReminded = now;
    Log::line("host: a tap or a key while windows come over — not passed on; the device told");
    if (peer)
        peer->sendArranging(true, std::nullopt);
    return false;
}

void HostSignalingServer::movePointerOntoDeviceDisplay(const std::string& why) {
    const Rect rect{displayOrigin,
                    {static_cast<double>(pixelWidth), static_cast<double>(pixelHeight)}};
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;
    if (virtualDisplayID == 0 || virtualDisplayID != displayID)
        return;
    const auto location = environment.input.pointerLocation();
    if (!location || contains(rect, *location))
        return;
    environment.input.pointer("move", 0.5, 0.5, rect, 0);
    Log::line("host: the pointer onto the device's display (" + why + ")");
}

void HostSignalingServer::startMotionInput(const std::shared_ptr<HostPeer>& wired) {
    const std::weak_ptr<HostSignalingServer> weak = weak_from_this();
    const std::weak_ptr<HostPeer> weakPeer = wired;
    motion = MotionInput::make(
        environment.input.trackpadScroll,
        [weak]() -> std::optional<std::pair<double, double>> {
            const auto server = weak.lock();
            if (!server || server->pixelWidth <= 0 || server->pixelHeight <= 0)
                return std::nullopt;
            return std::pair{static_cast<double>(server->pixelWidth),
                             static_cast<double>(server->pixelHeight)};
        },
        environment.clock, environment.scheduler);
    const std::weak_ptr<MotionInput> weakMotion = motion;
    motion->cursor = CursorMirror::make(
        [weakPeer](const Bytes& png, double hotX, double hotY) {
            if (const auto to = weakPeer.lock())
                to->sendCursor(png, hotX, hotY);
        },
        environment.input.cursorShape, environment.scheduler);
    const std::weak_ptr<CursorMirror> weakCursor = motion->cursor;

    wired->onOpen = [previous = wired->onOpen, weakCursor] {
        if (previous)
            previous();
        if (const auto cursor = weakCursor.lock())
            cursor->start();
    };
    // Pointer motion goes straight to the pointer handler: a move is no press that ends a
    // scroll.
    wired->onMotion = [weak, weakMotion, pointer = wired->onInput](const ChannelMessage& message) {
        if (const auto server = weak.lock();
            server && server->pictureHold == PictureHold::arranging)
            return;
        const auto input = weakMotion.lock();
        if (!input)
            return;
        if (const auto* moved = message.as<ChannelMessage::PointerMotion>()) {
            // The motion channel is unordered: an older position must not pull the pointer back.
            if (moved->seq <= input->pointerSeq)
                return;
            input->pointerSeq = moved->seq;
            if (pointer)
                pointer("move", moved->x, moved->y);
            return;
        }
        input->handle(message);
    };
    wired->onInput = [weakMotion, previous = wired->onInput](const std::string& kind, double x,
                                                             double y) {
        if (isPress(kind))
            if (const auto input = weakMotion.lock())
                input->stop();
        if (previous)
            previous(kind, x, y);
    };
    wired->onDisconnected = [weakMotion, previous = wired->onDisconnected] {
        if (const auto input = weakMotion.lock())
            input->stop();
        if (previous)
            previous();
    };
}

} // namespace orvanta
