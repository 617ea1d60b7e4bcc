#pragma once

#include "PellmorExport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

class QIODevice;

namespace pm {

// What a file's bytes are, to know the file again by them and by nothing
// else (not its name, its place or its inode): the SHA-256 of all its
// bytes, and for a TIFF the key of each page's stored data (the page's
// size, how its pixels are stored and the bytes of its strips or tiles, as
// the file holds them), which pages appended to the file later (as the
// scanning software does) leave as they are. A file is known by them only
// when it was whole when it was read (an image all there: not empty, its
// start written, not cut short, its TIFF pages' data inside the file); a
// file still being written, cut short or damaged is known by nothing.
struct PELLMOR_EXPORT FileBytes
{
    QByteArray sha256; // of all its bytes; empty when they could not be read
    bool whole = false;
    QList<QByteArray> pageKeys; // of a TIFF, when whole
    qint64 size = -1;
    // The SHA-256 of its first 16 KiB, by which an earlier version knew a
    // file an import listed.
    QByteArray head;

    bool readable() const { return !sha256.isEmpty(); }
    // Whether the file is known by its bytes: read, and whole.
    bool known() const { return whole && readable(); }
    // Whether a file that now holds `now` is this one: all its bytes the
    // same, or a TIFF with the same pages and more appended after them (or
    // being appended: the file grown, its pages as they were). False
    // unless both are known.
    bool heldBy(const FileBytes &now) const;

    // Reads the whole file from its start (the device's position moves).
    static FileBytes of(QIODevice &file);
    // The same for a regular file at path (never waiting on a pipe).
    static FileBytes of(const QString &path);
};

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
// that is a link leading nowhere (dangling), with the name of an image. A
// link that leads round to itself is no folder: it is passed over, or,
// with the name of an image, a file that cannot be read.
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
        bool dangling = false; // a link that leads nowhere (or round in a loop)
        QString danglingWhy;   // which of the two, for the user
        // Where the file is now (for the record), and what its bytes are
        // (when the tree was listed with them): by those alone it is known.
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        FileBytes bytes;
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

    // Lists the tree at root; workDir (where copies go) is left out. With
    // withBytes, every image file is read whole once, and what its bytes
    // are kept (File::bytes); without, only where each file is.
    static FolderTree list(const QString &root, const QString &workDir, bool withBytes = true);

    // The reasons a folder that cannot be listed is given: it does not
    // exist, it cannot be read, it is a link that leads nowhere.
    static QString folderMissingText();
    static QString folderUnreadableText();
    static QString danglingLinkText();
    // A link that leads round to itself (through other links): it leads to
    // no file and no folder.
    static QString linkLoopText();
};

} // namespace pm
