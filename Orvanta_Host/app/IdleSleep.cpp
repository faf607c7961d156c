#include "Orvanta_Host/app/IdleSleep.h"

#include "OrvantaKit/support/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta::IdleSleep {

int hold() {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        Log::line("host-app: logind idle:sleep inhibitor failed: no system bus");
        return -1;
    }
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Orvanta Host")
         << QStringLiteral("Orvanta Host keeps this computer reachable") << QStringLiteral("block");
    // logind answers at once; a bus that doesn't must not hold up the launch for long.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        Log::line("host-app: logind idle:sleep inhibitor failed: " +
                  reply.error().message().toStdString());
        return -1;
    }
    // The reply's descriptor closes with the reply: the inhibitor lasts while a copy is open.
    return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

} // namespace orvanta::IdleSleep
