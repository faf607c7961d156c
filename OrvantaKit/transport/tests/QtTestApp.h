#pragma once

#include "OrvantaKit/testing/Slowdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace orvanta::test {

// The one Qt application of a test program, made on first use and kept to the end: Qt wants it
// made on the main thread before any socket or timer.
inline QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Turns the Qt loop until `done` answers true or `limitMs` passed (a quiet machine's, scaled by
// the run's slow-down factor).
inline bool runUntil(const std::function<bool()>& done, int limitMs = 5000) {
    qtApp();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > testing::scaledMs(limitMs / 1000.0).count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace orvanta::test
