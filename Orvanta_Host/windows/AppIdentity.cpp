/*
 * Turns an SVG resource into an icon drawn on demand and gives Qt's application object that icon,
 * the display name and the desktop id. The file is loaded once into a renderer, which the icon's
 * engine shares with its clones. The application's own icon is made on first use and kept until
 * the process ends.
 */
#include "Orvanta_Host/windows/AppIdentity.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

namespace orvanta {
namespace {

// Draws the SVG afresh at each size and resolution asked, so the icon stays sharp from a tray's
// 16 points to a window's 96. The renderer is shared between copies.
class SvgEngine final : public QIconEngine {
public:
    explicit SvgEngine(std::shared_ptr<QSvgRenderer> renderer) : renderer_(std::move(renderer)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        renderer_->render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels; without this fill, areas the SVG leaves bare would
        // show them.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer_->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        // The painter must let go of the image before it is moved into the pixmap.
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SvgEngine(renderer_); }
    QString key() const override { return QStringLiteral("orvanta-svg"); }

private:
    std::shared_ptr<QSvgRenderer> renderer_;
};

} // namespace

QIcon AppIdentity::fromSvg(const QString& file) {
    auto renderer = std::make_shared<QSvgRenderer>(file);
    if (!renderer->isValid())
        return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new SvgEngine(std::move(renderer)));
}

QIcon AppIdentity::icon() {
    // A null icon from a failed load is kept too, so the file is not tried again.
    static const QIcon made = fromSvg(iconFile);
    return made;
}

void AppIdentity::apply() {
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(name));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(id));
    QGuiApplication::setWindowIcon(icon());
}

} // namespace orvanta
