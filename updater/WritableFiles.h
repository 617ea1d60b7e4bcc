#pragma once

#include <QString>
#include <QStringList>

namespace ravelin {

// The first file of the list that is busy: a running program (or a file
// the system holds busy otherwise) cannot be opened for writing until it
// ends. Empty when none is. Only that counts: a file that does not exist
// (the installation creates it, and nothing is created here), a read-only
// file (the installation replaces files by renaming, which needs no write
// permission on them), a name or path too long, or a file or folder
// standing in the way are not busy; the installation deals with them and
// says so at once.
QString busyFile(const QStringList &files);

// True when no file of the list is busy.
bool filesWritable(const QStringList &files);

} // namespace ravelin
