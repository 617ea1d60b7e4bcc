/*
 * Stores one page image by running a separate uploader process, and turns the way that process
 * ended into a signal. run() blocks its pool thread in runUploader() until the process ends, runs
 * out of time or is aborted, and asks noAnswerOf() for a reason only after a failure. The program
 * path is shared by all tasks behind g_programMutex; the file, the object name and the abort flag
 * belong to each task.
 */
#include "upload/ImgUploadTask.h"

#include "DQLaunchContext.h"

#include "os/Process.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

namespace pm {

namespace {
// Guards g_program, which uploads on several threads may read while a test sets it.
QMutex g_programMutex;
QString g_program;
const char kStorageVariable[] = "FERRANDEL_STORAGE_URL";

// The object storage address the uploader is given: the one the environment
// names already, else the setting.
QString storageAddress()
{
    QString storage = qEnvironmentVariable(kStorageVariable);
    // A variable that is set but empty counts as not set, so the setting is used.
    if (storage.isEmpty())
        DQLaunchContext::GetInstance()->GetObjectStorage(storage);
    return storage;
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

platform::ProgramRun ImgUploadTask::runUploader(const QString &localFile, const QString &objectName,
                                               const std::shared_ptr<std::atomic<bool>> &abort)
{
    int timeoutMs = DQLaunchContext::kDefaultUploaderTimeoutMs;
    DQLaunchContext::GetInstance()->GetUploaderTimeoutMs(timeoutMs);
    // The object storage address travels in the environment, so the
    // uploader needs no settings of its own.
    return platform::runProgram(uploaderProgram(), {localFile, objectName}, timeoutMs, abort,
                                {{QByteArray(kStorageVariable), storageAddress().toUtf8()}});
}

QString ImgUploadTask::noAnswerOf(const platform::ProgramRun &run, const QString &storage)
{
    // A run that did not finish, such as one killed at the time-out, still fails, but its exit
    // code is not the uploader's own and must not be read as silence of the storage.
    if (!run.finished)
        return QString();
    QString what;
    switch (run.exitCode()) {
    case 7:
        what = QStringLiteral("it refused the connection");
        break;
    case 8:
        what = QStringLiteral("none came in time");
        break;
    case 9:
        what = QStringLiteral("it could not be reached");
        break;
    default:
        return QString();
    }
    // The three texts go into one arg() call, so a "%20" inside the address is not taken for a
    // placeholder, as it could be with chained calls.
    return QStringLiteral("the object storage %1 did not answer (%2; the uploader's exit code %3)")
        .arg(storage, what, QString::number(run.exitCode()));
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

    const QString program = uploaderProgram();
    const platform::ProgramRun run = runUploader(m_localFile, m_objectName, m_abort);
    if (!run.started && !run.aborted)
        qWarning("ImgUploadTask::run cannot start the uploader %s: %s", program.toUtf8().constData(),
                 run.error.toUtf8().constData());
    else if (!run.finished)
        qWarning("ImgUploadTask::run uploader killed after %lld ms objectName:%s",
                 static_cast<long long>(watch.elapsed()), m_objectName.toUtf8().constData());
    const bool success = run.succeeded();

    qDebug("ImgUploadTask::run end in %d ms fileName:%s    objectName:%s", static_cast<int>(watch.elapsed()),
           m_localFile.toUtf8().constData(), m_objectName.toUtf8().constData());
    // Emitted on every path, an aborted run included, so the receiver gets one completed for each
    // run.
    emit completed(m_surfaceId, success, m_objectName, success ? QString() : noAnswerOf(run, storageAddress()));
}

} // namespace pm
