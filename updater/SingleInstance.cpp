/*
 * Claims a program path for this process by taking a non-blocking exclusive lock when constructed
 * and holding its descriptor until destroyed, so the object must live as long as the claim is
 * needed.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString SingleInstance::lockPath(const QString &programPath)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray key = (programPath + QStringLiteral("KorvaneSysObj")).toUtf8();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
    return folder + QStringLiteral("/ravelin-") + name + QStringLiteral(".lock");
}

SingleInstance::SingleInstance(const QString &programPath)
{
    const QByteArray path = QFile::encodeName(lockPath(programPath));
    // O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise hold
    // the lock on.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        // Without a lock file the updater cannot tell; it runs rather than
        // refusing every start.
        m_first = true;
        return;
    }
    int rc;
    do
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    m_first = rc == 0;
}

// Closing the descriptor gives up the lock; the file itself stays.
SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
