#pragma once

#include "PellmorExport.h"
#include "engine/EngineHold.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceObj.h"
#include "result/SurfaceStatus.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QVariant>
#include <QVector>

class QStandardItemModel;
class QThread;

namespace pm {

class Engine;
class EngineDao;
class ExamDao;
class ExamDbPoolManager;
class UploadManagerWorker;

// The workspace's upload manager: turns submitted papers into upload tasks
// and runs them on its worker thread. Made by the workspace engine. Its
// operations cross to the worker; pause, resume, cancel and remove block
// until the worker has done them and must not be called on the worker's
// thread. Changes reach the GUI through the upload task model.
class PELLMOR_EXPORT UploadManager : public QObject,
                                     public SelfHoldObj<UploadManager>,
                                     public WorkspaceObj,
                                     public EngineHold
{
    Q_OBJECT
    friend class Engine;

public:
    ~UploadManager() override;

    // The 13-column upload task model, made and filled at the first call.
    QSharedPointer<QStandardItemModel> uploadTaskModel();

    // The worker, for observing its signals (stoped) in tests and tools;
    // null once the manager was shut down.
    UploadManagerWorker *worker() const { return m_worker; }

    // Ends the uploads for good, whoever else still holds the manager: the
    // worker stops on its thread, drops its upload engines and every
    // database it used, and its thread ends; uploads still on their way are
    // given up and end soon after, unrecorded (what they did is settled at
    // the next start: a post left in flight is asked about, an image sent
    // again), at the latest as the application object goes. Never waits for
    // the network. Later calls of the operations do nothing.
    void shutdown();
    bool isShutDown() const;

    // Makes the upload task of each group of the commit's papers that has
    // none yet, as recount makes it (waiting, its counters from the count),
    // on the callers' open transactions: the exam's changes that gave the
    // papers the commit are read where they are not committed yet. A submit
    // stores its tasks so, with its papers, and commits the workspace's
    // transaction before the exam's. The ids of the tasks made go to made.
    // False when a read or the insert failed (logged by the DAOs).
    static bool makeTasksOfCommit(EngineDao &workspace, const QSqlDatabase &workspaceDb, ExamDao &exam,
                                  const QSqlDatabase &examDb, const QString &scanexam_id, int commitId,
                                  QList<QVariant> *made);

signals:
    // Papers of the exam whose submission a cancelled or removed upload
    // task took back (their result did not reach the platform): they wait
    // to be submitted again. Emitted on the worker's thread.
    void submissionsTakenBack(QString scanexam_id, QVector<pm::WithdrawnPaper> papers);
    // A cancelled or removed upload task could not take back the papers it
    // did not send: the exam's database (database) could not be written
    // (error: the disk's, empty when not a full disk). The papers stay
    // submitted; the take-back is tried again until it is stored, and then
    // told by submissionsTakenBack. Emitted on the worker's thread, once
    // for each task.
    void submissionsNotTakenBack(QString scanexam_id, QString database, QString error);

public slots:
    void pause(QString task);
    void resume(QString task);
    void cancel(QString task);
    void remove(QString task);
    void recount(QString scanexam_id);

protected:
    void afterSetWorkspace() override;

private:
    UploadManager(QSharedPointer<EngineDao> dao, QSharedPointer<ExamDbPoolManager> pool);
    void invokeBlocking(const char *slot, const QString &task);

    QThread *m_thread;
    UploadManagerWorker *m_worker;
    // Guards m_worker against a shutdown while an operation crosses to it.
    mutable QMutex m_workerMutex;
    QSharedPointer<EngineDao> m_dao;
    QMutex m_modelMutex;
    QSharedPointer<QStandardItemModel> m_model;
    QSharedPointer<ExamDbPoolManager> m_pool;
};

} // namespace pm
