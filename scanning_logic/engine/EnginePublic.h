#pragma once

#include "PellmorExport.h"
#include "batch/BatchEngine.h"
#include "engine/WorkspaceLock.h"

#include <QAbstractItemModel>
#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>

namespace pm {

class Engine;
class ExamEngine;
class FolderFeeder;
class TwainFeeder;
class UploadManager;

// The one door from the program's windows into the scanning logic: the
// process-wide facade over the engine of the current workspace. Every query
// answers empty (or 0, or false) until a workspace is set; the scanner feeder
// is reached without one. Shared pointers handed out keep their objects alive
// past a later setWorkspace.
class PELLMOR_EXPORT EnginePublic : public QObject
{
    Q_OBJECT
public:
    ~EnginePublic() override;

    static QSharedPointer<EnginePublic> curInstance();

    // Replaces the engine by one of the workspace root (created when
    // missing). True when the workspace is usable: false when the folder
    // cannot be made or its all.db cannot be opened (workspaceFailed is then
    // emitted as well). An empty workspace is refused: false, nothing is
    // emitted and the current engine stays. A workspace another program
    // holds (WorkspaceLock) is not opened either: false, and
    // heldElsewhere() names the holder. A workspace that cannot be used
    // never touches the one in use: that engine stays as it was, its
    // uploads going on (only without a usable one is the failed engine kept,
    // answering isEnabled false). The engine replaced is released after the
    // new one opened (the workspace in use set again: before, so that its
    // files are its own): its workers stop before its databases go.
    bool setWorkspace(const QString &workspace);
    bool isEnabled();
    // Whether the workspace last set is held by another program, and which
    // (also when the engine in use stayed because of it).
    bool isHeldElsewhere() const;
    WorkspaceHolder heldElsewhereBy() const;
    // The workspace the last setWorkspace could not open; empty after one
    // that opened.
    QString refusedWorkspace() const { return m_refused; }
    // Whether that workspace could not be opened because its disk has no
    // room (StoreFull::hasRoom): its database cannot be made, nor opened
    // (SQLite makes the files of its write-ahead log when it opens one), on
    // a full disk. False for one another program holds.
    bool isRefusedForFullDisk() const { return m_refusedFullDisk; }

    QSharedPointer<ExamEngine> examEngine(QJsonObject exam);
    QSharedPointer<ExamEngine> examEngine(QString scanExamId);
    // A new own-card exam engine on every call.
    QSharedPointer<ExamEngine> examEngine();
    QSharedPointer<QAbstractItemModel> examModel();
    QString examWorkspace(QString scanExamId);
    int getExceptionCount();
    QSharedPointer<ExamEngine> lastExamEngine();
    QSharedPointer<ExamEngine> lastExceptionExamEngine();
    QSharedPointer<ExamEngine> lastHaveUncommitDataExamEngine();
    QSharedPointer<BatchEngine> lastBatchEngine();
    QSharedPointer<BatchEngine> lastScanBatchEngine();
    QSharedPointer<BatchEngine> scanningBatchEngine();
    void setScanningBatchEngine(QSharedPointer<BatchEngine> batch);
    void setLastExamEngine(QString scanExamId);
    QSharedPointer<FolderFeeder> createFolderFeeder();
    QSharedPointer<UploadManager> uploadManager();
    QSharedPointer<TwainFeeder> twainFeeder(unsigned int winId);

    // The current workspace engine (empty before the first setWorkspace).
    QSharedPointer<Engine> engine() const { return m_engine; }

signals:
    void scanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> preBatch, QSharedPointer<pm::BatchEngine> curBatch);
    void reset();
    void DetectedDiffVersionSchemaPaper(QString scanExamId);
    void DetectedDeletedSchemaPaper(QString scanExamId);
    void DetectedStudentDeletedPaper(QString scanExamId);
    void DetectedDiffStudentMatchTypePaper(QString scanExamId);
    // The workspace just set cannot be used: its folder cannot be made or
    // its database cannot be opened.
    void workspaceFailed(QString workspace);
    // Relayed: papers whose submission a cancelled or removed upload task
    // took back, to be submitted again.
    void uploadSubmissionsTakenBack(QString scanExamId, QVector<pm::WithdrawnPaper> papers);
    // Relayed: a cancelled or removed upload task could not take its papers
    // back (the database could not be written, error the disk's); they stay
    // submitted until the take-back is stored.
    void uploadSubmissionsNotTakenBack(QString scanExamId, QString database, QString error);

private:
    EnginePublic();
    static QSharedPointer<EnginePublic> createInstance();
    // Releases and drops the current engine (its databases, batches and
    // upload thread) while the application object still delivers events:
    // once it has gone, the threads' objects that end through deferred
    // deletes would never be deleted, and the engine with them. Runs when
    // the application object ends, after its windows.
    static void closeAtApplicationEnd();
    void close();

    QSharedPointer<Engine> m_engine;
    // What the last setWorkspace could not open, and who held it.
    QString m_refused;
    bool m_refusedHeldElsewhere = false;
    bool m_refusedFullDisk = false;
    WorkspaceHolder m_refusedHolder;
};

} // namespace pm
