/*
 * Turns Qt's reachability changes into calls of one handler. The connection uses this object as
 * its context, so it ends when the object is destroyed.
 */
#include "OrvantaHostCore/rendezvous/PathWatch.h"

#include "OrvantaKit/support/Log.h"

#include <QNetworkInformation>

#include <exception>

namespace orvanta {

PathWatch::PathWatch(std::function<void(bool viable)> handler) : handler_(std::move(handler)) {
    // instance() stays null until a backend is loaded; one that is already loaded is reused.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    auto* information = QNetworkInformation::instance();
    if (!information)
        return;
    watching_ = true;
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (!handler_)
                    return;
                // An exception must not travel back into Qt's signal delivery, so it ends here as
                // a log line.
                try {
                    handler_(reachability != QNetworkInformation::Reachability::Disconnected);
                } catch (const std::exception& error) {
                    Log::line(std::string("host: the network path handler failed (") +
                              error.what() + ")");
                }
            });
}

} // namespace orvanta
