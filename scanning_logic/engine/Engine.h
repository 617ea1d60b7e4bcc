#pragma once

#include "PellmorExport.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceLock.h"
#include "engine/WorkspaceObj.h"
#include "batch/BatchEngine.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QWeakPointer>

#include <atomic>

class QStandardItem;
class QStandardItemModel;

namespace pm {

class EngineDao;
struct SCAN_EXAM;
class ExamDbPoolManager;
class ExamEngine;
class FolderFeeder;
class TwainFeeder;
class UploadManager;

// The workspace engine: owns the workspace database (all.db at the
// workspace root), the pool of exam databases, the upload manager, the list
// of scanned exams and the record of the scanning batch; makes the exam
// engines (kept only weakly, so each lives as long as somebody holds it) and
// relays their stale-data notices with the exam's scan-exam id.
class PELLMOR_EXPORT Engine : public QObject, public WorkspaceObj, public SelfHoldObj<Engine>
{
    Q_OBJECT
public:
    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    QSharedPointer<EngineDao> engineDao() const;
    QSharedPointer<ExamDbPoolManager> examDbPoolManager() const;
    // The workspace's upload manager, made when the workspace is set.
    QSharedPointer<UploadManager> uploadManager() const;
    // Stops the uploads and releases the upload manager.
    void closeUploads();

    // Whether the workspace folder was set up (the database access object
    // exists).
    bool isEnabled() const;
    // Whether all.db could be opened when the workspace was set.
    bool isDatabaseOpen() const { return m_dbOpen; }
    // The program that held the workspace when it was set, which it is then
    // left to (nothing of it is opened here); not known when this one has it.
    WorkspaceHolder heldBy() const { return m_heldBy; }
    bool isHeldElsewhere() const { return m_heldElsewhere; }

    // The scan exam's folder relative to the workspace root; empty when no
    // scanexam row has that id (or the workspace database is unreadable).
    QString examWorkspace(const QString &scanExamId);

    // The exam engine of a chosen exam subject ("examID", "examSubjectID",
    // "examName", "subjectName"); the exam is recorded first when new.
    QSharedPointer<ExamEngine> examEngine(const QJsonObject &exam);
    // A new own-card exam engine on every call.
    QSharedPointer<ExamEngine> ownExamEngine();

    // The list of scanned exams: exam rows (exam_id, exam_name) with one
    // child row per subject; built at the first call.
    QSharedPointer<QStandardItemModel> examModel();
    // The exception papers of every exam as their exam databases hold
    // them (the scan section's "异常处理" badge): an exam's counters count
    // from the moment they are handed in (updateScanExamCount), also while
    // the workspace database takes no write (a full disk), the others as
    // the workspace database stores them. Kept in memory: no database is
    // read for it.
    int getExceptionCount() const { return m_exceptionCount.load(); }
    // Reads the exception counts the workspace database stores again; an
    // exam whose counters wait to be stored keeps those.
    void reloadExceptionCount();

    QSharedPointer<ExamEngine> lastExamEngine();
    QSharedPointer<ExamEngine> lastExceptionExamEngine();
    QSharedPointer<ExamEngine> lastHaveUncommitDataExamEngine();
    QSharedPointer<BatchEngine> lastBatchEngine();
    QSharedPointer<BatchEngine> lastScanBatchEngine() const { return m_lastScanBatch; }
    QSharedPointer<BatchEngine> scanningBatchEngine() const { return m_scanningBatch; }
    // Records the batch that starts scanning; ignored while another one is
    // recorded, until that one stops.
    void setScanningBatchEngine(QSharedPointer<BatchEngine> batch);
    // Stamps the exam's last use with the time now.
    void setLastExamEngine(const QString &scanExamId);

    // The next commit id: at least 10001 and above every recorded one;
    // never the same twice, from any thread.
    int nextCommitId();
    // Stores an exam's paper counters later, on this engine's thread; from
    // any thread, also with an exam database's lock held (the workspace
    // database is not waited for here). Counters handed in for one exam
    // replace those still waiting, and whatever still waits is stored when
    // the engine is released (a quit, a workspace change), before its
    // databases go. Counters the workspace database did not take (a full
    // disk) are stored as soon as it takes them: tried again every
    // kCountsRetryMs, and at once when a full database takes writes again.
    void updateScanExamCount(const QString &scanExamId, int total, int commit, int exception);
    static constexpr int kCountsRetryMs = 3000;

    QSharedPointer<FolderFeeder> createFolderFeeder();
    // The one scanner feeder of the process; only its first call passes a
    // window id on. Returns at once: the feeder starts its daemon on its own
    // thread when first asked (TwainFeeder::requestScanners, start).
    static QSharedPointer<TwainFeeder> twainFeeder(unsigned int winId);

