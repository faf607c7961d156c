#pragma once

#include "Orvanta_Host/windows/AddDeviceModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class Clock;
class Scheduler;

// The Add a Device window's content, remade from the model at every change: the code panel while
// a code waits, the device and its four words while the owner decides, then the outcome. No button
// is a default one: Return and Escape do what each screen says, and on the decision screen both
// deny, so Allow takes a click. Device names are plain text.
// Main thread; owned by its controller.
class AddDeviceView final : public QWidget {
public:
    static inline const QString title = QStringLiteral("Add a Device");
    static constexpr int width = 420;

    struct Actions {
        std::function<void()> allow;
        std::function<void()> deny;
        std::function<void()> newCode;
        std::function<void()> close;
        std::function<void()> showDevices;
    };

    // `readyMessage` gives the sentence shown under a pairing that finished setup.
    AddDeviceView(AddDeviceModel& model, Actions actions, std::shared_ptr<Clock> clock,
                  std::shared_ptr<Scheduler> scheduler,
                  std::function<std::string()> readyMessage = nullptr);

    // Builds the content for the model as it is now.
    void rebuild();
    // Called when the window is closed, whichever way.
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AddDeviceModel& model_;
    Actions actions_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<std::string()> readyMessage_;
    QWidget* content_ = nullptr;
    // What Return and Escape do on the screen shown; none for nothing.
    std::function<void()> returnAction_;
    std::function<void()> escapeAction_;
};

} // namespace orvanta
