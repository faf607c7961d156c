#include "Orvanta_Host/status/StatusIcon.h"

#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvanta {
namespace {

using StatusIcon::Curve;

constexpr double scale = 2;

QImage atTwice(const QIcon& icon) {
    test::guiApp();
    return icon.pixmap(QSize(18, 18), scale).toImage();
}

int alphaAt(const QImage& image, QPointF points) {
    return qAlpha(image.pixel(int(points.x() * scale), int(points.y() * scale)));
}

QPointF on(const Curve& c, double t) {
    const double u = 1 - t;
    return u * u * u * c.p0 + 3 * u * u * t * c.p1 + 3 * u * t * t * c.p2 + t * t * t * c.p3;
}

const Curve pathCurve{{1.7587392550143266, 3.323209169054441},
                      {1.7587392550143266, 4.9994269340974204},
                      {7.457879656160459, 8.57535816618911},
                      {12.1512893982808, 10.25157593123209}};
const Curve tailCurve{{9.357593123209167, 3.0997134670487103},
                      {7.234383954154728, 1.535243553008596},
                      {1.7587392550143266, 1.0882521489971346},
                      {1.7587392550143266, 3.323209169054441}};

// Inside the screen, away from the path and the pointer.
const std::vector<QPointF> openInterior = {{6, 13}, {13, 6}, {9, 15}};
// Inside the screen, under the path and inside the pointer.
const std::vector<QPointF> underPathAndPointer = {on(pathCurve, 0.6), on(pathCurve, 0.85),
                                                  QPointF(13.53, 13.19)};

TEST(StatusIcon, ArePaintedAtTheSizeAsked) {
    for (const auto& icon : {StatusIcon::idle(), StatusIcon::beingViewed()}) {
        const QImage image = atTwice(icon);
        EXPECT_EQ(image.size(), QSize(36, 36));
        EXPECT_EQ(icon.pixmap(QSize(18, 18), 1).toImage().size(), QSize(18, 18));
    }
}

TEST(StatusIcon, IdleOutlinesTheScreenWithAGapWhereThePathCrossesIt) {
    const QImage image = atTwice(StatusIcon::idle());
    for (const auto& point : openInterior)
        EXPECT_EQ(alphaAt(image, point), 0) << point.x() << "," << point.y();
    for (const auto& point : underPathAndPointer)
        EXPECT_EQ(alphaAt(image, point), 255) << point.x() << "," << point.y();
    EXPECT_EQ(alphaAt(image, {10, 16.5}), 255); // the bottom edge

    // Along the outline: opaque away from the path, cleared beside it, where the wider band was
    // erased before the path was drawn.
    QPainterPath outline;
    outline.addRoundedRect(
        QRectF(3.647277936962751, 3.7590257879656157, 12.918051575931232, 12.739255014326647), 1.8,
        1.8);
    int clearBesideThePath = 0;
    for (double at = 0; at < 1; at += 0.001) {
        const QPointF point = outline.pointAtPercent(at);
        double fromPath = 1e9;
        for (double t = 0; t <= 1; t += 0.001)
            fromPath = std::min(fromPath, QLineF(point, on(pathCurve, t)).length());
        const int alpha = alphaAt(image, point);
        if (fromPath > 2.5) {
            EXPECT_GE(alpha, 200) << point.x() << "," << point.y();
        }
        if (fromPath > 0.85 && fromPath < 1.45 && alpha <= 60)
            ++clearBesideThePath;
    }
    EXPECT_GT(clearBesideThePath, 0);
}

TEST(StatusIcon, BeingViewedFillsTheScreenAndCutsOutThePathAndPointer) {
    const QImage image = atTwice(StatusIcon::beingViewed());
    for (const auto& point : openInterior)
        EXPECT_EQ(alphaAt(image, point), 255) << point.x() << "," << point.y();
    for (const auto& point : underPathAndPointer)
        EXPECT_EQ(alphaAt(image, point), 0) << point.x() << "," << point.y();
    // Outside the screen the path is drawn.
    EXPECT_EQ(alphaAt(image, on(pathCurve, 0.1)), 255);
}

TEST(StatusIcon, TailFadesInFromNothing) {
    for (const auto& icon : {StatusIcon::idle(), StatusIcon::beingViewed()}) {
        const QImage image = atTwice(icon);
        // Just past the tail's start, clear of the screen's outline.
        EXPECT_LT(alphaAt(image, {9.25, 2.75}), 40);
        int last = 0;
        for (double t = 0.05; t <= 0.35; t += 0.05) {
            const int alpha = alphaAt(image, on(tailCurve, t));
            EXPECT_GE(alpha, last) << t;
            last = alpha;
        }
        for (double t = 0.5; t <= 0.95; t += 0.15)
            EXPECT_EQ(alphaAt(image, on(tailCurve, t)), 255) << t;
    }
}

TEST(StatusIcon, IsPaintedInThePalettesTextColour) {
    const QImage image = atTwice(StatusIcon::beingViewed());
    const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    EXPECT_EQ(QColor(image.pixel(12, 26)).rgb(), text.rgb());
}

TEST(StatusIcon, TaperedStrokeWidensEvenlyAlongTheCurve) {
    // A straight curve along x: the sides lie at half the width on either side.
    const QPolygonF stroke =
        StatusIcon::taperedStroke({{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 2, 2, 4);
    const QPolygonF expected = {{0, 1}, {15, 1.5}, {30, 2}, {30, -2}, {15, -1.5}, {0, -1}};
    ASSERT_EQ(stroke.size(), expected.size());
    for (int i = 0; i < stroke.size(); ++i) {
        EXPECT_NEAR(stroke[i].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(stroke[i].y(), expected[i].y(), 1e-9) << i;
    }
}

TEST(StatusIcon, TaperedStrokeHasBothSidesOfEverySampleAndSurvivesAVanishingDerivative) {
    EXPECT_EQ(StatusIcon::taperedStroke(pathCurve, 32, 1.7, 1.1).size(), 66);

    // A first control point on the start: no direction at t = 0. And a curve that is one point.
    const std::vector<Curve> degenerate = {{{1, 1}, {1, 1}, {5, 3}, {9, 1}},
                                           {{2, 2}, {2, 2}, {2, 2}, {2, 2}}};
    for (const auto& curve : degenerate) {
        const QPolygonF stroke = StatusIcon::taperedStroke(curve, 32, 1.7, 1.1);
        ASSERT_EQ(stroke.size(), 66);
        for (const auto& point : stroke)
            EXPECT_TRUE(std::isfinite(point.x()) && std::isfinite(point.y()));
        EXPECT_EQ(stroke.front(), curve.p0);
        EXPECT_EQ(stroke.back(), curve.p0);
    }
}

} // namespace
} // namespace orvanta
