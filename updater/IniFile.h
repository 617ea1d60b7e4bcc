#pragma once

// Changing one value of an INI file and nothing else of it.
//
// QSettings writes a whole file from what it parsed: comments, blank lines
// and lines it cannot read are dropped and the keys come out sorted, and
// its status keeps the first error it ever met, so a file it merely read
// badly makes every later write look failed. The updater edits its settings
// file line by line instead: the value's line is replaced (or added), every
// other byte stays as it was (a byte-order mark and the line ends included),
// and the result is written beside the file, synced and renamed over it.

#include <QByteArray>
#include <QString>

namespace ravelin {

// Sets section/key to value in the INI file at path, creating the file, the
// section or the key when missing. The value is written as QSettings writes
// it (UTF-8), so QSettings reads it back. A file that already holds the
// value is not touched. False, with the reason and the file unchanged, when
// it cannot be written.
bool setIniValue(const QString &path, const QString &section, const QString &key, const QString &value,
                 QString *error = nullptr);

// Replaces the file at path by the given bytes in one step (written beside
// it, synced, renamed over it), keeping the mode of the file it replaces
// (else mode). False, with the reason, when it cannot.
bool replaceFile(const QString &path, const QByteArray &bytes, unsigned mode, QString *error = nullptr);

} // namespace ravelin
