/*
 * Encodes a small grey JPEG, then overwrites the size in its frame header, so the file declares
 * dimensions its pixel data does not have.
 */
#include "ImageBombs.h"

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace tallmark::test {

QByteArray jpegDeclaring(int width, int height)
{
    const cv::Mat grey(16, 16, CV_8UC1, cv::Scalar(200));
    std::vector<uchar> bytes;
    cv::imencode(".jpg", grey, bytes, {cv::IMWRITE_JPEG_QUALITY, 50});
    QByteArray out(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    // Baseline frame header: FF C0, length, precision, height, width.
    const int sof = out.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0 || sof + 9 > out.size())
        return QByteArray();
    // Each size is stored high byte first and keeps only its low 16 bits: height 1000 becomes 03
    // E8.
    out[sof + 5] = char((height >> 8) & 0xff);
    out[sof + 6] = char(height & 0xff);
    out[sof + 7] = char((width >> 8) & 0xff);
    out[sof + 8] = char(width & 0xff);
    return out;
}

} // namespace tallmark::test
