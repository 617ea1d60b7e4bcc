#include "UnreadableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallmark::test {

namespace {

// Nothing left at path: a file, a link, a pipe or a folder.
bool clear(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

QList<Unreadable> everyUnreadable()
{
    return {Unreadable::BeyondItsBound, Unreadable::Pipe,          Unreadable::LinkToDevZero, Unreadable::LinkToNowhere,
            Unreadable::Folder,         Unreadable::NoRightToRead, Unreadable::Empty};
}

const char *nameOf(Unreadable kind)
{
    switch (kind) {
    case Unreadable::BeyondItsBound:
        return "larger than its bound";
    case Unreadable::Pipe:
        return "a named pipe";
    case Unreadable::LinkToDevZero:
        return "a link to /dev/zero";
    case Unreadable::LinkToNowhere:
        return "a link that leads nowhere";
    case Unreadable::Folder:
        return "a folder";
    case Unreadable::NoRightToRead:
        return "not readable to its user";
    case Unreadable::Empty:
        return "empty";
    }
    return "?";
}

bool makeUnreadable(const QString &path, Unreadable kind, qint64 bound, const QByteArray &bytes, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (!clear(path))
        return fail(QStringLiteral("what is at %1 cannot be removed").arg(path));
    switch (kind) {
    case Unreadable::BeyondItsBound: {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.resize(bound + 1))
            return fail(f.errorString());
        return true;
    }
    case Unreadable::Pipe:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || fail(QStringLiteral("mkfifo failed"));
    case Unreadable::LinkToDevZero:
        return QFile::link(QStringLiteral("/dev/zero"), path) || fail(QStringLiteral("no link"));
    case Unreadable::LinkToNowhere:
        return QFile::link(path + QStringLiteral(".gone"), path) || fail(QStringLiteral("no link"));
    case Unreadable::Folder:
        return QDir().mkpath(path) || fail(QStringLiteral("no folder"));
    case Unreadable::NoRightToRead:
        if (!writeBytes(path, bytes))
            return fail(QStringLiteral("not written"));
        return QFile::setPermissions(path, QFileDevice::Permissions()) || fail(QStringLiteral("no mode 000"));
    case Unreadable::Empty:
        return writeBytes(path, QByteArray()) || fail(QStringLiteral("not written"));
    }
    return fail(QStringLiteral("no such kind"));
}

bool putBack(const QString &path, const QByteArray &bytes)
{
    if (!clear(path) || !writeBytes(path, bytes))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther);
}

WithoutRightsToPassBy::WithoutRightsToPassBy()
{
    if (::geteuid() != 0)
        return;
    // Set for this thread alone; a file-system user other than 0 drops the
    // capabilities to pass file permissions by.
    ::setfsuid(65534);
    m_changed = true;
    m_ok = static_cast<int>(::setfsuid(static_cast<uid_t>(-1))) == 65534;
}

WithoutRightsToPassBy::~WithoutRightsToPassBy()
{
    if (m_changed)
        ::setfsuid(0);
}

QStringList launcherWithoutRightsToPassBy()
{
    if (::geteuid() != 0)
        return {};
    return {QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
}

bool readableThrough(const QStringList &launcher, const QString &path)
{
    QStringList probe = launcher;
    probe << QStringLiteral("test") << QStringLiteral("-r") << path;
    return QProcess::execute(probe.takeFirst(), probe) == 0;
}

} // namespace tallmark::test
