#include "Orvanta_Host/status/StatusIcon.h"

#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/AppIdentity.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

namespace orvanta {
namespace {

// The pictures are drawn on a square of these units, the screen's corners at (3.6, 3.8) and
// (16.6, 16.5), the view starting at (-5.722, -5.422).
constexpr double units = 28.444;
constexpr QPointF origin{-5.722, -5.422};

QColor colourAt(const QImage& image, QPointF at) {
    const QPointF share = (at - origin) / units;
    return image.pixelColor(int(share.x() * image.width()), int(share.y() * image.height()));
}

QImage drawn(StatusIconKind kind, int side) {
    test::guiApp();
    return StatusIcon::icon(kind).pixmap(QSize(side, side)).toImage();
}

bool white(const QColor& colour) {
    return colour.alpha() == 255 && colour.red() > 240 && colour.green() > 240 &&
           colour.blue() > 240;
}

TEST(StatusIcon, EveryPictureIsDrawnAtTheSizeTheTrayAsksFor) {
    for (const auto kind :
         {StatusIconKind::idle, StatusIconKind::beingViewed, StatusIconKind::warning}) {
        for (const int side : {16, 22, 24, 48, 96}) {
            const QImage image = drawn(kind, side);
            EXPECT_EQ(image.size(), QSize(side, side));
            // The tile fills the middle; the corners stay clear.
            EXPECT_EQ(image.pixelColor(side / 2, side / 2).alpha(), 255) << side;
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << side;
        }
    }
}

TEST(StatusIcon, ThePicturesTellTheStatesApart) {
    // Inside the screen, away from the path and the pointer; and under the path inside it.
    const QPointF open{6, 13};
    const QPointF underPath{9.27, 9.05};
    const QImage idle = drawn(StatusIconKind::idle, 96);
    const QImage viewed = drawn(StatusIconKind::beingViewed, 96);
    const QImage warning = drawn(StatusIconKind::warning, 96);

    // Idle: an outline, the tile showing through the screen; the path drawn over it.
    EXPECT_FALSE(white(colourAt(idle, open)));
    EXPECT_TRUE(white(colourAt(idle, underPath)));
    // Being viewed: the screen filled, the path cut out of it down to the tile.
    EXPECT_TRUE(white(colourAt(viewed, open)));
    EXPECT_FALSE(white(colourAt(viewed, underPath)));
    // Needing the owner: amber, not blue.
    const QColor tile = colourAt(warning, {0, 17});
    EXPECT_GT(tile.red(), tile.blue());
    const QColor blue = colourAt(idle, {0, 17});
    EXPECT_GT(blue.blue(), blue.red());
    // The idle picture is the application's own icon.
    EXPECT_EQ(idle, AppIdentity::icon().pixmap(QSize(96, 96)).toImage());
}

} // namespace
} // namespace orvanta
