#pragma once

#include <QString>

namespace ferrandel {

// An object name is a relative path of non-empty segments separated by "/":
// no leading "/", no "\", no "." or ".." segment, no control characters.
bool isSafeObjectName(const QString &name);

// base + "/" + every segment percent-encoded ("/" kept between them).
QString objectUrl(const QString &base, const QString &name);

} // namespace ferrandel
