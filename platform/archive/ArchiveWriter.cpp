/*
 * Writes 7z archives through libarchive and collects the entries for a folder on disk.
 * entriesOfFolder notes path, kind, permissions and link target but leaves file contents on disk;
 * createArchive opens each source when its turn comes and copies it in pieces. The list from the
 * first can be passed straight to the second, which keeps its order. Failures leave as
 * SevenZipException, and the libarchive handles are freed on the way out by their smart pointers.
 */
#include "ArchiveWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

struct ArchiveWriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryDeleter
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// The error text belongs to the archive handle, so it is copied into the exception here, while the
// caller still holds the handle. libarchive may have no text, and then the message is what alone.
[[noreturn]] void fail(archive *a, const QString &what)
{
    const char *text = archive_error_string(a);
    throw SevenZipException(text ? what + QStringLiteral(": ") + QString::fromLocal8Bit(text) : what);
}

mode_t typeOf(File::Kind kind)
{
    switch (kind) {
    case File::Kind::Directory:
        return AE_IFDIR;
    case File::Kind::Symlink:
        return AE_IFLNK;
    case File::Kind::Other:
        return AE_IFIFO;
    // libarchive marks a hard link by its link name and not by a file type, so it shares the
    // regular type.
    case File::Kind::Regular:
    case File::Kind::Hardlink:
        break;
    }
    return AE_IFREG;
}

} // namespace

void createArchive(const QString &fileName, const QVector<NewEntry> &entries, Compression compression)
{
    std::unique_ptr<archive, ArchiveWriteDeleter> writer(archive_write_new());
    if (!writer)
        throw SevenZipException(QStringLiteral("out of memory"));
    archive *a = writer.get();
    if (archive_write_set_format_7zip(a) != ARCHIVE_OK)
        fail(a, QStringLiteral("no 7z writer"));
    // Options belong to a format, so this has to follow the choice of 7zip and come before the
    // file is opened.
    if (archive_write_set_format_option(a, "7zip", "compression",
                                        compression == Compression::Store ? "store" : "lzma2") != ARCHIVE_OK)
        fail(a, QStringLiteral("cannot choose the compression"));
    if (archive_write_open_filename(a, QFile::encodeName(fileName).constData()) != ARCHIVE_OK)
        fail(a, QStringLiteral("cannot create %1").arg(fileName));

    for (const NewEntry &e : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), e.path.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), typeOf(e.kind));
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.permissions));
        // One fixed time for every entry: times on disk do not enter the archive, and packing the
        // same files again gives the same times.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        std::unique_ptr<QFile> source;
        // Stays 0 for folders, links and other kinds, so no data is written for them even if data
        // is set.
        qint64 size = 0;
        if (e.kind == File::Kind::Symlink) {
            archive_entry_set_symlink_utf8(entry.get(), e.linkTarget.toUtf8().constData());
        } else if (e.kind == File::Kind::Hardlink) {
            archive_entry_set_hardlink_utf8(entry.get(), e.linkTarget.toUtf8().constData());
        } else if (e.kind == File::Kind::Regular) {
            if (!e.sourceFile.isEmpty()) {
                source = std::make_unique<QFile>(e.sourceFile);
                if (!source->open(QIODevice::ReadOnly))
                    throw SevenZipException(QStringLiteral("cannot read %1").arg(e.sourceFile));
                size = source->size();
            } else {
                size = e.data.size();
            }
        }
        // The size goes into the header and must be known before any contents are written.
        archive_entry_set_size(entry.get(), size);
        // ARCHIVE_WARN is negative and real failures lie below it, so an entry stored with a
        // warning is accepted.
        if (archive_write_header(a, entry.get()) < ARCHIVE_WARN)
            fail(a, QStringLiteral("cannot add %1").arg(e.path));
        if (source) {
            QByteArray chunk;
            while (!source->atEnd()) {
                // Reads at most 1 MiB at a time, so large files are not held in memory; 2.5 MiB
                // takes three rounds. An empty piece before the end means a read error, and
                // throwing also keeps the loop from running forever.
                chunk = source->read(1 << 20);
                if (chunk.isEmpty())
                    throw SevenZipException(QStringLiteral("cannot read %1").arg(e.sourceFile));
                if (archive_write_data(a, chunk.constData(), static_cast<size_t>(chunk.size())) < 0)
                    fail(a, QStringLiteral("cannot add %1").arg(e.path));
            }
        } else if (size > 0) {
            if (archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size())) < 0)
                fail(a, QStringLiteral("cannot add %1").arg(e.path));
        }
    }
    // The 7z index is written on closing, so a full disk may show up only here. Leaving it to the
    // deleter would lose the result.
    if (archive_write_close(a) != ARCHIVE_OK)
        fail(a, QStringLiteral("cannot finish %1").arg(fileName));
}

QVector<NewEntry> entriesOfFolder(const QString &folder)
{
    // Both sides absolute: QDir gives a relative path back unchanged, so a
    // folder named relatively would put its own name before every entry.
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QDir root(absolute);
    QVector<NewEntry> dirs;
    QVector<NewEntry> files;
    // Hidden brings in dot files, and System brings in broken links, pipes and the like. Links to
    // folders are not followed.
    QDirIterator it(absolute, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat describes the link itself; stat would report its target and fail on a broken link.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            throw SevenZipException(QStringLiteral("cannot read %1").arg(path));
        NewEntry e;
        e.path = root.relativeFilePath(path);
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky:
        // 0100755 becomes 0755.
        e.permissions = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            e.kind = File::Kind::Symlink;
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the length comes from n.
            e.linkTarget = n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QString();
            files << e;
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = File::Kind::Directory;
            dirs << e;
        } else if (S_ISREG(st.st_mode)) {
            e.sourceFile = path;
            files << e;
        } else {
            e.kind = File::Kind::Other;
            files << e;
        }
    }
    // The iterator promises no order, so sorting makes the list repeatable. A parent sorts before
    // its children because "a" is a prefix of "a/b".
    auto byPath = [](const NewEntry &a, const NewEntry &b) { return a.path < b.path; };
    std::sort(dirs.begin(), dirs.end(), byPath);
    std::sort(files.begin(), files.end(), byPath);
    return dirs + files;
}

} // namespace Lib7z
