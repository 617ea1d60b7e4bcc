// The handle and the operations on whole images: decoding, encoding, sizes,
// quarter turns and deskewing.

#include "AssitImgData.h"
#include "Trevance.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <new>

namespace {

// The matrix is taken by value and moved in, so its pixels are not copied here. The caller owns
// the returned handle until it goes to freeImg.
AssitImg* newHandle(cv::Mat image)
{
    AssitImg* handle = new AssitImg;
    handle->image = std::move(image);
    return handle;
}

int signOf(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

bool decode(const std::vector<unsigned char>& bytes, AssitImg** out)
{
    try {
        if (out == nullptr || bytes.empty())
            return false;
        // Grey, 8 bit, and in stored pixel order: a viewer that ignores the
        // orientation tag must show the same width and height as the handle.
        cv::Mat image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        if (image.data == nullptr || image.empty())
            return false;
        *out = newHandle(std::move(image));
        return true;
    } catch (...) {
        // Allocation and OpenCV exceptions end as false, and `*out` is untouched because it is
        // assigned only after newHandle returns.
        return false;
    }
}

bool encode(AssitImg* img, std::vector<unsigned char>& out)
{
    try {
        if (img == nullptr || img->image.empty())
            return false;
        std::vector<unsigned char> bytes;
        if (!cv::imencode(".jpg", img->image, bytes))
            return false;
        // Swapping only after a successful encode leaves the caller's buffer unchanged on failure.
        out.swap(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

int imageWidth(const AssitImg* img)
{
    return img == nullptr ? 0 : img->image.cols;
}

int imageHeight(const AssitImg* img)
{
    return img == nullptr ? 0 : img->image.rows;
}

bool rotateBy90Degree(AssitImg* img, int quarterTurns, AssitImg** out)
{
    try {
        if (img == nullptr || out == nullptr)
            return false;
        // Counter-clockwise counts become the equal clockwise count.
        const int r = ((quarterTurns % 4) + 4) % 4;
        cv::Mat turned;
        switch (r) {
        case 0:
            // Copies only the matrix header: both handles then share one reference-counted pixel
            // buffer, so writing pixels through one would show in the other.
            turned = img->image;
            break;
        case 1:
            // Transposing and then mirroring left to right is a clockwise quarter turn. A count of
            // -1 becomes r = 3 and takes the default branch, which mirrors top to bottom instead.
            cv::transpose(img->image, turned);
            cv::flip(turned, turned, 1);
            break;
        case 2:
            cv::flip(img->image, turned, -1);
            break;
        default:
            cv::transpose(img->image, turned);
            cv::flip(turned, turned, 0);
            break;
        }
        *out = newHandle(std::move(turned));
        return true;
    } catch (...) {
        return false;
    }
}

bool autoRotate(AssitImg* img, AssitImg** out)
{
    try {
        if (img == nullptr || out == nullptr || img->image.empty())
            return false;
        const cv::Mat& page = img->image;
        cv::Mat binary;
        // Inverted because the Hough transform votes with non-zero pixels: grey 180 and below
        // becomes 255, lighter paper 0.
        cv::threshold(page, binary, 180, 255, cv::THRESH_BINARY_INV);
        std::vector<cv::Vec4i> segments;
        cv::HoughLinesP(binary, segments, 2, CV_PI / 180, 100, 100, 10);

        // The longest segment within 5 degrees of an axis, first of equals.
        const float tan5 = static_cast<float>(std::tan(5.0 * CV_PI / 180.0));
        const cv::Vec4i* chosen = nullptr;
        float bestLength = 0.0f;
        for (const cv::Vec4i& s : segments) {
            const float adx = static_cast<float>(std::abs(s[0] - s[2]));
            const float ady = static_cast<float>(std::abs(s[1] - s[3]));
            // Shorter leg over longer gives the tangent of the angle to the nearer axis: legs of
            // 400 and 20 give 0.05, under tan5 at about 0.087.
            const float ratio = adx > ady ? ady / adx : adx / ady;
            if (!(tan5 > ratio)) // equal legs, a point included, never qualify
                continue;
            const float length = ady * ady + adx * adx;
            if (length > bestLength) {
                bestLength = length;
                // Points into `segments`, which must stay unchanged until the angle is taken.
                chosen = &s;
            }
        }
        if (chosen == nullptr)
            return false;

        const int dx = (*chosen)[0] - (*chosen)[2];
        const int dy = (*chosen)[1] - (*chosen)[3];
        const double len = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        double c = 0;
        double s = 0;
        // c and s are the cosine and sine that lay the segment on its nearer axis; signOf makes
        // the endpoint order irrelevant. For dx = -400, dy = -20, s is about -0.05, and s * dx + c
        // * dy comes to 0, so the line ends level.
        if (std::abs(dx) > std::abs(dy)) {
            c = std::abs(dx) / len;
            s = -signOf(dx) * dy / len;
        } else {
            c = std::abs(dy) / len;
            s = signOf(dy) * dx / len;
        }
        const double cx = 0.5 * page.cols;
        const double cy = 0.5 * page.rows;
        // The last column moves the turn's centre from the origin to the page centre, which maps
        // to itself.
        const cv::Matx23d m(c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy);
        cv::Mat rotated;
        // The page size is kept, so corners turned past the edge are cut off and uncovered areas
        // become white.
        cv::warpAffine(page, rotated, m, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        *out = newHandle(std::move(rotated));
        return true;
    } catch (...) {
        return false;
    }
}

void freeImg(AssitImg* img)
{
    // Null is accepted, since deleting it does nothing.
    delete img;
}
