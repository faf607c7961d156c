#pragma once

#include <QIcon>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QString>

class QPainter;

namespace orvanta {

// The status item's two pictures, drawn in code at whatever size the tray asks for: a small
// screen with a pointer's path swooping in from outside, outlined while idle and filled while a
// device uses the Mac. Trays here do not tint template pictures, so both are painted in the
// palette's window-text colour and only their coverage is designed. Main thread; each icon is
// made on first use and kept for the run.
namespace StatusIcon {

enum class Kind { idle, beingViewed };

// A cubic Bézier curve.
struct Curve {
    QPointF p0, p1, p2, p3;
};

// The side of the square the pictures are designed in, in points.
inline constexpr double side = 18;

QIcon idle();
QIcon beingViewed();
// The words a screen reader says for the picture.
QString description(Kind kind);

// Draws one picture into the 18-by-18 square at the painter's origin, in `colour`.
void draw(QPainter& painter, Kind kind, const QColor& colour);

// A filled outline around the curve whose width changes evenly from `startWidth` to `endWidth`:
// n + 1 samples on each side, the second side reversed, 2·(n + 1) points in all.
QPolygonF taperedStroke(const Curve& curve, int segments, double startWidth, double endWidth);

// The tail of the path, fading in from nothing.
void tail(QPainter& painter, const QColor& colour);

// The arrow pointer at the path's end.
const QPainterPath& pointerPath();

} // namespace StatusIcon

} // namespace orvanta
