/*
 * Converts between direction codes and angles, and turns scanned pages and their points upright.
 * The table of relative codes is filled once from angle differences and then only read, by lookup
 * or as a whole. toUpright and turnUpright must agree case by case, because a point moved by one
 * has to land on the same pixel in the image turned by the other.
 */
#include "Directions.h"

#include <stdexcept>

namespace marlet {
namespace {

int angleOf(int code)
{
    switch (code) {
    case 1: return 0;
    case 2: return 90;
    case 4: return 180;
    case 8: return 270;
    default: throw std::out_of_range("invalid map<K, T> key");
    }
}

// Adding 360 brings negative differences into range: -90 becomes 270 and gives code 8. Expects
// multiples of 90, as everything else also ends in the default.
int codeOf(int angle)
{
    switch (((angle % 360) + 360) % 360) {
    case 0: return 1;
    case 90: return 2;
    case 180: return 4;
    default: return 8;
    }
}

// Built when the library loads.
const std::vector<int> kDirections = {1, 2, 4, 8};
// The outer key is the minuend: table[1][2] is 0 - 90, hence 8, while table[2][1] is 90, hence 2.
const std::map<int, std::map<int, int>> kRelativeDirection = [] {
    std::map<int, std::map<int, int>> table;
    for (int a : {1, 2, 4, 8})
        for (int b : {1, 2, 4, 8})
            table[a][b] = codeOf(angleOf(a) - angleOf(b));
    return table;
}();

} // namespace

const std::vector<int>& allDirections()
{
    return kDirections;
}

const std::map<int, std::map<int, int>>& relativeDirectionTable()
{
    return kRelativeDirection;
}

int relativeDirection(int chosen, int candidate)
{
    // Uses find because operator[] would need to insert and does not work on a const map.
    const auto row = kRelativeDirection.find(chosen);
    if (row == kRelativeDirection.end())
        throw std::out_of_range("invalid map<K, T> key");
    const auto cell = row->second.find(candidate);
    if (cell == row->second.end())
        throw std::out_of_range("invalid map<K, T> key");
    return cell->second;
}

cv::Point2f toUpright(int direction, const cv::Point2f& p, int cols, int rows)
{
    switch (direction) {
    case 1: return p;
    // The -1 keeps pixel indices in range: with cols 100, the point (99, 0) goes to (0, 0).
    case 2: return cv::Point2f(p.y, cols - p.x - 1);
    case 4: return cv::Point2f(cols - p.x - 1, rows - p.y - 1);
    case 8: return cv::Point2f(rows - p.y - 1, p.x);
    default: return cv::Point2f(0, 0);
    }
}

cv::Mat turnUpright(const cv::Mat& scanned, int direction)
{
    cv::Mat upright;
    switch (direction) {
    case 1:
        return scanned;
    case 2:
        cv::transpose(scanned, upright);
        cv::flip(upright, upright, 0);
        return upright;
    case 4:
        cv::flip(scanned, upright, -1);
        return upright;
    case 8:
        cv::transpose(scanned, upright);
        cv::flip(upright, upright, 1);
        return upright;
    default:
        throw std::logic_error("unknow orientation");
    }
}

} // namespace marlet
