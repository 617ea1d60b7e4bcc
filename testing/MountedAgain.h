#pragma once

// A batch's import record as the folder it lists looks once its disk or
// share is mounted again: the same files, another device number.

#include <QString>

namespace tallmark::test {

// Rewrites the import record at recordFile so that every device number in
// it is another than the one it names now (the folder's device in the
// record is then not the folder's device now). False when the record could
// not be read or written, or names no device.
bool listedOnAnotherDevice(const QString &recordFile);

} // namespace tallmark::test
