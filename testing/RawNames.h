#pragma once

// Files under names that a QString cannot hold (a GBK name, a stray byte),
// as tests write them: Qt neither lists nor removes them, so a test folder
// holding them is emptied here before it goes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallmark::test {

// Writes bytes as a new file at a path given as raw bytes; false when it
// cannot.
inline bool writeAtRawPath(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return ::close(fd) == 0 && written;
}

// The same under a name given as raw bytes in a folder.
inline bool writeUnderRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    return writeAtRawPath(QFile::encodeName(folder) + '/' + name, bytes);
}

// Removes everything in a folder, whatever its names (links are removed,
// never followed); the folder itself stays.
inline void removeFolderContents(const QByteArray &folder)
{
    DIR *d = ::opendir(folder.constData());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            removeFolderContents(path);
            ::rmdir(path.constData());
        } else {
            ::unlink(path.constData());
        }
    }
    ::closedir(d);
}

// Empties a folder (whatever its names) when it goes out of scope: declared
// after the QTemporaryDir it empties, so that it runs first.
class RawNamesCleanup
{
public:
    explicit RawNamesCleanup(QString folder) : m_folder(std::move(folder)) {}
    ~RawNamesCleanup()
    {
        if (!m_folder.isEmpty())
            removeFolderContents(QFile::encodeName(m_folder));
    }
    RawNamesCleanup(const RawNamesCleanup &) = delete;
    RawNamesCleanup &operator=(const RawNamesCleanup &) = delete;

private:
    QString m_folder;
};

} // namespace tallmark::test
