#pragma once

#include <QColor>
#include <QIcon>

#include <string_view>

namespace orvanta {

// The pictures the windows show for their symbols: the kinds of device ("iphone", "ipad",
// "visionpro", "laptopcomputer", "ipad.and.iphone") and the status marks
// ("checkmark.circle.fill", "xmark.circle", "exclamationmark.triangle.fill"). The desktop's icon
// theme draws them where it has them; otherwise a small picture of our own, in `colour`, does.
// Main thread (Qt's painting).
namespace SymbolIcon {

QIcon icon(std::string_view symbol, const QColor& colour);
// Our own picture alone, never the theme's: what a desktop without an icon theme shows.
QIcon drawn(std::string_view symbol, const QColor& colour);

} // namespace SymbolIcon

} // namespace orvanta
