#pragma once

#include <QStringList>

namespace ravelin {

// True when every existing file of the list opens for writing. A file that
// does not exist counts as writable (the installation creates it) and is
// not created here. A program that is running cannot be opened for writing,
// so its file reads as not writable until it ends.
bool filesWritable(const QStringList &files);

} // namespace ravelin
