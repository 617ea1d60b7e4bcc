#pragma once

// What the scan pages need of the workspace and its exam and batch engines,
// gathered in one place. Each operation does what the pages expect of the
// process-wide engine facade, through the workspace engine (pm::Engine), the
// exam engines and the batch engines as they stand; once the facade is there
// these bodies become single calls into it.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStandardItemModel>

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

namespace pm {
class Engine;
class IFeeder;
class FolderFeeder;
class TwainFeeder;
} // namespace pm

class ScanEngines : public QObject
{
    Q_OBJECT
public:
    // The process-wide instance (made on the first call).
    static ScanEngines *instance();

    // Replaces the workspace engine by one for folder (created when missing);
    // emits reset and scanningBatchEngineChanged. False when the folder cannot
    // be used; the old workspace is dropped either way.
    bool setWorkspace(const QString &folder);
    bool isEnabled() const;
    QString workspaceFolder() const;
    QSharedPointer<pm::Engine> engine() const { return m_engine; }

    // The scanner feeder of the process, made on the first call (it starts the
    // scan daemon). Null when it cannot be made.
    QSharedPointer<pm::TwainFeeder> twainFeeder();
    bool hasTwainFeeder() const { return !m_twain.isNull(); }
    QSharedPointer<pm::FolderFeeder> createFolderFeeder();

    // The exam subject "examID_examSubjectID" of the object (both read as
    // text; a number is written in decimal), recorded in the workspace when
    // new. Null without a workspace or with an empty id.
    QSharedPointer<pm::ExamEngine> examEngine(const QJsonObject &exam);
    QSharedPointer<pm::ExamEngine> examEngine(const QString &scanExamId);

    // The workspace's exams as a tree, newest first (null without workspace):
    // exam rows (0 exam id, 1 name) with their subject rows (0 exam id,
    // 1 exam name, 2 scan-exam id, 3 subject id, 4 subject name, 5 subject
    // code, 6 folder, 7 status, 8 commit count, 9 last use, 10 creation).
    QSharedPointer<QStandardItemModel> examModel();
    void setLastExamEngine(const QString &scanExamId);
    QSharedPointer<pm::ExamEngine> lastHaveUncommitDataExamEngine();
    QSharedPointer<pm::ExamEngine> lastExceptionExamEngine();
    int getExceptionCount();

    // A new batch of the exam (next number, its own folder), not started.
    QSharedPointer<pm::BatchEngine> createBatch(const QSharedPointer<pm::ExamEngine> &exam);
    // The engine of an existing batch of the exam; null when it is missing.
    QSharedPointer<pm::BatchEngine> batchEngine(const QSharedPointer<pm::ExamEngine> &exam, int batchNo);
    QSharedPointer<pm::ExamEngine> examOfBatch(const QSharedPointer<pm::BatchEngine> &batch) const;
    void setBatchFeeder(const QSharedPointer<pm::BatchEngine> &batch, const QSharedPointer<pm::IFeeder> &feeder);
    QSharedPointer<pm::IFeeder> batchFeeder(const QSharedPointer<pm::BatchEngine> &batch) const;
    // 1 folder, 2 scanner, 3 own-card wrapper, 0 without feeder.
    int feederType(const QSharedPointer<pm::BatchEngine> &batch) const;
    // Starts the batch: refuses by throwing std::runtime_error("你必须先设置送入器")
    // when it has no feeder.
    void startBatch(const QSharedPointer<pm::BatchEngine> &batch);
    // Reads the batch row of the exam's batch model again.
    void refreshBatchRow(const QSharedPointer<pm::BatchEngine> &batch);

    // The exam's stored settings: "studentIDType" and "examRoomArrangement"
    // (0 when not stored), and whether its template and students are stored.
    int studentIdType(const QSharedPointer<pm::ExamEngine> &exam) const;
    int examRoomArrangement(const QSharedPointer<pm::ExamEngine> &exam) const;
    bool isBaseInfoEnsured(const QSharedPointer<pm::ExamEngine> &exam) const;

    // The papers of a batch (columns of the exam's paper model). The batch
    // engines hand these out themselves once they group surfaces into
    // papers; until then a model registered here is used (null when none).
    QSharedPointer<QAbstractItemModel> batchPaperModel(const QSharedPointer<pm::BatchEngine> &batch) const;
    void setBatchPaperModel(const QSharedPointer<pm::BatchEngine> &batch, const QSharedPointer<QAbstractItemModel> &model);
    // Commits or deletes papers of the batch; false when the batch engine
    // cannot do it (nothing is changed then).
    bool submitPapers(const QSharedPointer<pm::BatchEngine> &batch, const QVector<int> &paperIds);
    bool deletePapers(const QSharedPointer<pm::BatchEngine> &batch, const QVector<int> &paperIds);

    QSharedPointer<pm::BatchEngine> scanningBatchEngine() const { return m_scanning; }
    void setScanningBatchEngine(const QSharedPointer<pm::BatchEngine> &batch);
    QSharedPointer<pm::BatchEngine> lastScanBatchEngine() const { return m_lastScan; }
    // A batch recorded as scanning that could not start is forgotten again
    // (it will never report its end).
    void forgetScanningBatchEngine(const QSharedPointer<pm::BatchEngine> &batch);

signals:
    void reset();
    void scanningBatchEngineChanged(QSharedPointer<pm::BatchEngine> preBatch, QSharedPointer<pm::BatchEngine> curBatch);

private:
    explicit ScanEngines(QObject *parent = nullptr);
    void onScanningStopped();

    QSharedPointer<pm::Engine> m_engine;
    QSharedPointer<pm::TwainFeeder> m_twain;
    bool m_twainFailed = false;
    QSharedPointer<QStandardItemModel> m_examModel;
    QSharedPointer<pm::BatchEngine> m_scanning;
    QSharedPointer<pm::BatchEngine> m_lastScan;
    struct BatchEntry
    {
        QSharedPointer<pm::BatchEngine> batch;
        QSharedPointer<pm::ExamEngine> exam;
        QSharedPointer<pm::IFeeder> feeder;
        QSharedPointer<QAbstractItemModel> papers;
    };
    QHash<QString, BatchEntry> m_batches; // scan-exam id + "#" + batch number
};

// Registers the engine pointers and QVector<int> under the names the queued
// connections of the scan pages use.
void registerScanMetaTypes();
