/*
 * Formats a double into a stack buffer with std::to_chars, independent of the locale.
 */
#include "AFWrapper/ScoreText.h"

#include <charconv>

namespace afw {

std::string scoreText(double value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, r.ptr);
}

}  // namespace afw
