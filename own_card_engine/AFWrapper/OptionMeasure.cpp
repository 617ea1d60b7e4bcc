/*
 * Turns an option rectangle on a located page into numbers about ink and grey. mapRegion carries a
 * template rectangle to the page, clampRegion and insideImage keep it within the image, and the
 * helpers then count ink on the binary page and sum grey on the grey page over the same rectangle,
 * so both pages must have the same size and alignment. measureOption gives the full set and
 * measureOptionCell a smaller one; columnStatistics then summarises the margin fills, while
 * singleMarkTest works on two patches alone.
 */
#include "AFWrapper/OptionMeasure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace afw {

// The offset from the template mark is scaled first and the located mark's position added last.
// With t.x 110, markX 10, scaleX 1.5 and originX 20.5, x is 100 * 1.5 + 20.5 = 170.5, cut to 170.
cv::Rect mapRegion(const cv::Rect& t, const PageFrame& f)
{
    const float x = float(t.x - f.markX) * f.scaleX + f.originX;
    const float y = float(t.y - f.markY) * f.scaleY + f.originY;
    const float w = float(t.width) * f.scaleX;
    const float h = float(t.height) * f.scaleY;
    return cv::Rect(int(x), int(y), int(w), int(h));
}

// Moving a negative x or y to 0 keeps the size, so the far edge moves too: x -5 with width 40
// becomes columns 0 to 39. With 100 columns, x 90 and width 10 give width 8, but x 99 gives width
// -1, so pass the result through insideImage before reading pixels.
cv::Rect clampRegion(cv::Rect r, int cols, int rows)
{
    if (r.x < 0)
        r.x = 0;
    if (r.y < 0)
        r.y = 0;
    if (r.x + r.width >= cols)
        r.width = cols - r.x - 2;
    if (r.y + r.height >= rows)
        r.height = rows - r.y - 2;
    return r;
}

cv::Rect insideImage(const cv::Rect& r, int cols, int rows)
{
    if (r.width < 1 || r.height < 1)
        return cv::Rect();
    const cv::Rect i = r & cv::Rect(0, 0, cols, rows);
    if (i.width < 1 || i.height < 1)
        return cv::Rect();
    return i;
}

namespace {

// Ink pixels hold 255, so the sum divided by 255 is their number; a binary page with other
// non-zero values would give a wrong count.
int inkOf(const cv::Mat& binary, const cv::Rect& r)
{
    if (r.width < 1 || r.height < 1)
        return 0;
    return int(cv::sum(binary(r))[0] / 255.0);
}

double greySum(const cv::Mat& grey, const cv::Rect& r)
{
    if (r.width < 1 || r.height < 1)
        return 0.0;
    return cv::sum(grey(r))[0];
}

// Sum of grey where the binary image is non-zero (ink) or zero (paper).
double maskedGreySum(const cv::Mat& grey, const cv::Mat& binary, const cv::Rect& r, bool ink)
{
    if (r.width < 1 || r.height < 1)
        return 0.0;
    double sum = 0.0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const uchar* g = grey.ptr<uchar>(y);
        const uchar* b = binary.ptr<uchar>(y);
        for (int x = r.x; x < r.x + r.width; ++x) {
            if ((b[x] != 0) == ink)
                sum += g[x];
        }
    }
    return sum;
}

double areaOf(const cv::Rect& r)
{
    return double(r.width) * double(r.height);
}

}  // namespace

