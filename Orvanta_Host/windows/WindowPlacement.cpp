#include "Orvanta_Host/windows/WindowPlacement.h"

#include "OrvantaHostCore/environment/Settings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace orvanta {
namespace {

// Writes a window's frame into the settings when it is hidden and when the application quits:
// not at every step of a drag. Main thread; a child of the window it keeps.
class FrameKeeper final : public QObject {
public:
    FrameKeeper(QWidget& window, std::shared_ptr<Settings> settings, std::string key)
        : QObject(&window), window_(&window), settings_(std::move(settings)), key_(std::move(key)) {
        window.installEventFilter(this);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (window_ && window_->isVisible())
                keep();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Hide)
            keep();
        return false;
    }

private:
    void keep() { settings_->setText(key_, window_->saveGeometry().toBase64().toStdString()); }

    QPointer<QWidget> window_;
    std::shared_ptr<Settings> settings_;
    std::string key_;
};

} // namespace

std::string WindowPlacement::frameKey(const std::string& autosaveName) {
    return "windowFrame-" + autosaveName;
}

void WindowPlacement::centre(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void WindowPlacement::place(QWidget& window, const std::shared_ptr<Settings>& settings,
                            const std::string& autosaveName) {
    if (!settings) {
        centre(window);
        return;
    }
    const std::string key = frameKey(autosaveName);
    const auto kept = settings->text(key);
    // A frame that can't be read back (or lies on no screen now) is no frame: centred.
    if (!kept || !window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*kept))))
        centre(window);
    new FrameKeeper(window, settings, key);
}

void WindowPlacement::titledAndClosable(QWidget& window) {
    // A dialog stays one, so it keeps its place above the window it belongs to.
    const Qt::WindowFlags type = window.windowType() == Qt::Dialog ? Qt::Dialog : Qt::Window;
    window.setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
}

void WindowPlacement::fitContent(QWidget& window) {
    // The old height would hold the window at its old size.
    window.setMinimumHeight(0);
    window.setMaximumHeight(QWIDGETSIZE_MAX);
    // Not adjustSize(), which holds a window to two thirds of its screen and cuts off the rest.
    int height = window.sizeHint().height();
    if (const QLayout* layout = window.layout(); layout && layout->hasHeightForWidth())
        height = std::max(height, layout->totalHeightForWidth(window.width()));
    window.setFixedHeight(height);
}

void WindowPlacement::present(QWidget& window) {
    window.show();
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
}

} // namespace orvanta
