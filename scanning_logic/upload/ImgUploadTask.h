#pragma once

#include "PellmorExport.h"

#include "os/Process.h"

#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <memory>

namespace pm {

// Sends the page image of one surface to object storage by running the
// uploader program (Ferrandel in the program's folder) with the local file
// and the object name. Exit code 0 alone means the image is stored. A run
// that takes longer than the uploader time-out (setting, minutes by default)
// is killed and counts as failed. The uploader's exit codes 7 to 9 say that
// the object storage did not answer (it refused the connection, gave no
// answer in time, could not be reached): such a failure is told as no
// answer (noAnswer, with the storage's address); any other failure as
// none. Runs once on a thread pool, which deletes it.
class PELLMOR_EXPORT ImgUploadTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ImgUploadTask(int surface_id, QString localFile, QString objectName);
    ~ImgUploadTask() override;

    void run() override;

    // Set by the owner to end a waiting run early (the uploader is killed).
    void setAbortFlag(std::shared_ptr<std::atomic<bool>> abort) { m_abort = std::move(abort); }

    // The uploader program; tests may point it elsewhere (empty: the default).
    static QString uploaderProgram();
    static void setUploaderProgramForTesting(const QString &program);

    // Runs the uploader once on the calling thread: the local file stored
    // under the object name, the object storage address of the settings
    // passed on, the run killed after the uploader time-out (setting
    // "App/UploaderTimeoutMs") or as soon as `abort` is set. Success is an
    // exit code of 0 alone.
    static platform::ProgramRun runUploader(const QString &localFile, const QString &objectName,
                                            const std::shared_ptr<std::atomic<bool>> &abort = nullptr);

    // What a run of the uploader that ended so says of the object storage
    // at storage: why it did not answer ("the object storage http://… did
    // not answer (it refused the connection; the uploader's exit code 7)"),
    // or empty when it answered, the run succeeded or its end says nothing
    // of the storage.
    static QString noAnswerOf(const platform::ProgramRun &run, const QString &storage);

signals:
    void completed(int surface_id, bool success, QString remote_path, QString noAnswer);

private:
    int m_surfaceId;
    QString m_localFile;
    QString m_objectName;
    std::shared_ptr<std::atomic<bool>> m_abort;
};

} // namespace pm
