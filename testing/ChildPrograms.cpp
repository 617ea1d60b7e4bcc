/*
 * Finds, starts and kills child processes by way of /proc, lock files and signals. The searches
 * share one scan of the pids in /proc, then look at each process's executable link or command
 * line; the kill joins both results. For a run, the environment is built first, from this
 * process's own with some variables dropped and others set, and then handed to the start, which
 * returns without waiting for the command to end.
 */
#include "ChildPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLockFile>
#include <QTcpServer>

#include <csignal>

#include <unistd.h>

namespace tallmark::test {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick one; it is released when probe goes out of scope, so a caller
    // should bind it soon.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

pid_t lockHolder(const QString &lockPath)
{
    qint64 pid = 0;
    QString host, app;
    // Signal 0 delivers nothing and only tests that the pid can be signalled, so a lock file left
    // by an ended process yields 0.
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &app) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return 0;
    return static_cast<pid_t>(pid);
}

namespace {

// The live processes other than this one, by their pids.
QList<pid_t> otherProcesses()
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number && pid != ::getpid())
            found << pid;
    }
    return found;
}

} // namespace

QList<pid_t> processesRunningFrom(const QString &folder)
{
    QList<pid_t> found;
    // A folder not made names no process: an empty path would make every
    // program's path match.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return found;
    for (pid_t pid : otherProcesses())
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().startsWith(canonical + QLatin1Char('/')))
            found << pid;
    return found;
}

QList<pid_t> processesWhoseCommandNames(const QByteArray &text)
{
    QList<pid_t> found;
    for (pid_t pid : otherProcesses())
        if (fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(text))
            found << pid;
    return found;
}

void killProcessesOf(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // An empty text is found in every command line, so without this return a missing folder would
    // get unrelated processes killed.
    if (canonical.isEmpty())
        return;
    for (pid_t pid : processesRunningFrom(canonical) + processesWhoseCommandNames(canonical.toUtf8()))
        ::kill(pid, SIGKILL);
}

QProcessEnvironment runCommandEnvironment(const QString &runFolder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "FERRANDEL_STORAGE_URL", "TALLMARK_PROGRAM_DIR", "TALLMARK_PORT", "TALLMARK_RUN_UPDATE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("TALLMARK_PREBUILT"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALLMARK_RUN_DIR"), runFolder);
    // absolutePath() drops the last part of the path: /b/bin gives /b.
    env.insert(QStringLiteral("TALLMARK_BUILD_DIR"), QFileInfo(QStringLiteral(TALLMARK_BIN_DIR)).absolutePath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TALLMARK_ANSWER_STARTUP_BOXES"), QStringLiteral("1"));
    env.insert(QStringLiteral("TALLMARK_HTTP_PORTS"), QStringLiteral("%1,%2").arg(freePort()).arg(freePort()));
    return env;
}

void startRunCommand(QProcess &run, const QProcessEnvironment &env, const QString &console)
{
    run.setProcessEnvironment(env);
    run.setStandardOutputFile(console);
    // Merging sends the errors to the console file too; this has to be set before start().
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {QStringLiteral(TALLMARK_SOURCE_DIR "/scripts/run")});
}

} // namespace tallmark::test
