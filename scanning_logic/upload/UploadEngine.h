#pragma once

#include "PellmorExport.h"
#include "batch/Service.h"
#include "engine/WorkspaceObj.h"

#include <QJsonValue>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>

class QSqlDatabase;
class QThreadPool;

namespace pm {

class DBHelper;
class ExamDao;
class ExamEngine;
class UploadManagerWorker;

// Carries out one upload task: sends the page image of every uploadable
// surface of one commit to object storage and, once all images of a paper
// are stored, posts the paper's result. Lives on the upload worker's thread;
// the uploads run on the worker's pool. A 300 ms tick starts at most one
// image upload and one result upload, within the worker's quotas.
class PELLMOR_EXPORT UploadEngine : public Service, public WorkspaceObj
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 300;
    static constexpr int kPauseAfterRefusals = 10;

    // How one upload (a page image sent to object storage, a result posted
    // to the server) ended, as uploadEnded tells it.
    enum UploadOutcome {
        UploadTaken = 0,      // the image is stored, the result accepted
        UploadRefused = 1,    // the server (or the storage) answered, and did not take it
        UploadUnanswered = 2, // no answer came (refused connection, time-out, …)
        UploadFailed = 3      // it failed in a way that says nothing of the server
    };

    UploadEngine(QString uploadTaskId, int commitId, QSharedPointer<ExamDao> dao, UploadManagerWorker *worker,
                 QSharedPointer<QThreadPool> pool);
    ~UploadEngine() override;

    void setTask(QString examId, QString courseId, QSharedPointer<ExamEngine> examEngine);
    QSharedPointer<ExamEngine> examEngine() const { return m_examEngine; }

    void start() override;
    void stop() override;
    bool isRunning() override;

    virtual QString buildResultJson(QString absent, QString studentKey, const QStringList &surfaceResults) = 0;

    bool countProgress(int &total, int &uploaded);

    // "exam/" + the path relative to the workspace root ('/' separators),
    // without a trailing ".norvel.png"; empty for an empty path and for one
    // outside the workspace. A stored absolute path written under another
    // spelling of the root (a link, a moved folder) is placed by the batch
    // folders of the papers this engine posts (upload::objectNameIn).
    QString objectNameOf(QString path) const;
    // "norvel-cp@" + objectNameOf(path); empty when that name is empty.
    QString remoteImageUrl(QString path) const;

    QString uploadTaskId() const { return m_uploadTaskId; }
    int imagesInFlight() const { return m_imagesInFlight; }
    int resultsInFlight() const { return m_resultsInFlight; }

signals:
    void requestPause();
    void completed(QString task);
    void progressChanged(QString task, int total, int count);
    // The server did not accept a paper's result: its errcode and errmsg
    // (both empty when its answer could not be read, or none came), and,
    // when no answer came, what the post met (the server's address and
    // what happened; empty when the server answered).
    void resultRefused(QString task, int paperId, QString examineeID, QString errcode, QString errmsg,
                       QString noAnswer);
    // An upload of the task ended (an UploadOutcome); what: for an upload
    // that got no answer, the address asked and what happened, else empty.
    void uploadEnded(QString task, int outcome, QString what);
    // A paper whose post got no answer before (or was on its way when the
    // program ended) is not posted in this run: the server could not tell
    // whether it holds the result (why: what the question met). It is
    // asked about again at the next start.
    void resultHeldUnknown(QString task, int paperId, QString examineeID, QString why);
    // A paper whose student has no row in the roster the exam holds now
    // cannot be posted: it is left failed, and this run does not post it.
    void resultWithoutStudent(QString task, int paperId, QString examineeID);

public slots:
    void save_img_result(int surface_id, bool success, QString remote_path, QString noAnswer);
    void save_result_result(QString norvelID, QString examineeID, int paper_id, QString result, QString noAnswer);

private slots:
    void onTick();
    void resetUnfinishedStatus();
    void startTicking();
    // The server's answer on a paper whose result was sent and not taken
    // (a ResultHeldCheck verdict).
    void settleInFlight(int paperId, QString examineeID, QString norvelID, int verdict, QString why);

private:
    // Commits the helper's transaction; when that fails (a full disk), the
    // run is stopped and false returned.
    bool commitOrStop(DBHelper &helper);
    void uploadNextImage();
    void uploadNextPaper();
    void reportProgress();
    void recordAccepted(const QSqlDatabase &db, int paperId, const QString &examineeID, int fromStatus);
    int imageQuota() const;
    int resultQuota() const;

    QString m_examId;
    QString m_examSubjectId;
    int m_imagesInFlight = 0;
    int m_resultsInFlight = 0;
    QSharedPointer<QThreadPool> m_pool;
    QSharedPointer<ExamDao> m_dao;
    QSharedPointer<ExamEngine> m_examEngine;
    bool m_stopRequested = false;
    int m_commitId;
    QTimer *m_timer;
    UploadManagerWorker *m_worker;
    bool m_imagePhase = false;
    bool m_resultPhase = false;
    bool m_running = false;
    std::atomic<int> m_failedInRow{0};
    QString m_uploadTaskId;
    // The batch folders (relative to the root) of the papers whose results
    // this engine has built: where their stored image paths are placed.
    QStringList m_imageFolders;
    // Tells the uploads of this engine (images, result posts and the
    // questions about posts left on their way) to give up when it is
    // destroyed.
    std::shared_ptr<std::atomic<bool>> m_abort;
};

// Upload engine of the platform's own answer cards.
class PELLMOR_EXPORT NorvelUploadEngine : public UploadEngine
{
    Q_OBJECT
public:
    using UploadEngine::UploadEngine;
    QString buildResultJson(QString absent, QString studentKey, const QStringList &surfaceResults) override;
};

// Upload engine of answer cards of other layouts.
class PELLMOR_EXPORT ThirdCardUploadEngine : public UploadEngine
{
    Q_OBJECT
public:
    using UploadEngine::UploadEngine;
    QString buildResultJson(QString absent, QString studentKey, const QStringList &surfaceResults) override;
};

namespace resultjson {
// A stored value read as an integer: a whole JSON number gives its value, anything else 0.
int toInt(const QJsonValue &v);
// A stored value read as text: a JSON string gives its text, anything else "".
QString toText(const QJsonValue &v);
} // namespace resultjson

} // namespace pm
