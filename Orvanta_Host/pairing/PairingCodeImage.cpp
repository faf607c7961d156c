#include "Orvanta_Host/pairing/PairingCodeImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace orvanta {
namespace {

// The white badge over the code's centre and the icon on it, as shares of the side.
constexpr double badgeShare = 0.26;
constexpr double badgeCornerShare = 0.24; // of the badge
constexpr double iconShare = 0.21;

} // namespace

std::optional<PairingCodeImage> PairingCodeImage::make(std::string_view text, double size,
                                                       QIcon icon) {
    if (text.empty() || text.size() > std::size_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_H),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;

    const int width = code->width;
    const int side = width + 2 * quietZone;
    QImage modules(side, side, QImage::Format_Grayscale8);
    modules.fill(Qt::white);
    for (int y = 0; y < width; ++y) {
        uchar* line = modules.scanLine(y + quietZone);
        for (int x = 0; x < width; ++x) {
            // The lowest bit of each of the encoder's bytes says black.
            if (code->data[y * width + x] & 1)
                line[x + quietZone] = 0;
        }
    }
    return PairingCodeImage(std::move(modules), size, std::move(icon));
}

void PairingCodeImage::draw(QPainter& painter, const QRectF& target) const {
    const double side = std::min(target.width(), target.height());
    const QPointF centre = target.center();
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;

    painter.save();
    // Nearest neighbour: every device pixel takes one module's colour, so no module blurs into
    // the next, at any scale.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(centre - QPointF(side, side) / 2, QSizeF(side, side)), modules_);

    const double badge = badgeShare * side;
    QPainterPath plate;
    plate.addRoundedRect(QRectF(centre - QPointF(badge, badge) / 2, QSizeF(badge, badge)),
                         badge * badgeCornerShare, badge * badgeCornerShare);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(plate, Qt::white);

    if (!icon_.isNull()) {
        const double iconSide = iconShare * side;
        const QRectF place(centre - QPointF(iconSide, iconSide) / 2, QSizeF(iconSide, iconSide));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int points = int(std::ceil(iconSide));
        painter.drawPixmap(place, icon_.pixmap(QSize(points, points), ratio), QRectF());
    }
    painter.restore();
}

} // namespace orvanta
