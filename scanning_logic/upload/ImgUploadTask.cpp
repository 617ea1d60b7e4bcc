#include "upload/ImgUploadTask.h"

#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace pm {

namespace {
QMutex g_programMutex;
QString g_program;
const char kStorageVariable[] = "FERRANDEL_STORAGE_URL";

// How a run of the uploader ended.
struct UploaderRun
{
    bool started = false;
    bool finished = false; // ended by itself (not killed)
    int waitStatus = 0;
    QString error;
};

// Runs the uploader with its input from /dev/null and its output and errors
// on ours, and waits for its end. It is spawned, not forked: a fork of this
// large, many-threaded process would copy its page tables and make every
// thread take copy-on-write faults for each image. The wait ends early, with
// the uploader killed, when the deadline passes or the abort flag is set.
UploaderRun runUploader(const QString &program, const QStringList &arguments, const QByteArray &storage,
                        int timeoutMs, const std::shared_ptr<std::atomic<bool>> &abort)
{
    UploaderRun run;
    // This program's environment, plus the object storage address when the
    // environment does not name one: the uploader then needs no settings of
    // its own.
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    QByteArray storageEntry;
    if (qEnvironmentVariableIsEmpty(kStorageVariable) && !storage.isEmpty()) {
        storageEntry = QByteArray(kStorageVariable) + '=' + storage;
        for (auto it = envp.begin(); it != envp.end();)
            it = qstrncmp(*it, storageEntry.constData(), int(qstrlen(kStorageVariable)) + 1) == 0 ? envp.erase(it) : it + 1;
        envp.push_back(storageEntry.data());
    }
    envp.push_back(nullptr);
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and no blocked signals,
    // whatever this thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.error = QString::fromLocal8Bit(std::strerror(spawned));
        return run;
    }
    run.started = true;

    // The pid's descriptor becomes readable when the uploader ends; without
    // one (an old kernel) its end is polled for.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const QDeadlineTimer deadline(timeoutMs);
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
        if (deadline.hasExpired() || (abort && abort->load())) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &run.waitStatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Short slices, so an abort is seen soon.
        const int slice = static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), pidFd >= 0 ? 100 : 5));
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

} // namespace

ImgUploadTask::ImgUploadTask(int surface_id, QString localFile, QString objectName)
    : m_surfaceId(surface_id), m_localFile(std::move(localFile)), m_objectName(std::move(objectName))
{
}

ImgUploadTask::~ImgUploadTask() = default;

QString ImgUploadTask::uploaderProgram()
{
    {
        QMutexLocker lock(&g_programMutex);
        if (!g_program.isEmpty())
            return g_program;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Ferrandel");
}

void ImgUploadTask::setUploaderProgramForTesting(const QString &program)
{
    QMutexLocker lock(&g_programMutex);
    g_program = program;
}

void ImgUploadTask::run()
{
    QElapsedTimer watch;
    watch.start();
    qDebug("ImgUploadTask::run fileName:%s    objectName:%s", m_localFile.toUtf8().constData(),
           m_objectName.toUtf8().constData());

    int timeoutMs = DQLaunchContext::kDefaultUploaderTimeoutMs;
    DQLaunchContext::GetInstance()->GetUploaderTimeoutMs(timeoutMs);

    const QString program = uploaderProgram();
    QString storage;
    DQLaunchContext::GetInstance()->GetObjectStorage(storage);
    const UploaderRun run = runUploader(program, {m_localFile, m_objectName}, storage.toUtf8(), timeoutMs, m_abort);
    if (!run.started)
        qWarning("ImgUploadTask::run cannot start the uploader %s: %s", program.toUtf8().constData(),
                 run.error.toUtf8().constData());
    else if (!run.finished)
        qWarning("ImgUploadTask::run uploader killed after %lld ms objectName:%s",
                 static_cast<long long>(watch.elapsed()), m_objectName.toUtf8().constData());
    const bool success = run.finished && WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0;

    qDebug("ImgUploadTask::run end in %d ms fileName:%s    objectName:%s", static_cast<int>(watch.elapsed()),
           m_localFile.toUtf8().constData(), m_objectName.toUtf8().constData());
    emit completed(m_surfaceId, success, m_objectName);
}

} // namespace pm
