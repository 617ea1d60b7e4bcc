#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dunmore {

std::unique_ptr<QSettings> openIni(const QString &path)
{
    auto s = std::make_unique<QSettings>(path, QSettings::IniFormat);
    s->setIniCodec("UTF-8");
    return s;
}

QString programDir()
{
    const QByteArray overridden = qgetenv("TALLMARK_PROGRAM_DIR");
    if (!overridden.isEmpty())
        return QString::fromUtf8(overridden);
    return QCoreApplication::applicationDirPath();
}

QString userConfigDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    const QString dir = base + QStringLiteral("/Tallmark");
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

bool makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

} // namespace dunmore
