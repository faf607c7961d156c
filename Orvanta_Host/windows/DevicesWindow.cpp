/*
 * Copies the signaling server's device list into the model and manages the window that draws it.
 * Showing reloads first, so a new view starts from current rows, and an existing window is reused.
 * A removal travels from the view through the model's callback to the server.
 */
#include "Orvanta_Host/windows/DevicesWindow.h"

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "Orvanta_Host/windows/DevicesView.h"
#include "Orvanta_Host/windows/WindowPlacement.h"

namespace orvanta {
namespace {

// The content's size when the window is first made, in points.
constexpr QSize devicesFirstSize{620, 360};

} // namespace

DevicesWindow::DevicesWindow(std::shared_ptr<HostSignalingServer> server,
                             std::function<void()> addDevice)
    : server_(std::move(server)) {
    model_.addDevice = std::move(addDevice);
    // The callback holds the server weakly, so it doesn't keep the server alive by itself.
    model_.remove = [weak = std::weak_ptr<HostSignalingServer>(server_)](const Bytes& id) {
        removeDevice(weak, id);
    };
}

DevicesWindow::~DevicesWindow() {
    // The view has no parent to delete it. It refers to model_, so it must go before the members
    // do; deleting null is harmless if it was never made.
    delete window_.data();
}

void DevicesWindow::show() {
    reload();
    if (!window_) {
        window_ = new DevicesView(model_);
        window_->resize(devicesFirstSize);
        WindowPlacement::place(*window_, server_->environment.settings, "DevicesWithAccess");
    }
    WindowPlacement::present(*window_);
}

void DevicesWindow::reload() {
    const auto live = server_->liveDeviceKey();
    std::vector<DevicesModel::Row> rows;
    for (const auto& device : server_->pairedDevices()) {
        // With no current session, live is empty and no row is marked.
        rows.push_back({device.key, device.name, device.kind, device.added,
                        DevicesModel::wordsText(server_->safetyWords(device.key)),
                        live && *live == device.key});
    }
    model_.update(std::move(rows), server_->devicesUnverifiable);
}

void DevicesWindow::removeDevice(const std::weak_ptr<HostSignalingServer>& server,
                                 const Bytes& key) {
    const auto device = P256::PublicKey::fromX963(key);
    if (!device)
        return;
    // The lock keeps the server alive for the length of the call.
    if (const auto engine = server.lock())
        engine->removeDevice(*device);
}

} // namespace orvanta
