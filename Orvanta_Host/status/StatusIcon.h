#pragma once

#include "OrvantaHostCore/app/MenuRows.h"

#include <QIcon>
#include <QString>

namespace orvanta {

// The status item's pictures: the application's own icon in the state the host is in. A screen
// with a pointer's path swooping in from outside, outlined while no device uses the computer,
// filled with the path cut out of it while one does, and an exclamation mark on amber when
// something needs the owner. In colour on a tile of their own, so they read on light and dark
// trays alike; a screen reader hears the item's tool tip. Main thread; each icon is made on first
// use and kept for the run.
namespace StatusIcon {

// The idle picture is the application's icon itself.
inline const QString beingViewedFile = QStringLiteral(":/icons/orvanta-host-viewed.svg");
inline const QString warningFile = QStringLiteral(":/icons/orvanta-host-attention.svg");

QIcon icon(StatusIconKind kind);

} // namespace StatusIcon

} // namespace orvanta
