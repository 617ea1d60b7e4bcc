/*
 * Keeps a workspace folder to one program at a time, while holders inside this program share a
 * single hold. take() turns the folder into a real path, then either counts up its entry in the
 * process-wide table or opens and flocks the lock file and writes this process into it as JSON.
 * When the lock is taken elsewhere, that JSON is read back to name the holder. Destroying a hold
 * counts down, and the last one closes the descriptor. The table is touched only under
 * g_heldMutex.
 */
#include "engine/WorkspaceLock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace pm {

namespace {

// The locks this program holds, by the lock file's real path: one
// descriptor each, however many engines hold the workspace.
struct Held
{
    int fd = -1;
    int holds = 0;
};
QMutex g_heldMutex;
QHash<QString, Held> &held()
{
    static QHash<QString, Held> all;
    return all;
}

// canonicalFilePath() resolves symlinks, so two spellings of one folder share one entry; otherwise
// a second open in this program would be refused by its own flock. It is empty for a missing
// folder, which take() answers with an unguarded hold.
QString lockKey(const QString &workspace)
{
    const QString real = QFileInfo(workspace).canonicalFilePath();
    return real.isEmpty() ? QString() : QDir(real).filePath(QLatin1String(WorkspaceLock::FileName));
}

QString programName()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? QStringLiteral("process") : name;
}

// A failed or empty read, or text that is no JSON object, leaves pid 0, the unknown holder. Signal
// 0 only probes the pid, which has meaning just on the host that wrote it; ESRCH alone counts as
// gone, since EPERM means the process exists.
WorkspaceHolder readHolder(int fd)
{
    WorkspaceHolder holder;
    QByteArray bytes(4096, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    if (n <= 0)
        return holder;
    bytes.truncate(int(n));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    holder.pid = o.value(QStringLiteral("pid")).toVariant().toLongLong();
    holder.program = o.value(QStringLiteral("program")).toString();
    holder.host = o.value(QStringLiteral("host")).toString();
    holder.since = QDateTime::fromString(o.value(QStringLiteral("since")).toString(), Qt::ISODate);
    // What an earlier holder wrote, read before the new one wrote itself in.
    if (holder.pid > 0 && holder.host == QSysInfo::machineHostName() && ::kill(pid_t(holder.pid), 0) != 0
        && errno == ESRCH)
        return WorkspaceHolder();
    return holder;
}

bool writeHolder(int fd)
{
    const QJsonObject o{{QStringLiteral("pid"), qint64(::getpid())},
                        {QStringLiteral("program"), programName()},
                        {QStringLiteral("host"), QSysInfo::machineHostName()},
                        {QStringLiteral("since"), QDateTime::currentDateTime().toString(Qt::ISODate)}};
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    // Emptied first, or a shorter record would keep the tail of a longer earlier one and no longer
    // parse.
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
}

} // namespace

QString WorkspaceHolder::describe() const
{
    if (!isKnown())
        return QStringLiteral("another program");
    QString where = QStringLiteral("process %1").arg(pid);
    if (!host.isEmpty())
        where += QStringLiteral(" on %1").arg(host);
    if (since.isValid())
        where += QStringLiteral(", since %1").arg(since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    return QStringLiteral("%1 (%2)").arg(program.isEmpty() ? QStringLiteral("a program") : program, where);
}

QString WorkspaceHolder::describeForUser() const
{
    if (!isKnown())
        return QStringLiteral("另一个程序");
    QString where = QStringLiteral("进程 %1").arg(pid);
    if (!host.isEmpty())
        where = QStringLiteral("计算机 %1 上的").arg(host) + where;
    if (since.isValid())
        where += QStringLiteral("，%1 起").arg(since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    return QStringLiteral("%1（%2）").arg(program.isEmpty() ? QStringLiteral("另一个程序") : program, where);
}

WorkspaceLock::WorkspaceLock(QString key) : m_key(std::move(key)) {}

WorkspaceLock::~WorkspaceLock()
{
    if (m_key.isEmpty())
        return;
    QMutexLocker lock(&g_heldMutex);
    const auto it = held().find(m_key);
    // With two holds, the first release goes from 2 to 1 and returns; the second reaches 0 and
    // closes.
    if (it == held().end() || --it->holds > 0)
        return;
    // Closing the descriptor lets the lock go; the file stays for the next
    // holder to write itself into.
    ::close(it->fd);
    held().erase(it);
}

std::shared_ptr<WorkspaceLock> WorkspaceLock::take(const QString &workspace, WorkspaceHolder *holder, QString *why)
{
    *holder = WorkspaceHolder();
    const QString key = lockKey(workspace);
    const auto unguarded = [&](const QString &reason) {
        qWarning().noquote() << QStringLiteral("工作区无法加锁，无法防止其他程序同时使用: %1 (%2)").arg(workspace, reason);
        if (why)
            *why = reason;
        // The empty key marks a hold without a table entry, so its destructor does nothing. The
        // pointer is non-null, unlike the one returned for a workspace held elsewhere.
        return std::shared_ptr<WorkspaceLock>(new WorkspaceLock(QString()));
    };
    if (key.isEmpty())
        return unguarded(QStringLiteral("the folder does not exist"));
    // Kept until return, so two threads cannot both miss the entry and open the file twice.
    QMutexLocker lock(&g_heldMutex);
    const auto it = held().find(key);
    if (it != held().end()) {
        ++it->holds;
        return std::shared_ptr<WorkspaceLock>(new WorkspaceLock(key));
    }
    // No O_TRUNC, because the file may name a current holder. O_CLOEXEC stops programs started
    // from here inheriting the descriptor, which would keep the lock alive after it is closed
    // here.
    const int fd = ::open(QFile::encodeName(key).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return unguarded(QString::fromLocal8Bit(std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since the calls below can change errno.
        const int error = errno;
        if (error == EWOULDBLOCK)
            *holder = readHolder(fd);
        ::close(fd);
        if (error == EWOULDBLOCK)
            return {};
        return unguarded(QString::fromLocal8Bit(std::strerror(error)));
    }
    // The flock is already held, so a failed write costs only the holder's name.
    if (!writeHolder(fd))
        qWarning().noquote() << QStringLiteral("工作区锁文件无法写入持有者: %1").arg(key);
    held().insert(key, Held{fd, 1});
    return std::shared_ptr<WorkspaceLock>(new WorkspaceLock(key));
}

} // namespace pm
