#pragma once

// Arkset: 7z listing and extraction for the updater, over libarchive.
// Archives are opened by the device's file name (7z keeps its index at the
// end of the file, so the reader must seek). Every failure of the library is
// thrown as Lib7z::SevenZipException.

#include <QFileDevice>
#include <QString>
#include <QVector>

#include <exception>
#include <functional>

namespace Lib7z {

// One entry of an archive.
struct File
{
    enum class Kind { Regular, Directory, Symlink, Hardlink, Other };

    QString path;          // relative path, "\" turned into "/", no trailing "/"
    QString storedPath;    // the path as the archive stores it
    bool isDirectory = false;
    Kind kind = Kind::Regular;
    QString linkTarget;    // symbolic or hard links
    quint64 size = 0;
    // Unix permission bits; 0 when the archive stores none for the entry.
    quint32 permissions = 0;

    bool hasPermissions() const { return permissions != 0; }
};

class SevenZipException : public std::exception
{
public:
    // code: the system's error number when a system call failed (a name too
    // long, a full disk), else 0; path: the entry concerned, when one is.
    explicit SevenZipException(QString message, int code = 0, QString path = QString());
    QString message() const { return m_message; }
    int code() const { return m_code; }
    QString path() const { return m_path; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    int m_code = 0;
    QString m_path;
};

// What extraction asks of its caller; every member has a harmless default.
class ExtractCallback
{
public:
    virtual ~ExtractCallback();
    // Called for each entry before it is written; may change the entry's
    // permissions (the entry is written with what it holds afterwards).
    virtual void prepare(File &entry);
    // Bytes of entry data written so far, of the total of all entries.
    virtual void progress(quint64 written, quint64 total);
};

// Once per process, before any other call. Safe to call again.
void init();

// True when the device names a file that opens as a 7z archive whose index
// reads in full.
bool isSupportedArchive(QFileDevice &archive);

// Every entry of the archive, in archive order.
QVector<File> listArchive(QFileDevice &archive);

// Why an entry must not be written under a folder: an empty path, a ".."
// segment, an absolute or drive path, a link, or anything that is not a
// regular file or a folder. Empty when the entry is safe.
QString entryProblem(const File &entry);

// Writes every entry under targetDirectory (created when missing), overwriting
// what is there. All entries are checked first (entryProblem); one unsafe
// entry refuses the whole archive before anything is written. Permissions are
// kept; an entry without permissions gets 0644 (folders 0755) unless the
// callback sets others.
void extractArchive(QFileDevice &archive, const QString &targetDirectory, ExtractCallback *callback = nullptr);

} // namespace Lib7z