// A is the expected area that turns ink counts into fill ratios, so a ratio can exceed 1 when the
// margin adds ink. m is the margin in pixels.
OptionMeasure measureOption(const cv::Rect& r, const cv::Mat& grey, const cv::Mat& binary, float A, int m)
{
    OptionMeasure o;
    const int cols = binary.cols;
    const int rows = binary.rows;

    // The surround reaches 20 pixels beyond the option on each side and includes the option
    // itself; its ink is masked out, so only paper pixels enter the mean. With 50 paper pixels or
    // fewer, surroundGrey stays 0.
    const cv::Rect E = insideImage(cv::Rect(r.x - 20, r.y - 20, r.width + 40, r.height + 40), cols, rows);
    const int paper = E.width * E.height - inkOf(binary, E);
    if (paper > 50)
        o.surroundGrey = float(maskedGreySum(grey, binary, E, false) / paper);

    const cv::Rect Ri = insideImage(r, cols, rows);
    const int n = inkOf(binary, Ri);
    o.inkCount = float(n);
    o.fillRatio = o.inkCount / A;
    o.meanGrey = float(greySum(grey, Ri) / areaOf(Ri));
    // Without ink the grey is set to 255, the white end, which also avoids dividing by zero.
    o.inkGrey = n > 0 ? float(maskedGreySum(grey, binary, Ri, true) / n) : 255.0f;

    const cv::Rect Rm = insideImage(cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m), cols, rows);
    const int N = inkOf(binary, Rm);
    o.marginInkCount = float(N);
    o.marginFillRatio = o.marginInkCount / A;
    o.marginMeanGrey = float(greySum(grey, Rm) / areaOf(Rm));
    o.marginInkGrey = N > 0 ? float(maskedGreySum(grey, binary, Rm, true) / N) : 255.0f;

    // U starts as the option and grows over every ink shape found within the margin, so marks that
    // overrun the box enlarge the area. A 20 x 10 option with ink reaching 5 pixels further right
    // gives 25 x 10 = 250, and 150 ink pixels then fill 0.6.
    cv::Rect U = r;
    if (Rm.width > 0 && Rm.height > 0) {
        std::vector<std::vector<cv::Point>> contours;
        cv::Mat patch = binary(Rm).clone();
        // The offset Rm.tl() returns contour points in page coordinates; without it the boxes
        // could not be joined with r.
        cv::findContours(patch, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, Rm.tl());
        for (const auto& c : contours) {
            const cv::Rect box = cv::boundingRect(c);
            // A box of one pixel is a lone speck and must not stretch U.
            if (box.width * box.height > 1)
                U = U | box;
        }
        cv::Mat hist;
        const int channels[] = {0};
        const int size[] = {256};
        const float range[] = {0.0f, 256.0f};
        const float* ranges[] = {range};
        cv::Mat g = grey(Rm);
        cv::calcHist(&g, 1, channels, cv::Mat(), hist, 1, size, ranges);
        // calcHist stores its counts as floats, hence the read as float before the conversion.
        for (int i = 0; i < 256; ++i)
            o.histogram[i] = int(hist.at<float>(i));
    }
    o.unionArea = float(U.width * U.height);
    o.unionFillRatio = o.inkCount / o.unionArea;
    o.marginUnionFillRatio = o.marginInkCount / o.unionArea;
    o.area = A;
    return o;
}

void measureOptionCell(const cv::Rect& r, const cv::Mat& grey, const cv::Mat& binary, float A, int m,
                       OptionMeasure& o)
{
    const int cols = binary.cols;
    const int rows = binary.rows;
    // The clamp may leave a region reaching past the image or with no size;
    // such a region is cut to the image (an empty one measures nothing).
    const cv::Rect E = insideImage(clampRegion(cv::Rect(r.x - 20, r.y - 20, r.width + 40, r.height + 40), cols, rows),
                                   cols, rows);
    const int paper = E.width * E.height - inkOf(binary, E);
    // Written in both cases because o belongs to the caller and may hold an earlier value.
    o.surroundGrey = paper > 50 ? float(maskedGreySum(grey, binary, E, false) / paper) : 0.0f;

    const cv::Rect Rm
        = insideImage(clampRegion(cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m), cols, rows), cols, rows);
    const int k = inkOf(binary, Rm);
    o.marginFillRatio = float(k) / A;
    o.marginMeanGrey = float(greySum(grey, Rm) / areaOf(Rm));
    o.marginInkGrey = k >= 1 ? float(maskedGreySum(grey, binary, Rm, true) / k) : 255.0f;
    o.area = A;
}

ColumnStatistics columnStatistics(const std::vector<OptionMeasure>& measures)
{
    ColumnStatistics s;
    for (const OptionMeasure& o : measures) {
        s.largest = std::max(s.largest, o.marginFillRatio);
        s.smallest = std::min(s.smallest, o.marginFillRatio);
    }
    float c = s.largest - 0.2f;
    if (c < 0.5f)
        c = 0.5f;
    float b = 0.0f;
    for (int round = 0; round < 2; ++round) {
        float sum = 0.0f;
        int count = 0;
        for (const OptionMeasure& o : measures) {
            if (o.marginFillRatio < c) {
                sum += o.marginFillRatio;
                ++count;
            }
        }
        b = count > 0 ? sum / float(count) : 0.0f;
        c = b + 0.15f;
    }
    s.baseLevel = std::min(std::max(b, 0.25f), 0.5f);
    return s;
}

// A fuller mark may be lighter: fill 0.6 needs a mean grey below 200, while fill 0.85 passes with
// 210.
SingleMark singleMarkTest(const cv::Mat& greyPatch, const cv::Mat& binaryPatch, float A)
{
    SingleMark s;
    s.fillRatio = float(binaryPatch.empty() ? 0 : cv::countNonZero(binaryPatch)) / A;
    float sum = 0.0f;
    for (int y = 0; y < greyPatch.rows; ++y) {
        const uchar* g = greyPatch.ptr<uchar>(y);
        for (int x = 0; x < greyPatch.cols; ++x)
            sum += float(g[x]);
    }
    s.meanGrey = sum / float(greyPatch.rows * greyPatch.cols);
    s.marked = (s.fillRatio >= 0.55f && s.meanGrey < 200.0f) || (s.fillRatio >= 0.8f && s.meanGrey < 215.0f);
    return s;
}

}  // namespace afw
