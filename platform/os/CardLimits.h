#pragma once

// Sizes an answer card can have. Cards are printed on A4, A3 or 8K sheets,
// and a template is drawn on images of such a sheet scanned at up to 600 dpi:
// A3 at 600 dpi is 7016 x 9921 pixels, 8K 6378 x 9213. A template page or
// region far beyond that is no card, whatever sent it; it is refused before
// anything (feature grids, corrected pages, option boxes) is sized from it.

#include "PlatformOsExport.h"

#include <QString>

namespace platform {

// The longest side of a template page in pixels: the long side of A3 at
// 600 dpi and half as much again.
constexpr int kMaxCardPageSide = 15000;
// The largest coordinate or size (either sign) of a region of a page.
constexpr int kMaxCardRegionExtent = kMaxCardPageSide;

// Why a template page of this declared size is no card page (a sentence for
// the user): a negative side, a side above kMaxCardPageSide, or more pixels
// than a page image may have (imageLimits().maxPixels). Empty when it may be
// one. A side of 0 (a page whose image could not be measured) is let through.
PLATFORM_OS_EXPORT QString cardPageRefusal(qint64 width, qint64 height);
// The same without the negative sides, for callers whose records mark an
// unknown size by -1.
PLATFORM_OS_EXPORT QString cardPageSizeRefusal(qint64 width, qint64 height);

// Why a region (page pixels) is no region of a card: a value that is not a
// number or whose size is beyond kMaxCardRegionExtent. Empty when it may be
// one.
PLATFORM_OS_EXPORT QString cardRegionRefusal(double x, double y, double width, double height);

} // namespace platform
