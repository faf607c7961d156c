#pragma once

#include <QIcon>
#include <QImage>
#include <QRectF>

#include <optional>
#include <string_view>

class QPainter;

namespace orvanta {

// A pairing code as a QR code for a device's camera: the code's UTF-8 bytes at the highest error
// correction, so the white badge with the application's icon over its centre costs nothing. Kept
// as modules, not pixels, and drawn afresh at each painter's resolution without smoothing, so its
// edges stay sharp at any scale. A value; main thread.
class PairingCodeImage {
public:
    // White modules around the code that readers need to find it.
    static constexpr int quietZone = 4;

    // None when the text cannot be a QR code, such as one too long for the highest correction.
    static std::optional<PairingCodeImage> make(std::string_view text, double size,
                                                QIcon icon = {});

    // The side in points the image was made for.
    double size() const { return size_; }
    // The code's modules, quiet zone included, one pixel each: black set, white clear.
    const QImage& modules() const { return modules_; }

    // Draws into `target`, a square normally `size` points wide.
    void draw(QPainter& painter, const QRectF& target) const;

private:
    PairingCodeImage(QImage modules, double size, QIcon icon)
        : modules_(std::move(modules)), size_(size), icon_(std::move(icon)) {}

    QImage modules_;
    double size_;
    QIcon icon_;
};

} // namespace orvanta
