/*
 * Picks the icon for a status kind: two kinds have an SVG of their own, built on first use and
 * kept, while idle takes the application's icon.
 */
#include "Orvanta_Host/status/StatusIcon.h"

#include "Orvanta_Host/windows/AppIdentity.h"

namespace orvanta::StatusIcon {

QIcon icon(StatusIconKind kind) {
    switch (kind) {
    case StatusIconKind::beingViewed: {
        static const QIcon beingViewed = AppIdentity::fromSvg(beingViewedFile);
        return beingViewed;
    }
    case StatusIconKind::warning: {
        static const QIcon warning = AppIdentity::fromSvg(warningFile);
        return warning;
    }
    case StatusIconKind::idle:
        break;
    }
    return AppIdentity::icon();
}

} // namespace orvanta::StatusIcon
