/*
 * Tells whether the caller is on the main thread, and logs and aborts when a call that must be
 * there is not.
 */
#include "OrvantaHostCore/runtime/MainThread.h"

#include "OrvantaKit/support/Log.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <string>
#include <thread>

namespace orvanta {
namespace {

// Static initialisation runs on the process's first thread.
const std::thread::id firstThread = std::this_thread::get_id();

} // namespace

bool isMainThread() {
    // Looked up on each call, so the answer follows the application's thread as soon as an
    // application exists.
    if (const auto* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == firstThread;
}

void assertMainThread(const char* where) {
    if (isMainThread())
        return;
    Log::line(std::string("host: ") + where + " ran off the main thread — stopping");
    std::abort();
}

} // namespace orvanta
