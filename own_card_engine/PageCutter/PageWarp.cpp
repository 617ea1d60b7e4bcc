/*
 * Warps an 8-bit single-channel image through a 3 x 3 perspective map with bilinear sampling in
 * integer arithmetic, and hands other image types to OpenCV's warpPerspective. The map is inverted
 * once so that each output pixel looks up its source position. Rows are worked in runs of up to 64
 * pixels: the source positions of a run come first, in 1/32 pixel units, then each is split into a
 * whole pixel and a fraction that picks four prepared weights.
 */
#include "PageCutter/PageWarp.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace identify {

namespace {

constexpr int kBits = 5;                  // fraction bits of a coordinate
constexpr int kSteps = 1 << kBits;        // fractions per pixel
constexpr int kWeightBits = 15;           // fixed-point bits of a weight
constexpr int kRun = 64;                  // pixels whose start point is computed afresh

// Bilinear weights of each (y fraction, x fraction), scaled to 1 << 15: the
// top-left, top-right, bottom-left and bottom-right source pixels. A whole
// pixel's weight does not fit a 16-bit weight, so it is 32767 with the
// missing unit on the bottom-right pixel, as the image library's table has it.
struct WeightTable {
    int w[kSteps * kSteps][4];
    WeightTable()
    {
        for (int i = 0; i < kSteps; ++i)
            for (int j = 0; j < kSteps; ++j) {
                // A quarter down and half across, i = 8 and j = 16, gives 12288, 12288, 4096 and
                // 4096, which sum to 32768.
                int* e = w[i * kSteps + j];
                e[0] = (kSteps - i) * (kSteps - j) * kSteps;
                e[1] = (kSteps - i) * j * kSteps;
                e[2] = i * (kSteps - j) * kSteps;
                e[3] = i * j * kSteps;
            }
        // The moved unit never shows after rounding: 200 with 0 at the bottom right gives (200 *
        // 32767 + 16384) >> 15 = 200.
        w[0][0] = (1 << kWeightBits) - 1;
        w[0][3] = 1;
    }
};

const WeightTable& weights()
{
    static const WeightTable table;
    return table;
}

short toShort(int v)
{
    return short(std::min(std::max(v, int(SHRT_MIN)), int(SHRT_MAX)));
}

// Fixed-point source coordinates (x and y times 32) of `count` pixels of a
// row, starting at the run's first pixel.
void runCoordinates(const double* M, double X0, double Y0, double W0, int count, int* X, int* Y)
{
    int x1 = 0;
#ifdef __SSE2__
    const __m128d m0 = _mm_set1_pd(M[0]), m3 = _mm_set1_pd(M[3]), m6 = _mm_set1_pd(M[6]);
    const __m128d x0 = _mm_set1_pd(X0), y0 = _mm_set1_pd(Y0), w0 = _mm_set1_pd(W0);
    const __m128d steps = _mm_set1_pd(double(kSteps)), zero = _mm_setzero_pd();
    const __m128d low = _mm_set1_pd(double(INT_MIN)), high = _mm_set1_pd(double(INT_MAX));
    __m128d xs = _mm_set_pd(1.0, 0.0);
    const __m128d two = _mm_set1_pd(2.0);
    for (; x1 + 2 <= count; x1 += 2) {
        __m128d w = _mm_add_pd(_mm_mul_pd(m6, xs), w0);
        // The division runs even for a zero denominator; the mask then clears its result, so the
        // coordinate becomes 0 as in the scalar loop.
        w = _mm_andnot_pd(_mm_cmpeq_pd(w, zero), _mm_div_pd(steps, w));
        // Clamping has to precede the conversion, because a double outside the int range has no
        // proper integer result.
        const __m128d fx = _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(_mm_add_pd(x0, _mm_mul_pd(m0, xs)), w)));
        const __m128d fy = _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(_mm_add_pd(y0, _mm_mul_pd(m3, xs)), w)));
        const __m128i ix = _mm_cvtpd_epi32(fx);
        const __m128i iy = _mm_cvtpd_epi32(fy);
        X[x1] = _mm_cvtsi128_si32(ix);
        X[x1 + 1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(ix, 1));
        Y[x1] = _mm_cvtsi128_si32(iy);
        Y[x1 + 1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(iy, 1));
        xs = _mm_add_pd(xs, two);
    }
