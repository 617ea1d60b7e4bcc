#pragma once

// Folders whose entries carry names in any encoding.
//
// A file name is a string of bytes. The program holds names as QString,
// decoded as UTF-8, and Qt's own listings leave out every name that does not
// decode (a GBK name from a Windows machine or a USB stick, a name with a
// stray byte): such a file would vanish from an import without a word. The
// listing here gives every entry. An entry whose name a QString cannot hold
// is reached through a link of this process's own, a symbolic link under a
// readable name in a private folder of the system's temp folder, which
// leads to the entry's real bytes; each such link lives until the process
// ends. The link's name, and the name shown to the user, is the name read
// as GB18030 (which holds GBK) when its bytes are that, else as UTF-8 with
// every stray byte written as \xNN.

#include "PlatformOsExport.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

struct PLATFORM_OS_EXPORT FolderEntry
{
    QByteArray rawName; // the name's bytes in the folder
    QString path;       // where it can be opened: in the folder, or a link of ours;
                        // empty when no link could be made (see error)
    QString shownName;  // the name for the user
    QString shownPath;  // the path for the user
    bool linked = false; // path is a link of ours
    QString error;       // why it cannot be reached (no link could be made)
};

// The entries of a folder in the order the file system lists them: names
// in every encoding, hidden ones (a name starting with ".") and "." and ".."
// left out. False, with why, when the folder cannot be read. An entry that
// needs a link that cannot be made is listed without a path, with the
// reason in error.
PLATFORM_OS_EXPORT bool listFolder(const QString &folder, QList<FolderEntry> *entries, QString *why = nullptr);

// Whether a QString holds these name bytes: decoded and encoded again as the
// program names files, the same bytes come back.
PLATFORM_OS_EXPORT bool nameFitsQString(const QByteArray &rawName);
// The name for the user (see above); the decoded name when it fits.
PLATFORM_OS_EXPORT QString shownName(const QByteArray &rawName);

// The path with every link resolved, as bytes (realpath); empty when it does
// not resolve.
PLATFORM_OS_EXPORT QByteArray realPath(const QString &path);
// The same as a QString; empty when it does not resolve or a QString cannot
// hold it (then the path as given is the one to use).
PLATFORM_OS_EXPORT QString canonicalPath(const QString &path);

// The path for the user of a path that may run through links of ours: each
// link replaced by the path of what it leads to, as shown. Other paths come
// back unchanged.
PLATFORM_OS_EXPORT QString shownPath(const QString &path);

// The private folder holding this process's links (empty until the first
// link is made).
PLATFORM_OS_EXPORT QString linkFolder();

} // namespace platform
