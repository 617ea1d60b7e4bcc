#pragma once

#include "PellmorExport.h"
#include "engine/EngineHold.h"
#include "engine/SelfHoldObj.h"
#include "engine/WorkspaceObj.h"

#include <mutex>
#include <QObject>
#include <QSharedPointer>

class QStandardItemModel;

namespace pm {

class ExamDao;
class ExamDbPoolManager;
class SchemaLoader;
class DefaultSchemaLoader;

// The engine of one exam subject of the workspace: its exam database (taken
// from the workspace's pool), its item models of batches, surfaces and
// students, and the exam-wide database operations on batches and papers.
class PELLMOR_EXPORT ExamEngine : public QObject,
                                  public WorkspaceObj,
                                  public EngineHold,
                                  public SelfHoldObj<ExamEngine>
{
    Q_OBJECT
public:
    explicit ExamEngine(QObject *parent = nullptr);
    ~ExamEngine() override;

    void setExamDbManager(QSharedPointer<ExamDbPoolManager> pool);
    // Stores the exam's names and takes its database from the pool.
    void setBaseInfo(const QString &scanExamId, const QString &examId, const QString &examName,
                     const QString &courseId, const QString &courseName);

    QString scanExamId() const { return m_scanExamId; }
    QString examid() const { return m_examId; }
    QString examname() const { return m_examName; }
    QString courseid() const { return m_courseId; }
    QString coursename() const { return m_courseName; }
    QSharedPointer<ExamDao> examDao() const;

    // Item models, made and filled at the first call, living on this
    // engine's thread.
    virtual QSharedPointer<QStandardItemModel> examBatchModel();
    virtual QSharedPointer<QStandardItemModel> exameSurfaceModel();
    QSharedPointer<QStandardItemModel> studentModel();

    // Numbers a new batch (largest batch_id + 1, or 1), names its folder
    // and inserts its row, in one transaction.
    bool insertNewBatchToDb(int &batchNo, QString &batchWorkspace);
    // Marks a batch deleted: batch_status 4 and every surface of the batch
    // deleted, in one transaction.
    bool delete_batch(int batchId);
    // Removes the papers of students who are no longer in the student list
    // and recounts the batches they were in, in one transaction.
    bool DeleteAllDeletedStudentPaperData();
    // The exam's template loader, made at the first call.
    virtual QSharedPointer<SchemaLoader> getSchemaLoader();
    // Asks for the stale-paper checks (run by the exam's worker, which
    // listens to detectExpiresRequested); returns at once.
    void DetectExpriesPaperDataAsyn();

    // Largest paper id of the exam's surfaces; 0 when the query fails.
    int GetMaxPaperId();

signals:
    void detectExpiresRequested();

private:
    QSharedPointer<ExamDbPoolManager> m_pool;
    QSharedPointer<DefaultSchemaLoader> m_schemaLoader;
    QSharedPointer<ExamDao> m_dao;
    QString m_scanExamId;
    QString m_examId;
    QString m_examName;
    QString m_courseId;
    QString m_courseName;

    std::mutex m_modelMutex;
    QSharedPointer<QStandardItemModel> m_batchModel;
    QSharedPointer<QStandardItemModel> m_surfaceModel;
    QSharedPointer<QStandardItemModel> m_studentModel;
};

} // namespace pm