    // Drops this engine's own references (scanning batches, databases,
    // exam list, upload manager) so that it can go once nobody holds it.
    void release();

    static QString workspaceDbName() { return QStringLiteral("all.db"); }
    // True when an id (from the server) can name one folder inside the
    // workspace: not empty, not "." or "..", without "/", "\\" or a control
    // character. Exam and subject ids name folders only after this check.
    static bool isSingleSegment(const QString &id);

signals:
    void scanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> preBatch, QSharedPointer<pm::BatchEngine> curBatch);
    void DetectedDiffVersionSchemaPaper(QString scanExamId);
    void DetectedDeletedSchemaPaper(QString scanExamId);
    void DetectedStudentDeletedPaper(QString scanExamId);
    void DetectedDiffStudentMatchTypePaper(QString scanExamId);
    // all.db could not be opened when the workspace was set.
    void databaseOpenFailed(QString path);
    // Relayed from the upload manager: papers whose submission a cancelled
    // or removed upload task took back.
    void uploadSubmissionsTakenBack(QString scanExamId, QVector<pm::WithdrawnPaper> papers);
    // Relayed: a cancelled or removed upload task could not take its papers
    // back (its exam database could not be written); they stay submitted.
    void uploadSubmissionsNotTakenBack(QString scanExamId, QString database, QString error);

public slots:
    // The exam engine of a scan exam: the live one, else a new one made
    // from its scanexam row; empty when there is no such row.
    QSharedPointer<pm::ExamEngine> examEngine(const QString &scanExamId);
    // Adds the scanexam row, and its row in the exam list when that is
    // built; nothing when the row exists.
    void insertNewExamToDbAndModel(QString scanExamId, QString examID, QString examSubjectID, QString examName,
                                   QString subjectName, QString exam_workspace);

private slots:
    void onScanningBatchStoped();

protected:
    void afterSetWorkspace() override;

private:
    // Stores the counters waiting, in one transaction, then reads the
    // workspace's exception count again. Counters that could not be stored
    // wait for the next store, which a retry brings about. Unless told to
    // wait for it, it does not wait while another thread holds the
    // workspace database, and is done again kCountsBusyRetryMs later.
    void storeWaitingCounts(bool waitForDatabase = false);
    // Has the counters waiting stored again in ms.
    void retryWaitingCounts(int ms);
    static constexpr int kCountsBusyRetryMs = 50;
    void attachOwnExam(const QSharedPointer<ExamEngine> &own, const QJsonObject &exam);
    enum class LastKind { Normal, Exception, Uncommit };
    QSharedPointer<ExamEngine> lastExamEngineOf(LastKind kind);
    static void appendSubjectRow(const SCAN_EXAM &row, QStandardItem *examItem);

    QSharedPointer<EngineDao> m_dao;
    QMap<QString, QWeakPointer<ExamEngine>> m_examEngines;
    QSharedPointer<ExamDbPoolManager> m_pool;
    QSharedPointer<QStandardItemModel> m_examListModel;
    QSharedPointer<UploadManager> m_uploadManager;
    QSharedPointer<BatchEngine> m_scanningBatch;
    QSharedPointer<BatchEngine> m_lastScanBatch;
    std::atomic<int> m_exceptionCount{0};
    std::atomic<int> m_nextCommit{-1};
    QMutex m_commitMutex;
    QMutex m_examEnginesMutex;
    struct ExamCounts
    {
        int total = 0;
        int commit = 0;
        int exception = 0;
    };
    // Counters handed in and not stored yet, by scan-exam id. Its mutex is
    // taken with exam database locks held and holds nothing else.
    QMutex m_waitingCountsMutex;
    QMap<QString, ExamCounts> m_waitingCounts;
    // Counters taken from m_waitingCounts by the store under way: they
    // count for the badge until it is over (guarded by m_waitingCountsMutex).
    QMap<QString, ExamCounts> m_storingCounts;
    // Each exam's exception count as the workspace database stored it when
    // it was read last (guarded by m_waitingCountsMutex).
    QMap<QString, int> m_storedExceptions;
    // The badge from the stored exception counts and the counters not
    // stored yet; with m_waitingCountsMutex held.
    void publishExceptionCount();
    bool m_countsStoreQueued = false;
    // A store of the counters waiting is due after a failed one.
    bool m_countsRetryArmed = false;
    // One store at a time, so counters are stored in the order handed in.
    QMutex m_countsStoreMutex;
    // The last store failed (guarded by m_countsStoreMutex): said once.
    bool m_countsNotStored = false;
    bool m_dbOpen = false;
    // This program's hold of the workspace, from the workspace's set-up to
    // the engine's release.
    std::shared_ptr<WorkspaceLock> m_lock;
    bool m_heldElsewhere = false;
    WorkspaceHolder m_heldBy;
};

} // namespace pm
