#pragma once

// Writing 7z archives with libarchive's 7z writer: the update packages and
// the archives of the tests. Unix permissions are stored with each entry.

#include "Lib7z.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Lib7z {

struct NewEntry
{
    QString path;                        // stored as given (no normalisation)
    File::Kind kind = File::Kind::Regular;
    QByteArray data;                     // contents, unless sourceFile is set
    QString sourceFile;                  // contents read from this file
    quint32 permissions = 0644;          // 0: none stored
    QString linkTarget;                  // links only

    static NewEntry file(const QString &path, const QByteArray &data, quint32 permissions = 0644)
    {
        NewEntry e;
        e.path = path;
        e.data = data;
        e.permissions = permissions;
        return e;
    }
    static NewEntry folder(const QString &path, quint32 permissions = 0755)
    {
        NewEntry e;
        e.path = path;
        e.kind = File::Kind::Directory;
        e.permissions = permissions;
        return e;
    }
    static NewEntry symlink(const QString &path, const QString &target)
    {
        NewEntry e;
        e.path = path;
        e.kind = File::Kind::Symlink;
        e.permissions = 0777;
        e.linkTarget = target;
        return e;
    }
    static NewEntry fifo(const QString &path)
    {
        NewEntry e;
        e.path = path;
        e.kind = File::Kind::Other;
        return e;
    }
};

enum class Compression { Store, Lzma2 };

// Writes the entries, in order, into a new archive at fileName (replacing
// it). Throws SevenZipException when a source cannot be read or the archive
// cannot be written.
void createArchive(const QString &fileName, const QVector<NewEntry> &entries,
                   Compression compression = Compression::Lzma2);

// The entries for every file and folder under a folder, paths relative to it
// with "/" separators, folders first, permissions as they are on disk.
// Symbolic links are taken as links.
QVector<NewEntry> entriesOfFolder(const QString &folder);

} // namespace Lib7z
