/*
 * Lists, checks and unpacks 7z archives through libarchive. Listing and extraction both open a
 * reader on the device's file name, turn each header into a File with fileOf and gather the
 * results in readIndex. Extraction makes two passes: the first runs entryProblem over the whole
 * index and adds up the sizes, the second opens a fresh reader and copies data blocks into a disk
 * writer, reporting to the callback on the way. Readers and writers sit in unique_ptr, so a thrown
 * SevenZipException still frees them.
 */
#include "Lib7z.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

namespace Lib7z {

namespace {

struct ReaderDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// libarchive may hold no text for a failure; the caller's phrase then stands alone. The message
// must be built while the handle is alive, because the text belongs to it.
QString errorText(archive *a, const QString &what)
{
    const char *text = archive_error_string(a);
    return text ? what + QStringLiteral(": ") + QString::fromLocal8Bit(text) : what;
}

QString fileNameOf(QFileDevice &device)
{
    const QString name = device.fileName();
    // The device itself is not read and may be closed; without a name there is nothing for
    // libarchive to open.
    if (name.isEmpty())
        throw SevenZipException(QStringLiteral("the archive device has no file name"));
    return name;
}

// A reader of the file behind the device; 7z only.
Reader openReader(const QString &fileName)
{
    Reader reader(archive_read_new());
    if (!reader)
        throw SevenZipException(QStringLiteral("out of memory"));
    // No other format is registered, so a zip or tar file is not recognised.
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(fileName).constData(), 64 * 1024) != ARCHIVE_OK)
        throw SevenZipException(errorText(reader.get(), QStringLiteral("cannot open %1 as a 7z archive").arg(fileName)));
    return reader;
}

QString entryPathOf(archive_entry *entry)
{
    // The UTF-8 form is preferred and the raw bytes are the fallback. With neither, the empty
    // result makes entryProblem refuse the entry later.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QFile::decodeName(raw);
    return QString();
}

// Drops empty and "." segments once backslashes are turned: ".\lib\\a.so" becomes "lib/a.so", and
// "." becomes "". A ".." segment is kept; entryProblem looks for it in the stored path.
QString normalised(const QString &stored)
{
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (segment != QLatin1String("."))
            kept << segment;
    return kept.join(QLatin1Char('/'));
}

// Copies the values out, since libarchive reuses the entry for the next header.
File fileOf(archive_entry *entry)
{
    File f;
    f.storedPath = entryPathOf(entry);
    f.path = normalised(f.storedPath);
    const mode_t type = archive_entry_filetype(entry);
    // Tested before the type, because a hard link can also report itself as a regular file and
    // would then pass entryProblem.
    if (archive_entry_hardlink(entry)) {
        f.kind = File::Kind::Hardlink;
        f.linkTarget = QFile::decodeName(archive_entry_hardlink(entry));
    } else if (type == AE_IFDIR) {
        f.kind = File::Kind::Directory;
    } else if (type == AE_IFLNK) {
        f.kind = File::Kind::Symlink;
        if (const char *target = archive_entry_symlink(entry))
            f.linkTarget = QFile::decodeName(target);
    } else if (type == AE_IFREG) {
        f.kind = File::Kind::Regular;
    } else {
        f.kind = File::Kind::Other;
    }
    f.isDirectory = f.kind == File::Kind::Directory;
    f.size = archive_entry_size_is_set(entry) ? static_cast<quint64>(archive_entry_size(entry)) : 0;
    // The mask keeps the rwx bits plus setuid, setgid and sticky. A stored mode of 0 cannot be
    // told from no mode at all.
    f.permissions = static_cast<quint32>(archive_entry_perm(entry)) & 07777;
    return f;
}

// Reads every header of an open reader without touching entry data.
QVector<File> readIndex(archive *reader, const QString &fileName)
{
    QVector<File> files;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Worse results have lower codes, so a mere warning still gives a usable entry and only
        // harder failures throw.
        if (r < ARCHIVE_WARN)
            throw SevenZipException(errorText(reader, QStringLiteral("cannot read the index of %1").arg(fileName)));
        files.append(fileOf(entry));
    }
    return files;
}

} // namespace

// m_utf8 is converted from m_message, because the parameter has been moved from by then. This
// relies on m_message being declared before m_utf8.
SevenZipException::SevenZipException(QString message, int code, QString path)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_code(code), m_path(std::move(path))
{
}

ExtractCallback::~ExtractCallback() = default;
void ExtractCallback::prepare(File &) {}
void ExtractCallback::progress(quint64, quint64) {}

void init()
{
    // libarchive keeps no global state that needs setting up; the call stays
    // so that callers initialise the library the same way on every system.
}

bool isSupportedArchive(QFileDevice &archive)
{
    const QString name = archive.fileName();
    if (name.isEmpty() || !QFileInfo(name).isFile())
        return false;
    Reader reader(archive_read_new());
    if (!reader)
        return false;
    archive_read_support_format_7zip(reader.get());
    // Takes the same steps as openReader, but answers false where that one throws.
    if (archive_read_open_filename(reader.get(), QFile::encodeName(name).constData(), 64 * 1024) != ARCHIVE_OK)
        return false;
    archive_entry *entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    // The end of the archive at the first header means it has no entries, which still counts as
    // supported.
    return r == ARCHIVE_OK || r == ARCHIVE_WARN || r == ARCHIVE_EOF;
}

