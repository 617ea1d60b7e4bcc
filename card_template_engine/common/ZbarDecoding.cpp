/*
 * Runs zbar once over a grey image and returns the first symbol made of digits only. The pixels
 * are lent to zbar without a copy, so the cv::Mat must outlive the scan.
 */
#include "ZbarDecoding.h"

#include "recognition/BarcodeDecoding.h"

#include <zbar.h>

#include <stdexcept>

namespace recognition::detail {
namespace {

void keepBytes(zbar::zbar_image_t*)
{
    // The bytes belong to the cv::Mat; zbar only borrows them.
}

} // namespace

std::string zbarScanDigits(const cv::Mat& image)
{
    // zbar receives a bare pointer and a size but no row stride, so padding between rows would be
    // read as pixels.
    if (!image.empty() && !image.isContinuous())
        throw std::logic_error("zbar needs an image with contiguous rows");

    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // ZBAR_NONE applies the setting to every symbology.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);

    zbar::zbar_image_t* zimage = zbar::zbar_image_create();
    // Y800 is one grey byte per pixel, which makes an 8-bit one-channel image a precondition.
    zbar::zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(zimage, static_cast<unsigned>(image.cols), static_cast<unsigned>(image.rows));
    zbar::zbar_image_set_data(zimage, image.data,
                              static_cast<unsigned long>(image.cols) * static_cast<unsigned long>(image.rows),
                              keepBytes);

    std::string found;
    const int count = zbar::zbar_scan_image(scanner, zimage);
    if (count != 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(zimage); s != nullptr;
             s = zbar::zbar_symbol_next(s)) {
            const char* data = zbar::zbar_symbol_get_data(s);
            // The explicit length keeps embedded NUL bytes, so isAllDigits sees and refuses them.
            std::string text = data != nullptr
                ? std::string(data, zbar::zbar_symbol_get_data_length(s))
                : std::string();
            if (isAllDigits(text)) {
                found = std::move(text);
                break;
            }
        }
    }
    // Symbol data belongs to the zbar image, so it goes only after the text has been copied.
    zbar::zbar_image_destroy(zimage);
    zbar::zbar_image_scanner_destroy(scanner);
    return found;
}

} // namespace recognition::detail
