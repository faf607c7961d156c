// The window-list side of the server: the device asks for the Mac's windows and gets them in one
// "windows" message, and asks for one of them to be brought onto its display. Nothing is sent
// unasked, and a request from a peer that is no longer the session's is dropped.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/windows/WindowHomes.h"
#include "OrvantaKit/support/Log.h"

namespace orvanta {
namespace {

// The server while it lives and `peer` is still its session's peer; null otherwise.
std::shared_ptr<HostSignalingServer> current(const std::weak_ptr<HostSignalingServer>& server,
                                             const std::weak_ptr<HostPeer>& peer) {
    auto alive = server.lock();
    const auto asking = peer.lock();
    if (!alive || !asking || alive->peer != asking)
        return nullptr;
    return alive;
}

QCoro::Task<void> readList(std::weak_ptr<HostSignalingServer> weak) {
    auto server = weak.lock();
    if (!server)
        co_return;
    auto list = co_await server->environment.screens.windowList();
    server->windowListRead.reset();
    // The lock and the peer are those of the moment the read ends.
    if (const auto peer = server->peer) {
        if (server->environment.lockScreen.isLocked()) {
            list.clear();
        } else {
            Log::line("host: the device's list — " + std::to_string(list.size()) + " window(s)");
        }
        peer->sendWindows(list);
    }
    if (server->windowListAgain) {
        server->windowListAgain = false;
        server->readWindowList();
    }
}

QCoro::Task<void> showRequested(std::weak_ptr<HostSignalingServer> weak, WindowNumber window,
                                std::int64_t holdNumber, std::shared_ptr<HostPeer> peer) {
    auto server = weak.lock();
    if (!server)
        co_return;
    const auto show = server->environment.screens.show;
    server.reset();
    const bool shown = co_await show(window);
    Log::line(std::string("host: the window the device asked for ") +
              (shown ? "shown" : "didn't come"));
    server = weak.lock();
    if (!server || server->peer != peer)
        co_return;
    if (shown)
        server->homes()->noteInUse(window);
    // A hold begun since (a newer request, a connecting or unlocking hold) is not this one's.
    if (server->holdNumber == holdNumber)
        server->setArrangingHold(false);
}

} // namespace

void HostSignalingServer::wireWindowRequests(const std::shared_ptr<HostPeer>& made) {
    const std::weak_ptr<HostSignalingServer> weakServer = weak_from_this();
    const std::weak_ptr<HostPeer> weakPeer = made;
    made->onWindowsRequest = [weakServer, weakPeer] {
        if (const auto server = current(weakServer, weakPeer))
            server->windowsRequested();
    };
    made->onShowWindow = [weakServer, weakPeer](std::uint32_t window) {
        if (const auto server = current(weakServer, weakPeer))
            server->showWindowRequested(window);
    };
}

void HostSignalingServer::windowsRequested() {
    if (environment.lockScreen.isLocked()) {
        peer->sendWindows({});
        return;
    }
    readWindowList();
}

void HostSignalingServer::readWindowList() {
    if (windowListRead) {
        windowListAgain = true;
        return;
    }
    auto read = readList(weak_from_this());
    // A read that needed no wait has already cleared the field and sent its list.
    if (!read.isReady())
        windowListRead.emplace(std::move(read));
}

void HostSignalingServer::showWindowRequested(WindowNumber window) {
    std::optional<std::string> app;
    if (virtualDisplayID != 0 && pictureHold == PictureHold::none &&
        !environment.lockScreen.isLocked())
        app = environment.screens.windowApp(window);
    if (!app) {
        Log::line("host: a window asked for now can't be shown — locked, the picture held, or no "
                  "such window");
        return;
    }
    setArrangingHold(true, app);
    showRequested(weak_from_this(), window, holdNumber, peer);
}

} // namespace orvanta
