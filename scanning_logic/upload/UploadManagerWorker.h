#pragma once

#include "PellmorExport.h"
#include "batch/Service.h"
#include "engine/EngineHold.h"
#include "engine/WorkspaceObj.h"
#include "db/DbRecords.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

class QThreadPool;
class QTimer;

namespace pm {

class EngineDao;
class ExamDao;
class ExamDbPoolManager;
class ExamEngine;
class UploadEngine;
class UploadManager;

// The upload manager's worker, on a thread of its own: schedules the upload
// tasks of the workspace (at most four engines at once, one pool of at most
// eight upload threads), keeps their states and counters in upload_task and
// rebuilds the task list from the exam databases. Every slot runs on the
// worker's thread.
class PELLMOR_EXPORT UploadManagerWorker : public Service, public WorkspaceObj, public EngineHold
{
    Q_OBJECT
public:
    static constexpr int kMaxEngines = 4;
    static constexpr int kPoolThreads = 8;
    static constexpr int kScheduleMs = 3000;

    UploadManagerWorker(UploadManager *manager, QSharedPointer<EngineDao> dao, QSharedPointer<ExamDbPoolManager> pool,
                        QObject *parent = nullptr);
    ~UploadManagerWorker() override;

    void start() override;
    void stop() override;
    bool isRunning() override;
    // Stops for good, on the worker's thread: no task is started again,
    // the upload engines are dropped at once and so is every database;
    // waits for nothing. The uploads still on their way are given up (an
    // uploader is killed, a request aborted, each within a tenth of a
    // second) and end unrecorded: a post left on its way is asked about at
    // the next start, an image sent again. The exam engines its uploads held
    // go to handBack, for the caller to let go on its own thread.
    void shutdown(QList<QSharedPointer<ExamEngine>> *handBack = nullptr);

    // Waits until the uploads of every worker shut down so far have ended.
    // Runs by itself when the application object goes, before it stops
    // delivering events: a request on its way needs its thread's events to
    // end, and once none is delivered it never would (nor the program).
    static void waitForUploadsLeft();

    int uploadQuota() const;
    int resultUploadQuota() const;
    // Uploads one engine may keep in flight while n engines run: 4 with none,
    // else 4 / n + 1 (5, 3, 2, 2 for one to four).
    static int quotaFor(int runningEngines) { return runningEngines < 1 ? 4 : 4 / runningEngines + 1; }
    int runningEngines() const { return static_cast<int>(m_engines.size()); }

    // Appends to the seven insert columns of upload_task the new task of a
    // counted group of the exam (waiting, its counters from the count);
    // returns the task's id.
    static QString appendNewTask(QVector<QList<QVariant>> &columns, const QString &scanexam_id,
                                 const UPLOAD_TASK &group);

signals:
    void requestStart();
    // The server did not accept a paper's result (UploadEngine::resultRefused).
    void resultRefused(QString task, int paperId, QString examineeID, QString errcode, QString errmsg,
                       QString noAnswer);
    // An upload of a task ended (UploadEngine::uploadEnded).
    void uploadEnded(QString task, int outcome, QString what);
    // A paper the run of its task does not post: the server could not tell
    // whether it holds a result sent before (UploadEngine::resultHeldUnknown),
    // or its student has no roster row (UploadEngine::resultWithoutStudent).
    void resultHeldUnknown(QString task, int paperId, QString examineeID, QString why);
    void resultWithoutStudent(QString task, int paperId, QString examineeID);

public slots:
    virtual void OnStarting();
    virtual void OnStoping();
    void startNextTask();
    void onTaskStoped();
    void onProgressChanged(QString upload_task_id, int total, int count);
    void pause(QString task);
    void resume(QString task);
    void cancel(QString task);
    void remove(QString task);
    void recount(QString scanexam_id);
    void recountTask(QString upload_task_id);
    // Takes back the papers of the task's commit whose result did not
    // reach the platform: a paper whose post was on its way is settled with
    // the platform first (it stays submitted when the platform holds it or
    // cannot be asked). Recounts the task when done (later, when the
    // platform is asked); tells the window through the manager.
    void recall(QString task);

private:
    void refreshRows(const QList<QVariant> &ids);
    // Papers of the exam marked submitted whose pages are not one
    // submission as it was sent (stored so by an earlier version: a page
    // that joined a submitted paper without its commit or mark, two
    // submissions merged, a paper reassigned after its result was posted
    // with part of it posted and part not) are never uploaded as the user
    // submitted them: their submission is taken back, as a recall does, so
    // they wait to be submitted again. Logged.
    void withdrawChangedSubmissions(const QString &scanexam_id, const QSharedPointer<ExamDao> &examDao);
    // Has the exam engine's surface model reload these surfaces and those
    // whose duplicate bit changed, and its batch model these batches.
    void refreshExamModels(const QString &scanexam_id, const QSharedPointer<ExamDao> &examDao,
                           QList<QVariant> surfaceIds, const std::vector<int> &changed,
                           const QList<QVariant> &batchIds);
    // Sets a cancelled or removed task's state; its papers not sent go back
    // (recall), once its engine has stopped when it runs.
    void setTaskStateAndRecount(const QString &task, int state);
    // The second half of recall: the papers of the task's commit whose
    // result did not reach the platform (none on its way any more) lose
    // their submission, and the window is told which.
    void withdrawUnsent(const QString &task, const UPLOAD_TASK &row, const QSharedPointer<ExamDao> &examDao);
    // Counts the exam's papers again and has the workspace engine store the
    // counts in its scanexam row.
    void recountExamTotals(const QString &scanexam_id);
    // Tries again the take-backs that could not be stored.
    void retryRecalls();
    // Tries again the recounts whose task list could not be stored (a
    // full disk): the tasks of papers submitted meanwhile are made as soon
    // as the workspace database takes writes again.
    void retryRecounts();
    // Files a task that cannot be started now as unfinished (retried later).
    void putBack(const QString &taskId, int currentState);
    // Writes the states of the tasks whose engines stopped while the
    // workspace database took no write; false while it still takes none.
    bool settleStopped();

    QSharedPointer<EngineDao> m_dao;
    QMap<QString, QSharedPointer<UploadEngine>> m_engines;
    // Tasks whose engine stopped and whose new state is not written yet.
    QMap<QString, int> m_unsettled;
    QTimer *m_timer;
    QSharedPointer<QThreadPool> m_pool;
    QSharedPointer<ExamDbPoolManager> m_examPool;
    int m_running = 0;
    int m_stopping = 0;
    // Tasks cancelled or removed while their engine ran: recalled once it stopped.
    QSet<QString> m_recallWhenStopped;
    // Tasks whose take-back could not be stored (a full disk): tried again
    // at the scheduler's turns; the window is told once for each.
    QSet<QString> m_recallWhenWritable;
    QSet<QString> m_toldNotTakenBack;
    // Exams whose recount could not store the task list: recounted again
    // at the scheduler's turns until it is stored.
    QSet<QString> m_recountWhenWritable;
    // Gives up the questions of recall at the shutdown.
    std::shared_ptr<std::atomic<bool>> m_abort;
    UploadManager *m_manager;
};

} // namespace pm
