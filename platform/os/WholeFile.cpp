#include "os/WholeFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *why)
{
    QSaveFile file(path);
    // Unbuffered: every byte is written here, where a failure is seen
    // (commit() would write what is still buffered without telling a
    // failure of it).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    // A write cut short comes back without its reason: the rest is written
    // again, and the write that then fails says why ("No space left on
    // device").
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != bytes.size()) {
        if (why)
            *why = file.errorString();
        file.cancelWriting();
        file.commit(); // removes the file beside the target
        return false;
    }
    if (!file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

bool readPlainFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why, bool *missing)
{
    bytes->clear();
    if (missing)
        *missing = false;
    // Non-blocking: opening a pipe for reading would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Not there is nothing at the path at all: a link that leads
        // nowhere is there, and cannot be read.
        struct stat link {};
        if (error == ENOENT && ::lstat(QFile::encodeName(path).constData(), &link) != 0 && errno == ENOENT) {
            if (missing)
                *missing = true;
            return true;
        }
        if (error == ENOENT) {
            if (why)
                *why = QStringLiteral("a link that leads nowhere");
            return false;
        }
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        if (why)
            *why = S_ISREG(st.st_mode) ? QStringLiteral("larger than any such file (%1 bytes)").arg(st.st_size)
                                       : QStringLiteral("not a plain file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (why)
            *why = file.errorString();
        return false;
    }
    // At most maxBytes, whatever the file grows to meanwhile.
    *bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError) {
        if (why)
            *why = file.errorString();
        bytes->clear();
        return false;
    }
    return true;
}

} // namespace platform
