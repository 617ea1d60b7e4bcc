#pragma once

// Geometry shared by the page matchers: direction codes of page matching,
// sizes and points of a turned page, the page-shape test and the test for a
// fitted transform that distorts the page.
//
// Direction codes name the turn that brings the scanned page upright: 1
// upright, 2 the scan lies turned clockwise (its top along the image's right
// edge), 4 upside down, 8 turned counter-clockwise. They are always tried in
// the order 1, 2, 4, 8.

#include <opencv2/core.hpp>

#include <array>

namespace marlet {

inline constexpr std::array<int, 4> kDirections = {1, 2, 4, 8};

// Size of a w x h image once turned upright by code: w x h for 1 and 4, h x w
// for 2 and 8. Other codes throw std::logic_error("未定义的旋转方向").
void rotatedSize(int code, int w, int h, int& outW, int& outH);

// A point (x, y) of a w x h page in the page turned upright by code:
// 1 (x, y); 2 (y, w - x - 1); 4 (w - x - 1, h - y - 1); 8 (h - y - 1, x).
// Other codes leave the outputs as they were.
void rotatePoint(float x, float y, int w, int h, int code, float& outX, float& outY);

// Whether a w x h scan (after undoing the direction) can show a templateW x
// templateH page: 12 a side below 200 pixels, 13 aspect ratios more than 0.2
// apart, 1 landscape against portrait (unless the template is nearly
// square), 0 the shape fits.
int checkPageShape(int w, int h, int templateW, int templateH);

// Whether a template -> image transform (2 x 3 affine or 3 x 3 perspective,
// doubles) moves a corner of the width x height template page by more than
// threshold pixels away from a rotation with uniform scale fitted on the
// page diagonal. Other shapes throw std::logic_error("unexpected transform!").
bool isDistortedTransform(const cv::Mat& transform, int width, int height, double threshold);

// A key point made from a point: size 0, angle -1, response 0, octave 0,
// class id -1.
inline cv::KeyPoint pointKeypoint(const cv::Point2f& p)
{
    return cv::KeyPoint(p, 0.0f);
}

// Page matching runs the image library without worker threads of its own
// (the engine already runs on a pool of parse threads) and without OpenCL,
// so results and timings do not depend on the machine. Process-wide; the
// first call does the work, later calls return at once.
void useSingleThreadedImageLibrary();

} // namespace marlet
