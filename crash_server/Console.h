#pragma once

#include <QString>

namespace fenwell {

// Writes one line (UTF-8, any length) to standard output and flushes it.
// Lines from different threads never mix. A console that has gone away
// (its reader closed) is ignored.
void consoleLine(const QString &line);

} // namespace fenwell
