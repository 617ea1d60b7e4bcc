#include "upload/ImgUploadTask.h"

#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace pm {

namespace {
QMutex g_programMutex;
QString g_program;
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

    bool success = false;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(uploaderProgram(), {m_localFile, m_objectName});
    if (!process.waitForStarted(30000)) {
        qWarning("ImgUploadTask::run cannot start the uploader %s: %s", uploaderProgram().toUtf8().constData(),
                 process.errorString().toUtf8().constData());
    } else {
        // Waited for in short slices, so a hung uploader is killed at the
        // time-out (or when the owner shuts down) instead of holding this
        // pool thread for ever.
        const QDeadlineTimer deadline(timeoutMs);
        bool finished = false;
        while (!finished) {
            finished = process.waitForFinished(100) || process.state() == QProcess::NotRunning;
            if (finished)
                break;
            if (deadline.hasExpired() || (m_abort && m_abort->load())) {
                qWarning("ImgUploadTask::run uploader killed after %lld ms objectName:%s",
                         static_cast<long long>(watch.elapsed()), m_objectName.toUtf8().constData());
                process.kill();
                process.waitForFinished(5000);
                break;
            }
        }
        success = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    qDebug("ImgUploadTask::run end in %d ms fileName:%s    objectName:%s", static_cast<int>(watch.elapsed()),
           m_localFile.toUtf8().constData(), m_objectName.toUtf8().constData());
    emit completed(m_surfaceId, success, m_objectName);
}

} // namespace pm
