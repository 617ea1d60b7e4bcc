#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>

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

namespace {

bool laterThanCurrent(const QString &next, const QString &current)
{
    struct stat was;
    struct stat now;
    if (::stat(QFile::encodeName(current).constData(), &was) != 0)
        return true; // nothing is replaced
    if (::stat(QFile::encodeName(next).constData(), &now) != 0)
        return false;
    const auto ms = [](const timespec &t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    const qint64 wasMs = ms(was.st_mtim);
    if (ms(now.st_mtim) > wasMs)
        return true;
    const qint64 later = wasMs + 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(later / 1000), long(later % 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(next).constData(), times, 0) == 0;
}

} // namespace

bool writeIniValues(const QString &path, const QVariantMap &values, bool privateFile)
{
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath()))
        return false;

    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    if (!privateFile)
        mode = target.exists() ? QFile(path).permissions()
                               : (mode | QFile::ReadGroup | QFile::ReadOther);

    // A copy of the current file beside it (same file system, so the rename
    // below replaces it in one step). QTemporaryFile creates it 0600.
    QTemporaryFile next(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!next.open())
        return false;
    {
        QFile current(path);
        if (current.open(QIODevice::ReadOnly) && next.write(current.readAll()) < 0)
            return false;
    }
    next.close();

    {
        auto ini = openIni(next.fileName());
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            ini->setValue(it.key(), it.value());
        ini->sync();
        if (ini->status() != QSettings::NoError)
            return false;
    }
    // QSettings may have replaced the copy with a file of its own making.
    if (!QFile::setPermissions(next.fileName(), mode))
        return false;
    // Qt reads a file it has read before again only when its size or time
    // (to the millisecond) has changed, and the clock that stamps files may
    // stay still over several writes: each version gets a later time than
    // the one it replaces, or a value of the same length would be read as
    // the one before it.
    if (!laterThanCurrent(next.fileName(), path))
        return false;
    if (::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    next.setAutoRemove(false);
    return true;
}

} // namespace dunmore
