#pragma once

// The order in which a folder's files are taken, as a file manager shows
// them: scanners that do not pad their page numbers ("scan9", "scan10") or
// put a dotted date into every name ("2024.12.16 3.jpg") still give their
// pages in the order they were scanned.

#include "PlatformOsExport.h"

#include <QString>

namespace platform {

// Compares two file names as a file manager orders them: a run of the
// digits 0-9 counts by its value (of any length: no run overflows), every
// other character by its UTF-16 code unit without regard to case ("img_9.jpg"
// before "IMG_10.JPG"), a dot before every other character, so that a name
// comes right before the names that only add to its base ("0003.jpg",
// "0003b.jpg", "0004.jpg"); a name that ends comes before one that goes on.
// Names padded to one width ("0001.jpg" ... "0021.jpg") keep the order of
// their characters. Two names that differ only in case or in leading zeros
// ("Scan1.jpg", "scan1.jpg", "scan01.jpg") are ordered by their code units,
// upper case first, so only equal names compare equal.
// Negative, zero or positive as a sorts before, with or after b.
PLATFORM_OS_EXPORT int compareFileNames(const QString &a, const QString &b);

// compareFileNames(a, b) < 0: a strict total order for sorting.
inline bool fileNameLess(const QString &a, const QString &b) { return compareFileNames(a, b) < 0; }

} // namespace platform
