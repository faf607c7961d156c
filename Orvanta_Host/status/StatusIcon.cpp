#include "Orvanta_Host/status/StatusIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanta::StatusIcon {
namespace {

// A curve whose derivative vanishes at a sample has no direction there; the smallest double
// step keeps the division defined, and its two side points then fall on the curve itself.
constexpr double shortestDerivative = 2.220446049250313e-16;
// Samples along each tapered stroke: smooth at the largest tray sizes.
constexpr int strokeSegments = 32;

QPainterPath screenPath() {
    QPainterPath path;
    path.addRoundedRect(
        QRectF(3.647277936962751, 3.7590257879656157, 12.918051575931232, 12.739255014326647), 1.8,
        1.8);
    return path;
}

const Curve pathCurve{{1.7587392550143266, 3.323209169054441},
                      {1.7587392550143266, 4.9994269340974204},
                      {7.457879656160459, 8.57535816618911},
                      {12.1512893982808, 10.25157593123209}};

const Curve tailCurve{{9.357593123209167, 3.0997134670487103},
                      {7.234383954154728, 1.535243553008596},
                      {1.7587392550143266, 1.0882521489971346},
                      {1.7587392550143266, 3.323209169054441}};

QPainterPath filled(const QPolygonF& polygon) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addPolygon(polygon);
    path.closeSubpath();
    return path;
}

QPainterPath pathStroke(double startWidth, double endWidth) {
    return filled(taperedStroke(pathCurve, strokeSegments, startWidth, endWidth));
}

void drawIdle(QPainter& painter, const QColor& colour) {
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(screenPath());
    painter.setPen(Qt::NoPen);

    // A band a little wider than the path is erased first, so the outline shows a gap where
    // the path crosses it.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(pathStroke(2.9, 2.3), colour);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    tail(painter, colour);
    painter.fillPath(pathStroke(1.7, 1.1), colour);
    painter.fillPath(pointerPath(), colour);
}

void drawBeingViewed(QPainter& painter, const QColor& colour) {
    painter.setPen(Qt::NoPen);
    painter.fillPath(screenPath(), colour);
    tail(painter, colour);

    // Outside the screen the path is drawn...
    painter.save();
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(QRectF(0, 0, side, side));
    outside.addPath(screenPath());
    painter.setClipPath(outside);
    painter.fillPath(pathStroke(1.7, 1.1), colour);
    painter.restore();

    // ...and inside it the path and the pointer are cut out of the filled screen.
    painter.save();
    painter.setClipPath(screenPath());
    QPainterPath cut = pathStroke(1.7, 1.1);
    cut.addPath(pointerPath());
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(cut, colour);
    painter.restore();
}

// Paints a picture at the size asked for, in the palette's window-text colour at that moment.
// Each picture is drawn into an image of its own first: its clear blend mode must erase only
// the picture, never what lies under the icon.
class Engine final : public QIconEngine {
public:
    explicit Engine(Kind kind) : kind_(kind) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        QImage image = render(rect.size() * ratio);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(render(size));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new Engine(kind_); }
    QString key() const override { return QStringLiteral("orvanta-status"); }

private:
    QImage render(const QSize& pixels) const {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixels.width() / side, pixels.height() / side);
        draw(painter, kind_, QGuiApplication::palette().color(QPalette::WindowText));
        painter.end();
        return image;
    }

    Kind kind_;
};

QPointF bezier(const Curve& c, double t) {
    const double u = 1 - t;
    return u * u * u * c.p0 + 3 * u * u * t * c.p1 + 3 * u * t * t * c.p2 + t * t * t * c.p3;
}

QPointF derivative(const Curve& c, double t) {
    const double u = 1 - t;
    return 3 * u * u * (c.p1 - c.p0) + 6 * u * t * (c.p2 - c.p1) + 3 * t * t * (c.p3 - c.p2);
}

} // namespace

QIcon idle() {
    static const QIcon icon(new Engine(Kind::idle));
    return icon;
}

QIcon beingViewed() {
    static const QIcon icon(new Engine(Kind::beingViewed));
    return icon;
}

QString description(Kind kind) {
    return kind == Kind::idle ? QStringLiteral("Orvanta Host")
                              : QStringLiteral("Orvanta Host, being viewed");
}

void draw(QPainter& painter, Kind kind, const QColor& colour) {
    if (kind == Kind::idle)
        drawIdle(painter, colour);
    else
        drawBeingViewed(painter, colour);
}

QPolygonF taperedStroke(const Curve& curve, int segments, double startWidth, double endWidth) {
    segments = std::max(segments, 1);
    QPolygonF one;
    QPolygonF other;
    for (int i = 0; i <= segments; ++i) {
        const double t = double(i) / segments;
        const QPointF point = bezier(curve, t);
        const QPointF d = derivative(curve, t);
        const double length = std::max(std::hypot(d.x(), d.y()), shortestDerivative);
        const double half = (startWidth + (endWidth - startWidth) * t) / 2;
        const QPointF normal = QPointF(-d.y(), d.x()) / length;
        one << point + half * normal;
        other << point - half * normal;
    }
    std::reverse(other.begin(), other.end());
    return one << other;
}

void tail(QPainter& painter, const QColor& colour) {
    painter.save();
    painter.setClipPath(filled(taperedStroke(tailCurve, strokeSegments, 1.7, 1.7)));
    QLinearGradient fade(tailCurve.p0, QPointF(5.669914040114613, 1.535243553008596));
    QColor clear = colour;
    clear.setAlphaF(0);
    QColor solid = colour;
    solid.setAlphaF(1);
    fade.setColorAt(0, clear);
    fade.setColorAt(1, solid);
    // Padding carries the end colour on past the end point; before the start it is clear, so
    // nothing is drawn there.
    fade.setSpread(QGradient::PadSpread);
    painter.fillRect(QRectF(0, 0, side, side), fade);
    painter.restore();
}

const QPainterPath& pointerPath() {
    static const QPainterPath path = [] {
        constexpr std::array<std::pair<double, double>, 7> corners = {{{0, 0},
                                                                       {0.1, 0.87},
                                                                       {0.28, 0.62},
                                                                       {0.49, 0.97},
                                                                       {0.61, 0.9},
                                                                       {0.42, 0.58},
                                                                       {0.68, 0.49}}};
        const QPointF tip(12.486532951289396, 10.586819484240687);
        QPolygonF polygon;
        for (const auto& [u, v] : corners)
            polygon << tip + 5.2 * QPointF(u, v);
        return filled(polygon);
    }();
    return path;
}

} // namespace orvanta::StatusIcon
