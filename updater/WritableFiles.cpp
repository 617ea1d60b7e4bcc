#include "WritableFiles.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ravelin {

bool filesWritable(const QStringList &files)
{
    for (const QString &file : files) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno == ENOENT)
            continue;
        return false;
    }
    return true;
}

} // namespace ravelin
