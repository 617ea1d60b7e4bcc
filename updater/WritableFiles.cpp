/*
 * Probes files by opening them for writing and closing them again, with nothing written, and stops
 * at the first that reports a busy error.
 */
#include "WritableFiles.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ravelin {

QString busyFile(const QStringList &files)
{
    for (const QString &file : files) {
        // Never created here: O_CREAT is not given.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        // ETXTBSY is the system's answer for a program file being executed.
        if (errno == ETXTBSY || errno == EBUSY)
            return file;
    }
    return QString();
}

bool filesWritable(const QStringList &files)
{
    return busyFile(files).isEmpty();
}

} // namespace ravelin
