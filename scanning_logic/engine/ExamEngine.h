#pragma once

#include "PellmorExport.h"
#include "engine/EngineHold.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceObj.h"

#include <QAbstractItemModel>
#include <QList>
#include <QVariant>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QWeakPointer>

#include <mutex>

class QSqlDatabase;
class QStandardItemModel;
class QThread;
class QTimer;

namespace pm {

class BaseDao;
class BatchEngine;
class DefaultSchemaLoader;
class ExamDao;
class ExamDbPoolManager;
class ExamEngineWorker;
class ExamPaperModel;
class PaperIdGenerator;
class ParserFactory;
class SchemaLoader;

// The engine of one exam subject of the workspace: its exam database (taken
// from the workspace's pool), the worker that keeps its template and students
// in step with the server, its item models of batches, surfaces, papers and
// students, its batches, and the exam-wide database operations on them.
class PELLMOR_EXPORT ExamEngine : public QObject,
                                  public WorkspaceObj,
                                  public EngineHold,
                                  public SelfHoldObj<ExamEngine>
{
    Q_OBJECT
public:
    explicit ExamEngine(QObject *parent = nullptr);
    ~ExamEngine() override;

    // The deleter of the shared engines: an engine goes on the thread it
    // lives on, where its signals and its models' updates are delivered.
    // Its last holder may be an upload or batch on a thread of its own; the
    // delete is then handed to the engine's thread (and done at the latest
    // as the application object goes, before its events stop).
    static void deleteOnOwnThread(ExamEngine *exam);

    void setExamDbManager(QSharedPointer<ExamDbPoolManager> pool);
    // Stores the exam's names and takes its database from the pool. The
    // first call also starts the worker (and its first full load), fills
    // the models made so far and emits baseInfoEnsured.
    void setBaseInfo(const QString &scanExamId, const QString &examId, const QString &examName,
                     const QString &courseId, const QString &courseName);

    const QString &scanExamId1() const { return m_scanExamId; }
    QString scanExamId() const { return m_scanExamId; }
    QString examid() const { return m_examId; }
    QString examname() const { return m_examName; }
    QString courseid() const { return m_courseId; }
    QString coursename() const { return m_courseName; }
    bool isBaseInfoEnsured() const { return m_baseInfoEnsured; }
    QSharedPointer<ExamDao> examDao() const;

    QSharedPointer<QStandardItemModel> studentModel();

    // The batch engine of the batch row with the latest last_time; empty
    // when the exam has no batch.
    QSharedPointer<BatchEngine> lastBatchEngine();

    // Numbers a new batch (largest batch_id + 1, or 1), names its folder
    // and inserts its row, in one transaction.
    bool insertNewBatchToDb(int &batchNo, QString &batchWorkspace);
    // Deletes every batch, surface and surface result of the exam and sets
    // the exam's counters to 0.
    bool DeleteAllScanPaperData();
    // Removes the papers of students who are no longer in the student list
    // (ExamDao::droppedStudentCondition) and recounts the batches they were
    // in, in one transaction. A drop that would take every page matched to
    // a student deletes nothing (false). With expected, the pages deleted
    // are exactly those surfaces or none: when the pages of dropped students
    // are others now, nothing is deleted, false, and differed is set.
    bool DeleteAllDeletedStudentPaperData();
    bool DeleteAllDeletedStudentPaperData(const QList<QVariant> *expected, bool *differed);

    // Base values of the exam database; 0 when missing or not a number.
    int GetExamRoomArrangement() const;
    int GetStudentIdType() const;
    int getSurfaceCount() const;

    // A full reload of template and students from the server.
    void LoadBaseInfoAsyn();
    // Worker statuses: 0 not requested, 1 loading, 2 ready, 4 failed.
    int baseInfoLastRefreshStatus() const;
    int SchemaInfoLastRefreshStatus() const;
    // Why the platform's answer cleared the exam's template, while it has
    // none since (ExamEngineWorker::templateClearedBy); empty otherwise.
    QString templateClearedBy() const;
    void PauseCheckExpriseData();
    void ResumeCheckExpriseData();
    // Runs the stale-paper checks on the worker thread; returns at once.
    void DetectExpriesPaperDataAsyn();

    // Drops the database, models, template loader and parser factory and
    // stops the worker. The paper id generator and the batch cache stay.
    virtual void release();

    // Largest paper id of the exam's surfaces; 0 when the query fails.
    int GetMaxPaperId();

    // Why the last delete_batch was refused or failed, for the user.
    QString lastOperationError() const;

    // Made at the first call and kept; used by the batch engines.
    virtual QSharedPointer<PaperIdGenerator> GetPaperIdGenerator();
    virtual QSharedPointer<SchemaLoader> getSchemaLoader();
    virtual QSharedPointer<ParserFactory> getParserFactory();

    // The worker (null before the first setBaseInfo); for tests and the
    // exam pages' diagnostics.
    ExamEngineWorker *worker() const { return m_worker; }

    // How the refresh that ends a run of the batch went. Stored: the paper
    // the run hid while it scanned (its last one, incomplete) is shown. Not
    // stored (a full disk): that paper stays hidden until a refresh is
    // stored, which is done by itself as soon as the exam database takes
    // writes (tried every kHiddenPaperRetryMs, and at once when a full
    // database takes a write again), unless the batch runs again, whose
    // own end then shows it. From any thread.
    void runEndRefreshed(int batchNo, bool stored);
    // Whether the batch hides a paper of a run that has ended (its refresh
    // waits to be stored): the batch's papers and counts leave it out
    // still. From memory, on any thread.
    bool hidesPaperOfEndedRun(int batchNo) const;
    static constexpr int kHiddenPaperRetryMs = 3000;

signals:
    void baseInfoEnsured();
    void baseInfoLoadCompleted();
    void DetectedDiffVersionSchemaPaper();
    void DetectedDeletedSchemaPaper();
    void DetectedStudentDeletedPaper();
    void DetectedDiffStudentMatchTypePaper();
    // Emitted by DetectExpriesPaperDataAsyn.
    void detectExpiresRequested();
    // The worker stored a changed template or student list: first load
    // (refreshed false) or a later one.
    void schemaStudentLoaded(bool refreshed);
    // The template loader holds a newly loaded template (loaded off this
    // engine's thread).
    void schemaReady();
    // A batch began or stopped hiding a paper of its ended run (see
    // hidesPaperOfEndedRun); once it stopped, the models hold the paper.
    void hiddenPaperOfEndedRunChanged(int batchNo);

public slots:
    // Marks a batch deleted (batch_status 4, its surfaces deleted) and
    // regroups its papers, in one transaction. Images stay on disk.
    bool delete_batch(int batch_id);
    virtual QSharedPointer<BatchEngine> create_batch();
    virtual QSharedPointer<BatchEngine> batch_engine(int batch_no);
    virtual QSharedPointer<QStandardItemModel> examBatchModel();
    virtual QSharedPointer<QAbstractItemModel> examPaperModel();
    virtual QSharedPointer<QStandardItemModel> exameSurfaceModel();

private slots:
    void ResetPraserFactory();

protected:
    // A batch engine of this exam bound to its folder.
    QSharedPointer<BatchEngine> makeBatchEngine(int batchNo, const QString &relativeFolder);
    // Wires a batch engine made here or by the own-card mode to this exam.
    void wireBatchEngine(const QSharedPointer<BatchEngine> &batch, int batchNo, const QString &relativeFolder);
    void cacheBatchEngine(int batchNo, const QSharedPointer<BatchEngine> &batch);
    int baseInfoInt(const char *key) const;

    QMap<int, QWeakPointer<BatchEngine>> m_batchEngines;
    bool m_baseInfoEnsured = false;

private:
    // Tells the imports that took the images of these surfaces that they
    // are deleted on purpose (ImportRecord::appendGone); false when a
    // record does not take it. Inside the caller's transaction.
    bool noteImagesGone(const QSqlDatabase &db, const QList<QVariant> &surfaceIds);
    using ModelFill = void (*)(QSharedPointer<QStandardItemModel>, QSharedPointer<BaseDao>);
    // The model kept in made, made at the first call (columns > 0 gives it
    // that many columns) and filled from the exam database when there is
    // one; filled, when given, tells whether it was.
    QSharedPointer<QStandardItemModel> lazyModel(QSharedPointer<QStandardItemModel> ExamEngine::*made,
                                                 bool ExamEngine::*filled, int columns, ModelFill fill);
    void stopWorker();
    // Moves the template loader to the worker's thread and connects it to
    // the worker's loads.
    void wireSchemaLoader();
    // Shows again the last papers that runs which ended early (the program
    // was killed) left hidden.
    void showPapersHiddenByEndedRuns();
    // Stores the refresh that shows the paper an ended run of the batch
    // left hidden; false when it was not stored (or the template is not at
    // hand). Reads and writes the exam database: any thread but the GUI's
    // where it can wait.
    bool showHiddenPaper(int batchNo);
    // Stores the refreshes that wait (runEndRefreshed), on a worker thread.
    void retryHiddenPapers();
    // The batch's hidden paper is shown once the models hold it; on this
    // engine's thread.
    void hiddenPaperShown(int batchNo);

    QSharedPointer<ExamDao> m_dao;
    QSharedPointer<ParserFactory> m_parserFactory;
    QSharedPointer<DefaultSchemaLoader> m_schemaLoader;
    QSharedPointer<PaperIdGenerator> m_paperIds;
    QSharedPointer<ExamDbPoolManager> m_pool;
    QSharedPointer<QStandardItemModel> m_batchModel;
    QSharedPointer<QStandardItemModel> m_surfaceModel;
    QSharedPointer<ExamPaperModel> m_paperModel;
    QSharedPointer<QStandardItemModel> m_studentModel;
    QString m_scanExamId;
    QString m_examId;
    QString m_examName;
    QString m_courseId;
    QString m_courseName;
    bool m_batchesLoaded = false;
    bool m_surfacesLoaded = false;
    ExamEngineWorker *m_worker = nullptr;
    QThread *m_workerThread = nullptr;
    // Guards the lazily made members: the upload worker asks for the
    // template loader from its own thread. Never held while a database is
    // waited for (the exam database's lock may be held when it is taken).
    mutable std::recursive_mutex m_lazyMutex;
    QString m_operationError;
    bool m_hiddenPapersWaitForTemplate = false;
    // Batches whose ended run left a paper hidden, the refresh that shows
    // it not stored yet.
    mutable QMutex m_hiddenMutex;
    QSet<int> m_hiddenAfterRun;
    QTimer *m_hiddenRetry = nullptr;
    bool m_hiddenRetryRunning = false; // this engine's thread
};

} // namespace pm
