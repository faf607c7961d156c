// The device's display as the session drives it: display tasks that run one after another,
// each preparing the display in the device's shape and beginning the picture, or giving the
// display up. The display itself (virtual display, covers, capture) comes with the display
// subsystem; until then a display task prepares nothing, the picture does not start, and the
// main display is what a device would see.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/capture/ScreenCapture.h"

namespace orvanta {
namespace {

QCoro::Task<void> runAfter(std::optional<QCoro::Task<void>> previous,
                           std::function<QCoro::Task<void>()> body) {
    if (previous) {
        co_await std::move(*previous);
        // Dropped at once, so finished tasks never pile up behind the newest one.
        previous.reset();
    }
    co_await body();
}

} // namespace

void HostSignalingServer::queueDisplayTask(std::function<QCoro::Task<void>()> body) {
    auto previous = std::move(displayWork);
    displayWork.reset();
    displayWork.emplace(runAfter(std::move(previous), std::move(body)));
}

void HostSignalingServer::startDisplayWork() {
    if (!peer)
        return;
    const std::int64_t generation = ++videoGeneration;
    if (streamer) {
        streamer->stop();
        streamer.reset();
    }
    setDisplayFrame(0, 0, 0, 0);
    queueDisplayTask([weak = weak_from_this(), generation]() -> QCoro::Task<void> {
        auto server = weak.lock();
        if (!server)
            co_return;
        co_await server->prepareDeviceDisplay(generation);
        if (server->videoGeneration == generation && server->peer)
            server->beginPicture(server->peer);
    });
}

void HostSignalingServer::prepareDisplayEarly() {
    if (machine.state != ConnectionStateMachine::State::connecting)
        return;
    if (!clientDisplayPoints) {
        const auto& sessionTrust = trust.sessionTrust();
        if (!connection || !connection->isWebSocket() || !sessionTrust)
            return;
        const auto last = lastDisplayPoints.find(sessionTrust->clientKey.x963Representation());
        if (last == lastDisplayPoints.end())
            return;
        clientDisplayPoints = last->second;
    }
    const std::int64_t generation = ++videoGeneration;
    queueDisplayTask([weak = weak_from_this(), generation]() -> QCoro::Task<void> {
        if (const auto server = weak.lock())
            co_await server->prepareDeviceDisplay(generation);
    });
}

void HostSignalingServer::releaseDeviceDisplay(bool lockStarted) {
    queueDisplayTask([weak = weak_from_this(), lockStarted]() -> QCoro::Task<void> {
        if (const auto server = weak.lock())
            co_await server->giveUpDeviceDisplay(lockStarted);
    });
}

void HostSignalingServer::setDisplayFrame(double x, double y, double width, double height) {
    displayOrigin = Point{x, y};
    pixelWidth = static_cast<std::int64_t>(width);
    pixelHeight = static_cast<std::int64_t>(height);
}

QCoro::Task<void> HostSignalingServer::prepareDeviceDisplay(std::int64_t) {
    co_return;
}

void HostSignalingServer::beginPicture(const std::shared_ptr<HostPeer>&) {}

QCoro::Task<void> HostSignalingServer::giveUpDeviceDisplay(bool) {
    co_return;
}

} // namespace orvanta
