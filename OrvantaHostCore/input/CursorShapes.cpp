#include "OrvantaHostCore/input/CursorShapes.h"

#include <QBuffer>
#include <QImage>

namespace orvanta {

std::optional<CursorShape> currentCursorShape(const EventSink& events) {
    using CursorShapes::largestCursorSide;
    using CursorShapes::renderingScale;
    const auto cursor = events.cursorImage();
    if (!cursor)
        return std::nullopt;
    const auto [width, height] = cursor->size;
    if (!(width > 0 && width <= largestCursorSide && height > 0 && height <= largestCursorSide))
        return std::nullopt;
    const auto& image = cursor->image;
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return std::nullopt;

    const QImage source(image.rgba.data(), image.width, image.height, image.width * 4,
                        QImage::Format_RGBA8888);
    // At the scale the image already has, `scaled` and `convertToFormat` hand back `source`
    // itself, which only borrows the cursor's pixels: the PNG made later would read freed memory.
    // `copy` gives the bitmap pixels of its own.
    const QImage bitmap = source
                              .scaled(static_cast<int>(width * renderingScale),
                                      static_cast<int>(height * renderingScale),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGBA8888)
                              .copy();
    if (bitmap.isNull())
        return std::nullopt;

    CursorShape shape;
    const auto* bits = bitmap.constBits();
    shape.pixels.assign(bits, bits + bitmap.sizeInBytes());
    shape.size = cursor->size;
    shape.hot = Point{cursor->hot.x * renderingScale, cursor->hot.y * renderingScale};
    shape.png = [bitmap]() -> std::optional<Bytes> {
        QByteArray encoded;
        QBuffer buffer(&encoded);
        if (!buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG"))
            return std::nullopt;
        return Bytes(encoded.begin(), encoded.end());
    };
    return shape;
}

} // namespace orvanta
