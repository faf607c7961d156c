#pragma once

#include <QImage>

#include <zbar.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

// The bytes of the one QR code zbar finds in the picture, taken as they are (no guessing at a
// text encoding); none when it finds none.
inline std::optional<std::string> readQrCode(const QImage& picture) {
    using namespace zbar; // its C interface, which the header puts in a namespace for C++
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::copy_n(grey.constScanLine(y), width, pixels.begin() + std::ptrdiff_t(y) * width);

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(width), unsigned(height));
    zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);

    std::optional<std::string> found;
    if (zbar_scan_image(scanner, image) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        found.emplace(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

} // namespace orvanta::test
