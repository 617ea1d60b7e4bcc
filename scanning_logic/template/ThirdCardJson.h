#pragma once

// Reading rules shared by the question index and the conversion of a
// template of another layout.

#include <QJsonValue>

#include <cmath>

namespace pm::thirdcard {

// A JSON number converted to int; 0 when missing, not a number or out of range.
inline int jint(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d >= 2147483648.0 || d <= -2147483649.0)
        return 0;
    return static_cast<int>(d);
}

} // namespace pm::thirdcard
