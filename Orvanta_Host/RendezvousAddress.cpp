#include "Orvanta_Host/RendezvousAddress.h"

#include <QHostAddress>
#include <QUrl>

namespace orvanta::RendezvousAddress {

bool acceptable(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    if (url.scheme() != QStringLiteral("http"))
        return false;
    if (url.host() == QStringLiteral("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace orvanta::RendezvousAddress