QVector<File> listArchive(QFileDevice &archive)
{
    const QString name = fileNameOf(archive);
    Reader reader = openReader(name);
    return readIndex(reader.get(), name);
}

QString entryProblem(const File &entry)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // The stored path is examined because normalising would hide the problem: "/etc/x" becomes
    // "etc/x" and looks relative.
    QString slashed = entry.storedPath;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (slashed.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute path \"%1\"").arg(entry.storedPath);
    if (drive.match(slashed).hasMatch())
        return QStringLiteral("drive path \"%1\"").arg(entry.storedPath);
    // Whole segments are compared, so "a..b" passes while "lib/../x" is refused even though it
    // would stay inside.
    if (slashed.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QStringLiteral("path \"%1\" leaves its folder").arg(entry.storedPath);
    if (entry.path.isEmpty())
        return QStringLiteral("empty path \"%1\"").arg(entry.storedPath);
    switch (entry.kind) {
    case File::Kind::Regular:
    case File::Kind::Directory:
        return QString();
    case File::Kind::Symlink:
    case File::Kind::Hardlink:
        return QStringLiteral("link \"%1\"").arg(entry.storedPath);
    case File::Kind::Other:
        break;
    }
    return QStringLiteral("special file \"%1\"").arg(entry.storedPath);
}

void extractArchive(QFileDevice &archive, const QString &targetDirectory, ExtractCallback *callback)
{
    ExtractCallback none;
    if (!callback)
        callback = &none;
    const QString name = fileNameOf(archive);

    // Every entry is checked before anything is written.
    quint64 total = 0;
    {
        // A reader only moves forward, so this one is spent after the index and the writing pass
        // opens its own.
        Reader index = openReader(name);
        for (const File &f : readIndex(index.get(), name)) {
            const QString problem = entryProblem(f);
            if (!problem.isEmpty())
                throw SevenZipException(QStringLiteral("%1 refused: %2").arg(name, problem));
            total += f.size;
        }
    }

    if (!QDir().mkpath(targetDirectory))
        throw SevenZipException(QStringLiteral("cannot create %1").arg(targetDirectory), errno);
    // Entry paths are joined to the target's real path, so the writer's
    // symbolic-link check never trips over a link above the target.
    const QString root = QFileInfo(targetDirectory).canonicalFilePath();
    // With an empty root the join below would give "/" plus the entry path, at the top of the file
    // system.
    if (root.isEmpty())
        throw SevenZipException(QStringLiteral("cannot resolve %1").arg(targetDirectory));

    Reader reader = openReader(name);
    Writer writer(archive_write_disk_new());
    if (!writer)
        throw SevenZipException(QStringLiteral("out of memory"));
    // PERM applies modes without the umask. UNLINK with SECURE_SYMLINKS makes the writer remove an
    // old file or link in the way instead of writing through it.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK
                                       | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    quint64 written = 0;
    callback->progress(0, total);
    archive_entry *entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw SevenZipException(errorText(reader.get(), QStringLiteral("cannot read %1").arg(name)));
        File f = fileOf(entry);
        // The index read above was checked; a second reading must agree.
        const QString problem = entryProblem(f);
        if (!problem.isEmpty())
            throw SevenZipException(QStringLiteral("%1 refused: %2").arg(name, problem), 0, f.storedPath);
        // Runs before the defaults, so the callback sees 0 for a missing mode and its own choice
        // wins; if it leaves 0, the default applies.
        callback->prepare(f);
        if (!f.hasPermissions())
            f.permissions = f.isDirectory ? 0755 : 0644;

        // From here the entry carries its full path on disk, while f.path stays relative for
        // messages and exceptions.
        archive_entry_set_pathname(entry, QFile::encodeName(root + QLatin1Char('/') + f.path).constData());
        archive_entry_set_perm(entry, static_cast<mode_t>(f.permissions));
        r = archive_write_header(writer.get(), entry);
        if (r < ARCHIVE_WARN)
            throw SevenZipException(errorText(writer.get(), QStringLiteral("cannot write %1").arg(f.path)),
                                    archive_errno(writer.get()), f.path);
        if (!f.isDirectory) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                // The block belongs to the reader and holds only until the next read. The offset
                // is passed on so that gaps in the data keep their place.
                r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN)
                    throw SevenZipException(errorText(reader.get(), QStringLiteral("cannot unpack %1").arg(f.path)));
                // Stricter than the other checks: even a warning here throws.
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK)
                    throw SevenZipException(errorText(writer.get(), QStringLiteral("cannot write %1").arg(f.path)),
                                            archive_errno(writer.get()), f.path);
                written += size;
                callback->progress(written, total);
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw SevenZipException(errorText(writer.get(), QStringLiteral("cannot finish %1").arg(f.path)),
                                    archive_errno(writer.get()), f.path);
    }
    // Closing applies the folder attributes the writer had postponed. It is done explicitly
    // because the deleter would discard a failure.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        throw SevenZipException(errorText(writer.get(), QStringLiteral("cannot finish writing into %1").arg(root)));
}

} // namespace Lib7z
