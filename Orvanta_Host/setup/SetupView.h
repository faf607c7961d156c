#pragma once

#include "Orvanta_Host/setup/SetupModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

namespace orvanta {

// The restart step's sheet: the two ways a computer without a screen comes back after a restart,
// and the owner's choice. Return closes it (Done); choosing either way that keeps the computer as
// it is records the decision. The login settings get a button only where a program here opens
// them; otherwise, and for an encrypted disk, the steps are written out. Main thread; the setup
// view makes it, window-modal to itself.
class RestartChoices final : public QDialog {
public:
    static constexpr int width = 480;

    RestartChoices(SetupModel& model, std::function<void(SettingsPage page)> openSettings,
                   QWidget* parent);
};

// The setup window's content, remade from the model at every change: one row per step with its
// state, the current step's hint and its one button (Return presses it), the ready sentence once
// all is done, and Later (Escape) or Done. Main thread; owned by its controller.
class SetupView final : public QWidget {
public:
    static constexpr int width = 560;

    struct Context {
        // This program, as the Install Orvanta Host step names and shows it.
        std::string bundlePath;
        // Shows the program's folder in the file manager.
        std::function<void()> reveal = [] {};
        std::function<void(SettingsPage page)> openSettings = [](SettingsPage) {};
        std::function<std::string()> readyMessage = [] { return std::string(); };
    };

    SetupView(SetupModel& model, Context context);

    void rebuild();
    // Presents the restart choices; none while they are not on screen.
    void chooseRestart();
    RestartChoices* restartChoices() const { return restartChoices_; }

    // Called when the window is closed, whichever way, and each time it becomes the active one.
    std::function<void()> onClose;
    std::function<void()> onBecameKey;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* row(SetupModel::Step step, QWidget* parent);
    std::function<void()> stepAction(SetupModel::Step step);

    SetupModel& model_;
    Context context_;
    QWidget* content_ = nullptr;
    QPointer<RestartChoices> restartChoices_;
    // What Return and Escape do now; none for nothing.
    std::function<void()> returnAction_;
    std::function<void()> escapeAction_;
};

} // namespace orvanta
