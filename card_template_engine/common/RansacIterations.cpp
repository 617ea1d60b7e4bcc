/*
 * Computes log(1 - p) / log(1 - (1 - ep)^modelPoints), guarding both logarithms against zero.
 */
#include <recognition/RansacIterations.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace recognition {

int ransacUpdateNumIters(double p, double ep, int modelPoints, int maxIters)
{
    p = std::min(std::max(p, 0.0), 1.0);
    ep = std::min(std::max(ep, 0.0), 1.0);
    double num = std::max(1.0 - p, DBL_MIN);
    double denom = 1.0 - std::pow(1.0 - ep, modelPoints);
    if (denom < DBL_MIN)
        return 0;
    num = std::log(num);
    denom = std::log(denom);
    // p = 0.99, ep = 0.5 and 3 points give 34.49, so 34; ep = 1 makes denom 0 and yields maxIters.
    return denom >= 0 || -num >= maxIters * (-denom) ? maxIters : cvRound(num / denom);
}

} // namespace recognition
