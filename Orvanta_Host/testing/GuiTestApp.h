#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace orvanta::test {

// The one widget application of a test program, made on first use and kept to the end. Without
// a platform chosen it draws offscreen, so the tests need no display server.
inline QApplication& guiApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Leaves a picture of the widget in the build's "ui-shots" folder, for people to look at; no
// test compares it. Answers whether it was written.
inline bool saveShot(QWidget& widget, const QString& name) {
#ifdef ORVANTA_UI_SHOTS
    const QDir folder(QStringLiteral(ORVANTA_UI_SHOTS));
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    return widget.grab().save(folder.filePath(name + QStringLiteral(".png")));
#else
    (void)widget;
    (void)name;
    return false;
#endif
}

} // namespace orvanta::test
