#include "Orvanta_Host/pairing/PairingCodeImage.h"

#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/testing/QrReader.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace orvanta {
namespace {

constexpr double side = 220;

// The image drawn at `scale` device pixels per point, as a window would show it.
QImage rendered(const PairingCodeImage& code, double scale) {
    QImage picture(int(side * scale), int(side * scale), QImage::Format_RGB32);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    code.draw(painter, QRectF(0, 0, side, side));
    painter.end();
    return picture;
}

const std::vector<std::string> texts = {
    // Outside ASCII: the bytes go into the code as they are.
    "Zoë's Mac — 日本語 ✓ 🖥️",
    // As long as a pairing code with a long host name.
    "Orvanta pairing code v=1&n=" + std::string(200, 'n') + "&k=" + std::string(88, 'k') +
        "&e=" + std::string(43, 'e') + "&s=" + std::string(22, 's') + "&x=1700000000",
};

TEST(PairingCodeImage, ReadsBackAsTheExactBytesAtOneAndTwoPixelsPerPoint) {
    test::guiApp();
    QPixmap badgeIcon(64, 64);
    badgeIcon.fill(Qt::red);
    for (const auto& text : texts) {
        for (const QIcon& icon : {QIcon(), QIcon(badgeIcon)}) {
            const auto code = PairingCodeImage::make(text, side, icon);
            ASSERT_TRUE(code);
            for (const double scale : {1.0, 2.0})
                EXPECT_EQ(test::readQrCode(rendered(*code, scale)), text) << text << " " << scale;
        }
    }
}

TEST(PairingCodeImage, ModulesStaySharpWithAQuietZone) {
    test::guiApp();
    const auto code = PairingCodeImage::make(texts[0], side);
    ASSERT_TRUE(code);
    const QImage& modules = code->modules();
    for (int i = 0; i < modules.width(); ++i) {
        for (int edge = 0; edge < PairingCodeImage::quietZone; ++edge) {
            EXPECT_EQ(qGray(modules.pixel(i, edge)), 255);
            EXPECT_EQ(qGray(modules.pixel(edge, i)), 255);
        }
    }

    // No smoothing: outside the badge every pixel is black or white, at both scales.
    for (const double scale : {1.0, 2.0}) {
        const QImage picture = rendered(*code, scale);
        const QRect badge = QRect(0, 0, int(side * 0.3 * scale), int(side * 0.3 * scale));
        int grey = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (badge.translated(picture.rect().center() - badge.center()).contains(x, y))
                    continue;
                const int level = qGray(picture.pixel(x, y));
                grey += level != 0 && level != 255;
            }
        }
        EXPECT_EQ(grey, 0) << scale;
    }
}

TEST(PairingCodeImage, NoneForTextNoCodeCanHold) {
    EXPECT_FALSE(PairingCodeImage::make("", side));
    // Beyond the 1,273 bytes the largest code holds at the highest correction.
    EXPECT_FALSE(PairingCodeImage::make(std::string(1'300, 'x'), side));
    EXPECT_TRUE(PairingCodeImage::make(std::string(1'200, 'x'), side));
}

} // namespace
} // namespace orvanta
