#pragma once

// Small files that declare enormous pages, for the tests of the image
// limits: decoded as they say, they would take gigabytes.

#include <QByteArray>

namespace tallmark::test {

// A complete grey JPEG of 16 x 16 pixels (a few hundred bytes) whose frame
// header declares width x height (each at most 65535): the decoder would
// allocate the declared page and fill what the data does not cover.
QByteArray jpegDeclaring(int width, int height);

} // namespace tallmark::test
