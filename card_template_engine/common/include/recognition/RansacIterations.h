#pragma once

namespace recognition {

// RANSAC's iteration update (OpenCV no longer exports its own): the number
// of iterations that reaches confidence p for outlier ratio ep with samples
// of modelPoints, never above maxIters. p and ep are clamped to [0, 1].
int ransacUpdateNumIters(double p, double ep, int modelPoints, int maxIters);

} // namespace recognition
