#pragma once

#include "Orvanta_Host/windows/DevicesModel.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace orvanta {

class DevicesView;
class HostSignalingServer;

// The Devices with Access window: the devices on this Mac's signed device list, the one in use
// marked, with adding (through Add a Device) and removing. The application makes one and asks it
// to reload at every change of the device list or of its status; the window is made on the
// first `show`, where the owner last left it or centred, and kept: closing only hides it. Main
// thread.
class DevicesWindow {
public:
    // `addDevice` opens Add a Device for a new device.
    DevicesWindow(std::shared_ptr<HostSignalingServer> server, std::function<void()> addDevice);
    ~DevicesWindow();
    DevicesWindow(const DevicesWindow&) = delete;
    DevicesWindow& operator=(const DevicesWindow&) = delete;

    // Reloads, makes the window on first use and brings it to the front.
    void show();
    // Rebuilds the rows from the engine, shown or not.
    void reload();

    // Removes the device whose X9.63 key this is, while the engine lives; an id that is not a
    // P-256 public key does nothing.
    static void removeDevice(const std::weak_ptr<HostSignalingServer>& server, const Bytes& key);

    DevicesModel& model() { return model_; }
    // None until the first `show`.
    DevicesView* window() const { return window_; }

private:
    std::shared_ptr<HostSignalingServer> server_;
    DevicesModel model_;
    QPointer<DevicesView> window_;
};

} // namespace orvanta
