#pragma once

#include "PellmorExport.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;

namespace pm {

// A folder tree as a folder feed takes it, listed in one go: the tree
// breadth first, the files and sub-folders of each folder in the order a
// file manager shows their names (os/FileNameOrder.h), each folder listed
// once however many links lead to it, each file once however many links
// lead to it, the work folder (where the copies go) left out.
//
// Names are held as the bytes the file system gives (a GBK name, a stray
// byte): an entry whose name a QString cannot hold is reached through a
// link of ours (os/FolderNames.h) and named for the user as that shows it.
//
// What a feed passes over without reading it is listed with its reason
// (passed): a file that is not an image by its name, a format the decoders
// do not read, a special file, a second way to a file or folder listed
// already, a folder link back to an ancestor, a name no link can reach. A
// folder that cannot be listed (gone, no right to read it, a link that
// leads nowhere) is listed with why, its contents unknown; so is a file
// that is a link leading nowhere (dangling), with the name of an image.
struct PELLMOR_EXPORT FolderTree
{
    struct Folder
    {
        QByteArray rel;    // its path inside the tree, as bytes ("" for the root)
        int parent = -1;   // index of its folder in folders; -1 for the root
        QVector<int> key;  // its parent's key and its place among its siblings
        QString path;      // where it can be opened
        QString shownPath; // for the user
        QString why;       // why it cannot be listed; empty when it was
    };
    struct File
    {
        int folder = 0; // index in folders
        int index = 0;  // its place among the folder's files
        QByteArray rawName;
        QString path;      // where it can be opened; empty when no way reaches it
        QString shownPath; // for the user
        QString passed;    // why a feed passes it over unread; empty for an image file
        bool dangling = false; // a link that leads nowhere
        // What the file is, to know it again under another name, or under
        // its name after it was written anew (fingerprint).
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        QByteArray fingerprint;
    };

    QString root;
    // Breadth first, as they are fed; the root first.
    QVector<Folder> folders;
    // Each listed folder's files in feeding order, the folders in theirs.
    QVector<File> files;

    // The path of a file inside the tree, as bytes.
    QByteArray relOf(const File &file) const;
    // Whether the root itself could be listed.
    bool rootListed() const { return !folders.isEmpty() && folders.first().why.isEmpty(); }

    // Lists the tree at root; workDir (where copies go) is left out.
    static FolderTree list(const QString &root, const QString &workDir);

    // What a file's bytes are, as far as its start tells: a hash of its
    // first `bytes` (at most FingerprintBytes). The same sheet written anew
    // (copied back, the same scan written again) has the same; another scan
    // has another; a file still being written keeps the fingerprint of what
    // it held when it was listed. Null when it cannot be read; empty for a
    // file whose start is not written yet (all zero). The device's position
    // moves.
    static QByteArray fingerprintOf(QIODevice &file, qint64 bytes = FingerprintBytes);
    static QByteArray fingerprintOf(const QString &path, qint64 bytes = FingerprintBytes);
    static constexpr int FingerprintBytes = 16 * 1024;

    // The reasons a folder that cannot be listed is given: it does not
    // exist, it cannot be read, it is a link that leads nowhere.
    static QString folderMissingText();
    static QString folderUnreadableText();
    static QString danglingLinkText();
};

} // namespace pm