#endif
    // Takes the odd last pixel, or the whole run without SSE2, by the same formula and clamp.
    for (; x1 < count; ++x1) {
        double W = W0 + M[6] * x1;
        W = W != 0 ? kSteps / W : 0;
        const double fX = std::max(double(INT_MIN), std::min(double(INT_MAX), (X0 + M[0] * x1) * W));
        const double fY = std::max(double(INT_MIN), std::min(double(INT_MAX), (Y0 + M[3] * x1) * W));
        X[x1] = cvRound(fX);
        Y[x1] = cvRound(fY);
    }
}

}  // namespace

// forward maps source to output, as warpPerspective takes it by default. dst may share its pixels
// with the source.
void warpPageLinear(const cv::Mat& srcIn, cv::Mat& dst, const cv::Mat& forward, cv::Size size, uchar border)
{
    if (srcIn.type() != CV_8UC1 || size.width <= 0 || size.height <= 0) {
        cv::warpPerspective(srcIn, dst, forward, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(border));
        return;
    }
    CV_Assert((forward.type() == CV_32F || forward.type() == CV_64F) && forward.rows == 3 && forward.cols == 3);
    double M[9];
    // matM is a header over M, so the conversion and the inversion write straight into the array
    // read below.
    cv::Mat matM(3, 3, CV_64F, M);
    forward.convertTo(matM, matM.type());
    cv::invert(matM, matM);

    // Without the copy, an in-place call would read pixels it had already overwritten.
    const cv::Mat src = srcIn.data == dst.data ? srcIn.clone() : srcIn;
    dst.create(size, CV_8UC1);
    const int cols = src.cols, rows = src.rows;
    const size_t step = src.step;
    // One less than the size, because the fast path also reads the next column and row. As
    // unsigned values, negative indices become huge and fail the same test.
    const unsigned width1 = unsigned(std::max(cols - 1, 0));
    const unsigned height1 = unsigned(std::max(rows - 1, 0));
    const WeightTable& table = weights();
    const uchar* S0 = src.data;
    const int delta = 1 << (kWeightBits - 1);

    int X[kRun], Y[kRun];
    for (int y = 0; y < size.height; ++y) {
        uchar* D = dst.ptr<uchar>(y);
        for (int x = 0; x < size.width; x += kRun) {
            const int count = std::min(kRun, size.width - x);
            const double X0 = M[0] * x + M[1] * y + M[2];
            const double Y0 = M[3] * x + M[4] * y + M[5];
            const double W0 = M[6] * x + M[7] * y + M[8];
            runCoordinates(M, X0, Y0, W0, count, X, Y);
            for (int k = 0; k < count; ++k) {
                // Mask and shift split negative positions correctly too: -5, meaning -5/32 of a
                // pixel, becomes pixel -1 with fraction 27/32.
                const int* w = table.w[(Y[k] & (kSteps - 1)) * kSteps + (X[k] & (kSteps - 1))];
                const int ix = X[k] >> kBits;
                const int iy = Y[k] >> kBits;
                if (unsigned(ix) < width1 && unsigned(iy) < height1) {
                    // Weights are positive and sum to 1 << 15: no saturation.
                    const uchar* S = S0 + size_t(iy) * step + size_t(ix);
                    D[x + k] = uchar((S[0] * w[0] + S[1] * w[1] + S[step] * w[2] + S[step + 1] * w[3] + delta)
                                     >> kWeightBits);
                    continue;
                }
                const int sx = toShort(ix);
                const int sy = toShort(iy);
                // Index -1 is still let through, since its right or lower neighbour is pixel 0;
                // only a 2 x 2 block wholly outside becomes plain border.
                if (sx >= cols || sx + 1 < 0 || sy >= rows || sy + 1 < 0) {
                    D[x + k] = border;
                    continue;
                }
                // On the edge: pixels outside the image take the border value.
                const bool x0in = sx >= 0, x1in = sx + 1 < cols, y0in = sy >= 0, y1in = sy + 1 < rows;
                auto at = [&](int px, int py) { return S0[ptrdiff_t(py) * ptrdiff_t(step) + px]; };
                const int v0 = x0in && y0in ? at(sx, sy) : border;
                const int v1 = x1in && y0in ? at(sx + 1, sy) : border;
                const int v2 = x0in && y1in ? at(sx, sy + 1) : border;
                const int v3 = x1in && y1in ? at(sx + 1, sy + 1) : border;
                D[x + k] = uchar((v0 * w[0] + v1 * w[1] + v2 * w[2] + v3 * w[3] + delta) >> kWeightBits);
            }
        }
    }
}

}  // namespace identify
