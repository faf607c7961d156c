/*
 * Turns a symbol's name into an icon: the first of its theme names that the desktop's theme has,
 * or else a picture painted here. The painted ones are made on a transparent square, with
 * coordinates given as fractions of `side`, so they keep their proportions if that constant
 * changes. Each helper sets its own pen and brush and relies on nothing left by an earlier one. A
 * symbol without theme names goes straight to the painted picture.
 */
#include "Orvanta_Host/windows/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <vector>

namespace orvanta {
namespace {

// The pictures are drawn once at this many pixels a side and scaled down where shown smaller.
constexpr int side = 96;

// The icon theme's names for a symbol, most fitting first.
std::vector<const char*> themeNames(std::string_view symbol) {
    if (symbol == "iphone")
        return {"phone", "smartphone"};
    if (symbol == "ipad")
        return {"tablet", "computer-tablet"};
    if (symbol == "laptopcomputer")
        return {"computer-laptop", "computer"};
    if (symbol == "visionpro")
        return {"video-head-mounted-display"};
    if (symbol == "checkmark.circle.fill")
        return {"emblem-ok", "emblem-default"};
    if (symbol == "xmark.circle")
        return {"process-stop", "dialog-cancel"};
    if (symbol == "exclamationmark.triangle.fill")
        return {"dialog-warning"};
    return {};
}

// The line is 0.06 of the side, 5.76 pixels at 96. Half of it falls outside the shape's edge, so
// shapes keep at least 0.03 of the side clear of the border.
QPen outline(const QColor& colour) {
    QPen pen(colour, side * 0.06);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A device seen from the front: its body and the bar at its foot.
void slab(QPainter& painter, const QRectF& body, const QColor& colour) {
    painter.setPen(outline(colour));
    painter.setBrush(Qt::NoBrush);
    // The corner radius comes from the width for both directions, which keeps the corners round on
    // a tall body: a width of 38.4 gives about 6.9.
    painter.drawRoundedRect(body, body.width() * 0.18, body.width() * 0.18);
    // The bar lies a tenth of the height above the bottom edge and spans 30% of the width,
    // centred.
    const double foot = body.bottom() - body.height() * 0.1;
    painter.drawLine(QPointF(body.center().x() - body.width() * 0.15, foot),
                     QPointF(body.center().x() + body.width() * 0.15, foot));
}

void laptop(QPainter& painter, const QColor& colour) {
    painter.setPen(outline(colour));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(side * 0.18, side * 0.2, side * 0.64, side * 0.44), 5, 5);
    // The base is a single line, wider than the screen on both sides: 0.06 to 0.94 against 0.18 to
    // 0.82.
    painter.drawLine(QPointF(side * 0.06, side * 0.76), QPointF(side * 0.94, side * 0.76));
}

void headset(QPainter& painter, const QColor& colour) {
    painter.setPen(outline(colour));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(side * 0.08, side * 0.3, side * 0.84, side * 0.4), side * 0.18,
                            side * 0.18);
    painter.drawEllipse(QPointF(side * 0.32, side * 0.5), side * 0.1, side * 0.1);
    painter.drawEllipse(QPointF(side * 0.68, side * 0.5), side * 0.1, side * 0.1);
}

void check(QPainter& painter, const QColor& colour) {
    // The disc is filled without an outline, then the tick is stroked over it in white, whatever
    // the colour.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(side * 0.06, side * 0.06, side * 0.88, side * 0.88));
    QPen mark(Qt::white, side * 0.09);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    painter.setPen(mark);
    QPainterPath tick;
    tick.moveTo(side * 0.29, side * 0.51);
    tick.lineTo(side * 0.44, side * 0.66);
    tick.lineTo(side * 0.71, side * 0.37);
    // `drawPath` fills even an open path as if it were closed; without a brush only the stroke of
    // the tick is drawn.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

void cross(QPainter& painter, const QColor& colour) {
    painter.setPen(outline(colour));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(side * 0.08, side * 0.08, side * 0.84, side * 0.84));
    painter.drawLine(QPointF(side * 0.35, side * 0.35), QPointF(side * 0.65, side * 0.65));
    painter.drawLine(QPointF(side * 0.65, side * 0.35), QPointF(side * 0.35, side * 0.65));
}

void warning(QPainter& painter, const QColor& colour) {
    QPainterPath triangle;
    triangle.moveTo(side * 0.5, side * 0.06);
    triangle.lineTo(side * 0.96, side * 0.9);
    triangle.lineTo(side * 0.04, side * 0.9);
    triangle.closeSubpath();
    // The outline has the fill's colour and serves to round the corners. It adds 0.03 of the side
    // all round, so the right corner at 0.96 reaches 0.99 and still fits.
    painter.setPen(QPen(colour, side * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPath(triangle);
    QPen mark(Qt::white, side * 0.09);
    mark.setCapStyle(Qt::RoundCap);
    painter.setPen(mark);
    painter.drawLine(QPointF(side * 0.5, side * 0.36), QPointF(side * 0.5, side * 0.6));
    // With a round cap a point becomes a dot as wide as the pen, 8.64 pixels: the foot of the
    // exclamation mark.
    painter.drawPoint(QPointF(side * 0.5, side * 0.76));
}

} // namespace

QIcon SymbolIcon::drawn(std::string_view symbol, const QColor& colour) {
    QPixmap picture(side, side);
    // A new pixmap's content is undefined until it is filled.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    if (symbol == "iphone") {
        slab(painter, QRectF(side * 0.3, side * 0.08, side * 0.4, side * 0.84), colour);
    } else if (symbol == "ipad") {
        slab(painter, QRectF(side * 0.16, side * 0.08, side * 0.68, side * 0.84), colour);
    } else if (symbol == "laptopcomputer") {
        laptop(painter, colour);
    } else if (symbol == "visionpro") {
        headset(painter, colour);
    } else if (symbol == "checkmark.circle.fill") {
        check(painter, colour);
    } else if (symbol == "xmark.circle") {
        cross(painter, colour);
    } else if (symbol == "exclamationmark.triangle.fill") {
        warning(painter, colour);
    } else {
        // A kind not known: a tablet with a phone before it.
        slab(painter, QRectF(side * 0.06, side * 0.08, side * 0.56, side * 0.76), colour);
        // Clears a patch of the tablet down to transparency, so its outline doesn't show through
        // the hollow phone. The patch starts at 0.5 and the phone's outline at 0.55, which leaves
        // a gap between the two.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(QRectF(side * 0.5, side * 0.3, side * 0.46, side * 0.68), Qt::transparent);
        // Back to normal painting; in the clearing mode the phone's lines would erase too.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        slab(painter, QRectF(side * 0.58, side * 0.36, side * 0.34, side * 0.58), colour);
    }
    // The painter lets go of the pixmap before the icon takes its copy.
    painter.end();
    return QIcon(picture);
}

QIcon SymbolIcon::icon(std::string_view symbol, const QColor& colour) {
    // A theme without the name gives a null icon and the next name is tried. A themed picture
    // keeps its own colours; `colour` counts only for the drawn one.
    for (const char* name : themeNames(symbol)) {
        const QIcon themed = QIcon::fromTheme(QString::fromUtf8(name));
        if (!themed.isNull())
            return themed;
    }
    return drawn(symbol, colour);
}

} // namespace orvanta
