#include "Process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

// Spawns a program with its input from /dev/null, its output and errors on
// ours, default signal handling and no blocked signals, whatever this thread
// had; in a session of its own with newSession, in workingDirectory when one
// is given, with the environment envp (null-terminated). Everything the
// child needs is made here; the child itself only execs. posix_spawn's
// result: 0 with *pid set, else the error.
int spawnProgram(const QString &program, const QStringList &arguments, bool newSession, const QString &workingDirectory,
                 char *const *envp, pid_t *pid)
{
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(workingDirectory);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    const int flags = (newSession ? POSIX_SPAWN_SETSID : 0) | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
    const int spawned = ::posix_spawn(pid, path.constData(), &actions, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

} // namespace

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    // A session of its own: no terminal's hang-up reaches it.
    pid_t pid = -1;
    const int spawned = spawnProgram(program, arguments, true, workingDirectory, environ, &pid);
    if (spawned != 0) {
        qWarning("cannot start %s: %s", QFile::encodeName(program).constData(), std::strerror(spawned));
        return false;
    }
    // It outlives us if it must; while we run, its end is collected here so
    // that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool startElevated(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    const QFileInfo folder(workingDirectory.isEmpty() ? QFileInfo(program).absolutePath() : workingDirectory);
    if (folder.isDir() && folder.isWritable())
        return startDetached(program, arguments, workingDirectory);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (!pkexec.isEmpty())
        return startDetached(pkexec, QStringList{program} + arguments, workingDirectory);
    qWarning("cannot start %s with the rights to write %s: the folder is not writable and pkexec is missing",
             qPrintable(program), qPrintable(folder.absoluteFilePath()));
    return false;
}

bool ProgramRun::succeeded() const
{
    return finished && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

int ProgramRun::exitCode() const
{
    if (!started)
        return -2;
    if (!finished || !WIFEXITED(waitStatus))
        return -1;
    return WEXITSTATUS(waitStatus);
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs,
                      const std::shared_ptr<std::atomic<bool>> &abort,
                      const QList<QPair<QByteArray, QByteArray>> &environmentDefaults)
{
    ProgramRun run;
    if (abort && abort->load()) {
        run.aborted = true;
        run.error = QStringLiteral("given up before the start");
        return run;
    }

    std::vector<char *> envp;
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    std::vector<QByteArray> added;
    added.reserve(size_t(environmentDefaults.size()));
    for (const auto &[name, value] : environmentDefaults) {
        if (name.isEmpty() || value.isEmpty() || !qEnvironmentVariableIsEmpty(name.constData()))
            continue;
        added.push_back(name + '=' + value);
        const QByteArray prefix = name + '=';
        for (auto it = envp.begin(); it != envp.end();)
            it = qstrncmp(*it, prefix.constData(), uint(prefix.size())) == 0 ? envp.erase(it) : it + 1;
    }
    for (QByteArray &entry : added)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = spawnProgram(program, arguments, false, QString(), envp.data(), &pid);
    if (spawned != 0) {
        run.error = QString::fromLocal8Bit(std::strerror(spawned));
        return run;
    }
    run.started = true;

    // The pid's descriptor becomes readable when the program ends; without
    // one (an old kernel) its end is polled for.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const QDeadlineTimer deadline = timeoutMs > 0 ? QDeadlineTimer(timeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    for (;;) {
        const pid_t ended = ::waitpid(pid, &run.waitStatus, WNOHANG);
        if (ended == pid) {
            run.finished = true;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            run.error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        const bool expired = deadline.hasExpired();
        const bool givenUp = abort && abort->load();
        if (expired || givenUp) {
            run.timedOut = expired && !givenUp;
            run.aborted = givenUp;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &run.waitStatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Short slices, so an abort is seen soon.
        const qint64 left = deadline.isForever() ? 100 : deadline.remainingTime();
        const int slice = static_cast<int>(qBound<qint64>(1, left, pidFd >= 0 ? 100 : 5));
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            ::poll(nullptr, 0, slice);
        }
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return run;
}

} // namespace platform
