/*
 * Joins one D-Bus signal to one callback: the constructor subscribes the private slot, the slot
 * passes the flag on, and the destructor ends the subscription only if it was made.
 */
#include "OrvantaHostCore/intake/SleepWatch.h"

#include "OrvantaKit/support/Log.h"

#include <QDBusConnection>

#include <exception>

namespace orvanta {
namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString signal = QStringLiteral("PrepareForSleep");

} // namespace

SleepWatch::SleepWatch(std::function<void(bool goingToSleep)> handler)
    : handler_(std::move(handler)) {
    auto bus = QDBusConnection::systemBus();
    // Without a bus the && stops before connect, so watching_ stays false and the destructor has
    // nothing to undo.
    watching_ = bus.isConnected() &&
                bus.connect(service, path, interface, signal, this, SLOT(prepareForSleep(bool)));
}

SleepWatch::~SleepWatch() {
    if (watching_)
        QDBusConnection::systemBus().disconnect(service, path, interface, signal, this,
                                                SLOT(prepareForSleep(bool)));
}

void SleepWatch::prepareForSleep(bool start) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (!handler_)
        return;
    // Qt delivers the signal from its event loop, and an exception must not leave a slot.
    try {
        handler_(start);
    } catch (const std::exception& error) {
        Log::line(std::string("host: the sleep handler failed (") + error.what() + ")");
    } catch (...) {
        Log::line("host: the sleep handler failed");
    }
}

} // namespace orvanta
