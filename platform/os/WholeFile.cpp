#include "os/WholeFile.h"

#include <QSaveFile>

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

} // namespace platform
