#pragma once

// A file replaced whole or not at all.
//
// The bytes go to a file beside the target, which takes the target's name
// only once every byte is written; a write that fails (a full disk, a file
// size limit) leaves the target as it was and the file beside it removed.
// QSaveFile alone is not enough: bytes it still buffers are written when it
// is committed, and a failure of that last write goes unnoticed, so that a
// full disk would leave the target empty or cut short.

#include "PlatformOsExport.h"

#include <QByteArray>
#include <QString>

namespace platform {

// False, with why, when the file could not be written whole; the file at
// path is then as it was before (or still absent).
PLATFORM_OS_EXPORT bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *why = nullptr);

// Reads a file of ours (a record kept beside the data it describes) whole,
// as long as it is a plain file of at most maxBytes: a pipe is never waited
// on, a device or a file grown beyond any such record is not read without
// end. False, with why, otherwise (a link that leads nowhere too); a file
// that is not there at all is read as empty (missing, when given, says so).
PLATFORM_OS_EXPORT bool readPlainFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why = nullptr,
                                      bool *missing = nullptr);

} // namespace platform
