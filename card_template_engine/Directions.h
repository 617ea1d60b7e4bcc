#pragma once

// Direction codes: how a scanned page lies relative to its template page,
// named by the turn that brings the scan upright.
//   1 upright; 2 transpose, then flip about the horizontal axis (a quarter
//   turn counter-clockwise); 4 flip about both axes (a half turn); 8 transpose,
//   then flip about the vertical axis (a quarter turn clockwise).

#include <opencv2/core.hpp>

#include <map>
#include <vector>

namespace marlet {

// The codes in the order in which matching tries them: 1, 2, 4, 8.
const std::vector<int>& allDirections();

// relativeDirection(a, b): the code whose angle is angle(a) - angle(b) modulo
// 360 degrees, with angles 1: 0, 2: 90, 4: 180, 8: 270. Codes outside
// {1, 2, 4, 8} throw std::out_of_range("invalid map<K, T> key").
int relativeDirection(int chosen, int candidate);
const std::map<int, std::map<int, int>>& relativeDirectionTable();

// A point of the scanned page (cols x rows) in the upright page; (0, 0) for
// an unknown code.
cv::Point2f toUpright(int direction, const cv::Point2f& p, int cols, int rows);

// The scanned page turned upright; shares the pixels for code 1. Unknown codes
// throw std::logic_error("unknow orientation").
cv::Mat turnUpright(const cv::Mat& scanned, int direction);

} // namespace marlet
