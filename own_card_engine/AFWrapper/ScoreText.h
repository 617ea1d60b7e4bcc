#pragma once

#include "QuillonExport.h"

#include <string>

namespace afw {

// A score in fixed-point notation with six decimals and a point, whatever
// the process locale ("7.500000").
QUILLON_EXPORT std::string scoreText(double value);

}  // namespace afw
