#pragma once

#include "PellmorExport.h"
#include "batch/IFeeder.h"
#include "batch/Service.h"
#include "db/DbRecords.h"
#include "engine/EngineHold.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceObj.h"
#include "result/SurfaceStatus.h"

#include <QImage>
#include <QMutex>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVector>
#include <QWeakPointer>

#include <atomic>
#include <functional>
#include <vector>

class QAbstractItemModel;
class QThread;
class QTimer;

class QSqlDatabase;

namespace pm {

class BatchExam;
class BatchWorker;
class EngineDao;
class ExamDao;
class FolderFeeder;
class ExamEngine;
class IResultHandler;
struct SurfaceData;
class SurfaceNoGenerator;

// The rows of one batch in an exam-wide model: those whose given column
// (display role, as int) holds the batch number.
class PELLMOR_EXPORT BatchFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    BatchFilterModel(int batchNo, int column, QObject *parent = nullptr);
    void setBatchNo(int batchNo);
    int batchNo() const { return m_batchNo; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_batchNo;
    int m_column;
};

// The batch's papers (column 1 of the exam's paper model is the batch).
class PELLMOR_EXPORT BatchPaperModel : public BatchFilterModel
{
    Q_OBJECT
public:
    explicit BatchPaperModel(int batchNo, QObject *parent = nullptr);
};

// The batch's surfaces (column 2 of the exam's surface model is batch_no).
class PELLMOR_EXPORT BatchSurfaceModel : public BatchFilterModel
{
    Q_OBJECT
public:
    explicit BatchSurfaceModel(int batchNo, QObject *parent = nullptr);
};

// One scan batch of an exam subject: its row in the exam database, its
// folder, the runs that feed images into it (each on a thread of its own,
// through a BatchWorker), the result handler that stores what was
// recognised, and the operations on its papers and surfaces. Problems of a
// run are reported through errord.
class PELLMOR_EXPORT BatchEngine : public Service,
                                   public SelfHoldObj<BatchEngine>,
                                   public WorkspaceObj,
                                   public EngineHold
{
    Q_OBJECT
public:
    // errord codes.
    enum ErrorCode : int {
        SubjectMismatch = 1,
        NoImage = 3,
        DuplicatesOnServer = 5,
        SchemaLoadFailed = 6,
        StudentLoadFailed = 7,
        // A run's results could not be stored; what was not stored is kept.
        StoreFailed = 8,
        // A page image could not be written into the batch folder (a full
        // disk, a folder that went away).
        WriteFailed = 9,
        // The scanner (our scan daemon) failed during a run.
        ScannerFailed = 10,
        // Pages of the run joined papers that were submitted: their
        // submission was taken back and they wait to be submitted again.
        SubmissionWithdrawn = 11,
        // An image of the folder being imported, or a folder of it, could
        // not be read when its turn came (moved away, renamed, a share gone):
        // the import stopped there, the images after it not taken.
        SourceUnreadable = 12,
    };
    static QString errorText(int code);
    // Why a change of papers was not stored when the disk of the exam
    // database had no room: nothing was changed, and it is done again once
    // there is room.
    static QString notStoredOnFullDiskText();
    // Whether a change's error (lastOperationError) says it was refused for
    // a full disk, and the disk is full still.
    static bool refusedOnFullDisk(const QString &why);
    // What SourceUnreadable says of the file or folder (as shown to the
    // user) that could not be read, and why.
    static QString sourceUnreadableText(const QString &path, const QString &reason);
    // What that text ends with: how the user goes on in the window (the
    // sheet put back, or the batch deleted and the folder imported anew).
    static QString sourceUnreadableAdvice();
    // What the user is told of papers whose submission a change took back
    // (the text of SubmissionWithdrawn naming each paper by its student and
    // number); empty for none.
    static QString withdrawnText(const QVector<WithdrawnPaper> &papers);

    explicit BatchEngine(QObject *parent = nullptr);
    ~BatchEngine() override;

    void setBatchNo(int batchNo);
    int batchNo() const { return m_batchNo; }
    int batchid() const { return m_batchNo; }
    void setExamDbPool(QSharedPointer<ExamDao> dao) { m_dao = std::move(dao); }
    QSharedPointer<ExamDao> examDao() const { return m_dao; }

    // The exam this batch belongs to. setExamEngine answers the exam's
    // questions through the engine; setBatchExam sets them directly.
    void setExamEngine(QSharedPointer<ExamEngine> engine);
    QSharedPointer<ExamEngine> examEngine() const { return m_examEngine; }
    void setBatchExam(QSharedPointer<BatchExam> exam);
    QSharedPointer<BatchExam> batchExam() const { return m_exam; }

    virtual void setFeeder(QSharedPointer<IFeeder> feeder);
    QSharedPointer<IFeeder> feeder() const { return m_feeder; }
    // The feeder of the current or last run (the batch's own, or the one
    // that feeds the images it kept for a re-run).
    QSharedPointer<IFeeder> runFeeder() const { return m_runFeeder; }
    virtual int getFeederType();

    bool isRunning() override { return m_running; }

    QSharedPointer<QAbstractItemModel> batchPaperModel();
    QSharedPointer<QAbstractItemModel> batchSurfaceModel();

    // Writes this batch's batch_status in one transaction and refreshes its
    // row of the exam's batch model; false when nothing was stored.
    bool updateBatchStatus(int batch_status);
    // Deletes the batch row when the batch has no surface and its folder
    // keeps no image for a re-run.
    void deleteBatchIfNoPaperScan();
    // The batch folder's images that a run took in but could not recognise
    // (the exam had no template or no students, or results could not be
    // stored): copies without a stored surface, in the order they were kept.
    QStringList keptImages();
    // The same from the batch's folder, number and exam database (held by
    // the caller): what a worker thread is given. Empty also when the list
    // cannot be read: whoever acts on its being empty asks keptImagesOf.
    static QStringList keptImages(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao);
    // The kept images as read: the images, none, or unknown (a list is
    // there that cannot be read, or emptied: BatchWorker::readKeptList).
    // What a batch whose list is unknown keeps is not known: nothing of it
    // is removed or taken again.
    struct Kept
    {
        QStringList images;
        QString unknown; // why the list cannot be read; empty when it was read
        bool isUnknown() const { return !unknown.isEmpty(); }
    };
    static Kept keptImagesOf(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao);
    // The kept list's file in a batch folder.
    static QString keptListIn(const QString &batchDir);
    // Runs the kept images through recognition again (with a fresh attempt
    // to load the template); false, and nothing starts, when there are none
    // or a run is going.
    bool recogniseKeptImages();
    // Why the last paper or batch operation was refused or failed, for the
    // user; empty after one that was stored.
    QString lastOperationError() const;
    // The papers whose submission the paper operations and re-recognitions
    // took back since the last call (each once), as withdrawnText says it;
    // empty when none. The page that made the change tells the user. (A
    // run's take-backs are told through errord.)
    QString takeWithdrawnNotice();
    // The files the current (or last) run's import passed over, each with
    // the reason, in the order they were met.
    QList<QPair<QString, QString>> rejectedFiles() const;
    // The failure that ended the current or last run before it took all its
    // images (the text errord gave it: a sheet of the folder that could not
    // be read, a copy the batch folder did not take, results not stored,
    // the scanner's failure, a template or roster that did not load); empty
    // when the run ended by itself or was stopped.
    QString runStoppedBy() const;
    // Whether the current or last run was asked to stop (stop) while it
    // ran: by the user, or by the program for the user (a question answered
    // "停止扫描", a window closed). A folder run may have read its folder
    // whole all the same (see batchRunEnd).
    bool stopAsked() const { return m_stopAsked; }
    // The files the current (or last) run's import took in although they
    // are cut short or their image cannot be decoded, each with the
    // reason, in the order they were met.
    QList<QPair<QString, QString>> incompleteFiles() const;
    // The largest surface_id of the exam, or 1 when there is none; new
    // surfaces are numbered upward from it. -1 when the database cannot be
    // read, so no surface is numbered on a guess.
    int nextSurfaceNo();
    // The highest sheet number stored in this batch (0 when none or
    // unreadable); a new run numbers its sheets after it.
    int highestSheetNo();

    // The regions of a template page drawn as translucent green boxes on a
    // transparent image of the page's size; null when there is nothing to draw.
    QImage GetTemplateImage(int surfaceNum);

    // Re-recognition of a stored surface: with point pairs placed by hand
    // (template point, image point), or as a given template page. False when
    // the surface is unknown or recognition or storing failed (a reading
    // that was not stored is told by lastOperationError, a full disk by
    // name).
    bool reCon(int surface_id, int surfaceNum, const QVector<QPair<QPoint, QPoint>> &points);
    bool reCon(int surface_id, QString examineeID, int surfaceNum);

    // How long a run's images wait for the exam's base information before
    // the run ends as if loading had failed (given to each new worker).
    void setBaseInfoTimeoutMs(int ms) { m_baseInfoTimeoutMs = ms; }

    // The folder feed whose reports the batch takes in (the batch's own
    // feeder, or the one inside a wrapper); null without one.
    FolderFeeder *folderFeeder() const;

    // The worker of the current (or last) run; null before the first start.
    BatchWorker *worker() const { return m_worker; }

signals:
    void errord(int code, QString msg);
    void startWorker();
    // The import passed over a file (see rejectedFiles).
    void fileRejected(QString path, QString reason);
    // An image taken in from a folder could not be recorded as the file it
    // came from (record: the batch's record, source: the file, as the user
    // knows it); a later import of the folder then knows it only by its
    // stored bytes.
    void sourceNotRecorded(QString record, QString source, QString reason);

public slots:
    // Starts a run; without a feeder nothing starts (logged).
    void start() override;
    // Asks the run to end; the end is announced by stoped.
    void stop() override;

    // Paper and surface operations. Each runs in one transaction and
    // returns whether it was stored.
    bool delete_surface(int surface_id);
    // Deletes the papers' pages; a batch left without a page that is not
    // deleted (every paper of it deleted) is deleted with them, as
    // ExamEngine::delete_batch deletes it (batch_status 4).
    bool delete_papers(QVector<int> paper_ids);
    bool delete_paper(int paper_id);
    bool update_surface(int surface_id, QString examineeID, bool absent);
    bool update_surface(int surface_id, QString examineeID, bool absent, bool update_absent);
    bool update_surface2(int surface_id, QString examineeID);
    bool update_paper(int paper_id, QString examineeID, bool absent);
    // The sheets submitted together with a surface that was submitted
    // ("submitted once"): those of its paper that belong to the same
    // submission (the commit and paper they were submitted as, kept when
    // that submission was taken back), never pages that joined its paper
    // afterwards. update_submission gives them to the student as
    // update_paper gives a paper (under a paper of their own when the rest
    // of the paper stays); delete_submission deletes them as delete_paper
    // does. A save that changes no student, absent mark or subject
    // confirmation of them changes nothing (update_paper neither).
    bool update_submission(int surface_id, QString examineeID, bool absent);
    bool delete_submission(int surface_id);
    bool submit_papers(QVector<int> paper_ids);
    // Submits the papers whose bits allow it when the transaction reads
    // them: no exception bit, not incomplete, not submitted yet. Returns how
    // many were submitted (-1 when nothing could be stored); the others, in
    // the order given, go to heldBack.
    int submitPapers(const QVector<int> &paper_ids, QVector<int> *heldBack = nullptr);

    QSharedPointer<IResultHandler> getResultHandler();

protected:
    virtual QSharedPointer<SurfaceNoGenerator> surfaceNoGenerator();
    // Takes in a folder feeder's reports: the files it passes over and a
    // work folder it cannot write (and, unless told otherwise, an empty
    // folder).
    void watchFolderFeeder(FolderFeeder *folder, bool reportNoImage = true);
    void afterSetWorkspace() override;

private:
    struct OpContext;
    // The active surfaces of a surface's paper split into those submitted
    // with it (see update_submission) and the others; paperId is its paper
    // (0 without one). False when a read failed.
    bool submissionOf(const QSqlDatabase &db, int surface_id, std::vector<STUDENT_SURFACE> &together,
                      std::vector<STUDENT_SURFACE> &others, int &paperId);
    // A paper operation on the sheets submitted with a surface:
    // change(ctx, together, paperId, whether the rest of the paper stays).
    template <class Fn>
    bool runSubmissionOperation(const char *name, int surface_id, Fn &&change);
    // Starts a run that takes its images from feeder (the batch's own, or
    // one over its kept images).
    void startRun(QSharedPointer<IFeeder> feeder, bool keptImagesRun);
    void noteRejectedFile(const QString &path, const QString &reason);
    void noteIncompleteFile(const QString &path, const QString &reason);
    void noteUnreadableImage(const QString &copy, const QString &reason);
    void reportWriteFailure(const QString &path, const QString &reason);
    void reportSourceFailure(const QString &path, const QString &reason);
    void reportScannerFailure(const QString &message);
    void setOperationError(const QString &text);
    // A change was not stored: a full disk is named as its reason.
    void noteNotStored();
    // Whether a re-recognised surface's reading was stored; when it was not,
    // the operation's error says so (a full disk by name).
    bool storedReading(const SurfaceData &data);
    void noteWithdrawn(const QVector<WithdrawnPaper> &papers);
    // What a paper operation writes into the workspace database with its
    // changes, stored together with them (see runPaperOperation).
    struct WorkspaceWrite
    {
        QSharedPointer<EngineDao> dao;
        // The writes, on the workspace's open transaction, with the exam's
        // changes readable on the exam's; false when one failed.
        std::function<bool(const QSqlDatabase &workspace, const QSqlDatabase &exam)> write;
        // Takes them out again, on a transaction of its own, when the exam's
        // changes could not be stored after all.
        std::function<bool(const QSqlDatabase &workspace)> undo;
        // The operation's error when they could not be written for another
        // reason than a full disk.
        QString notWritten;
    };
    template <class Fn>
    bool runPaperOperation(const char *name, bool recount, Fn &&change, const WorkspaceWrite *alsoInWorkspace = nullptr);
    // Within a paper operation: a batch not running left with no page that
    // is not deleted, and no image kept for a re-run, is marked deleted.
    // False when a step failed.
    bool deleteBatchIfEmptied(OpContext &ctx);
    void endOfRun();
    // Writes what is left to write of the last run's end: its run record,
    // and what stopped it into the import's record; what the disk does not
    // take is tried again every RunEndRetryMs and once a full database
    // takes writes again.
    void writeRunEnd() { writeRunEnd(true); }
    void writeRunEnd(bool retryLater);
    void announceStop();
    void emitError(int code);
    // Keeps the first failure of a run that ends it (runStoppedBy).
    void noteRunStop(int code, const QString &text);
    void refreshBatchRow();
    void endRunThread();

    int m_batchNo = -1;
    QSharedPointer<ExamDao> m_dao;
    QThread *m_thread = nullptr;
    BatchWorker *m_worker = nullptr;
    QSharedPointer<ExamEngine> m_examEngine;
    QSharedPointer<BatchExam> m_exam;
    QSharedPointer<IFeeder> m_feeder;
    QSharedPointer<BatchPaperModel> m_paperModel;
    QSharedPointer<BatchSurfaceModel> m_surfaceModel;
    std::atomic_bool m_running{false};
    std::atomic_bool m_stopAsked{false};
    bool m_stopPending = false; // the run ended; stoped waits for its last rows to reach the models
    enum { RunRecordPending = 1, StopLinePending = 2 };
    int m_runEndPending = 0;
    QTimer *m_runEndRetry = nullptr;
    static constexpr int RunEndRetryMs = 3000;
    QWeakPointer<SurfaceNoGenerator> m_surfaceNos;
    QSharedPointer<IResultHandler> m_resultHandler;
    bool m_subjectMismatchReported = false;
    bool m_duplicatesReported = false;
    int m_baseInfoTimeoutMs = 120000;
    QSharedPointer<IFeeder> m_runFeeder; // the feeder of the current run
    // The folder feeder whose reports are taken in: it names the source
    // file of each copy.
    QPointer<FolderFeeder> m_folderFeeder;
    mutable QMutex m_operationMutex; // also guards m_rejectedFiles and m_incompleteFiles
    QString m_operationError;
    QString m_runStoppedBy; // guarded by m_operationMutex
    QList<QPair<QString, QString>> m_rejectedFiles;
    QList<QPair<QString, QString>> m_incompleteFiles;
    QVector<WithdrawnPaper> m_withdrawnNotice; // guarded by m_operationMutex
};

} // namespace pm
