#include "engine/ExamEngine.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "db/ModelUpdator.h"
#include "template/SchemaLoader.h"

#include <QDate>
#include <QDebug>
#include <mutex>
#include <QStandardItemModel>
#include <QUuid>

namespace pm {

ExamEngine::ExamEngine(QObject *parent)
    : QObject(parent)
{
}

ExamEngine::~ExamEngine() = default;

void ExamEngine::setExamDbManager(QSharedPointer<ExamDbPoolManager> pool) { m_pool = std::move(pool); }

void ExamEngine::setBaseInfo(const QString &scanExamId, const QString &examId, const QString &examName,
                             const QString &courseId, const QString &courseName)
{
    m_scanExamId = scanExamId;
    m_examId = examId;
    m_examName = examName;
    m_courseId = courseId;
    m_courseName = courseName;
    if (m_pool)
        m_dao = m_pool->getExamDao(scanExamId);
}

QSharedPointer<ExamDao> ExamEngine::examDao() const { return m_dao; }

QSharedPointer<SchemaLoader> ExamEngine::getSchemaLoader()
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_schemaLoader) {
        m_schemaLoader = QSharedPointer<DefaultSchemaLoader>::create();
        m_schemaLoader->moveToThread(thread());
        m_schemaLoader->setExamDao(m_dao);
    }
    return m_schemaLoader;
}

void ExamEngine::DetectExpriesPaperDataAsyn() { emit detectExpiresRequested(); }

QSharedPointer<QStandardItemModel> ExamEngine::examBatchModel()
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_batchModel) {
        m_batchModel = QSharedPointer<QStandardItemModel>::create();
        m_batchModel->moveToThread(thread());
        if (m_dao)
            BatchModelUpdator::reloadAll(m_batchModel, m_dao);
    }
    qDebug().noquote() << QStringLiteral("examBatchModel:%1").arg(m_batchModel->rowCount());
    return m_batchModel;
}

QSharedPointer<QStandardItemModel> ExamEngine::exameSurfaceModel()
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_surfaceModel) {
        m_surfaceModel = QSharedPointer<QStandardItemModel>::create(0, 16);
        m_surfaceModel->moveToThread(thread());
        if (m_dao)
            SurfaceModelUpdator::reloadAll(m_surfaceModel, m_dao);
    }
    qDebug().noquote() << QStringLiteral("exameSurfaceModel:%1").arg(m_surfaceModel->rowCount());
    return m_surfaceModel;
}

QSharedPointer<QStandardItemModel> ExamEngine::studentModel()
{
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (!m_studentModel) {
        m_studentModel = QSharedPointer<QStandardItemModel>::create(0, 24);
        m_studentModel->moveToThread(thread());
        if (m_dao)
            StudentModelUpdator::reloadAll(m_studentModel, m_dao);
        qDebug().noquote() << QStringLiteral("studentModel:%1").arg(m_studentModel->rowCount());
    }
    return m_studentModel;
}

int ExamEngine::GetMaxPaperId()
{
    if (!m_dao)
        return 0;
    int max = 0;
    PM_DB_HELPER(helper, m_dao);
    if (!m_dao->findMaxPaperId(helper.database(), max))
        return 0;
    return max;
}

bool ExamEngine::insertNewBatchToDb(int &batchNo, QString &batchWorkspace)
{
    if (!m_dao)
        return false;
    PM_DB_HELPER(helper, m_dao);
    const QSqlDatabase db = helper.database();
    if (!helper.beginTransction())
        return false;
    int max = 0;
    if (!m_dao->findMaxBatchId(db, max))
        return false;
    const int number = max < 1 ? 1 : max + 1;
    const QString folder = QStringLiteral("%1_%2_%3")
                               .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))
                               .arg(number)
                               .arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString relative = relativeFilePath(folder);
    if (!m_dao->insertBatch(db, number, 0, 0, 0, relative))
        return false;
    if (!helper.commit())
        return false;
    batchNo = number;
    batchWorkspace = relative;
    return true;
}

bool ExamEngine::delete_batch(int batchId)
{
    if (!m_dao)
        return false;
    std::vector<STUDENT_SURFACE> surfaces;
    {
        PM_DB_HELPER(helper, m_dao);
        const QSqlDatabase db = helper.database();
        if (!helper.beginTransction())
            return false;
        if (!m_dao->updateBatchStatusById(db, batchId, 4) || !m_dao->updateSurfaceStatusToDeleteByBatch(db, batchId)
            || !m_dao->findSurfaceByBatch(db, batchId, surfaces))
            return false;
        if (!helper.commit())
            return false;
    }
    QList<QVariant> surfaceIds;
    for (const STUDENT_SURFACE &s : surfaces)
        surfaceIds << s.surface_id;
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (m_batchModel)
        BatchModelUpdator::reloadRecords(m_batchModel, m_dao, {batchId});
    if (m_surfaceModel && !surfaceIds.isEmpty())
        SurfaceModelUpdator::reloadRecords(m_surfaceModel, m_dao, surfaceIds);
    return true;
}

bool ExamEngine::DeleteAllDeletedStudentPaperData()
{
    if (!m_dao)
        return false;
    QVector<int> batches;
    QList<QVariant> surfaceIds;
    {
        PM_DB_HELPER(helper, m_dao);
        const QSqlDatabase db = helper.database();
        if (!helper.beginTransction())
            return false;
        // Result rows go before their surfaces: both deletions find the
        // surfaces through student_surface.
        if (!m_dao->findDeletedStudentPaperBatchs(db, batches) || !m_dao->findDeletedStudentSurfaces(db, surfaceIds)
            || !m_dao->deleteDeletedStudentPaperResult(db) || !m_dao->deleteDeletedStudentPaper(db))
            return false;
        QList<QVariant> totals, commits, exceptions, ids;
        for (int batchNo : batches) {
            int total = 0, commit = 0, exception = 0;
            if (!m_dao->countBatchTotalInfo(db, batchNo, total, commit, exception))
                return false;
            totals << total;
            commits << commit;
            exceptions << exception;
            ids << batchNo;
        }
        if (!m_dao->updateBatchTotalInfo(db, totals, commits, exceptions, ids))
            return false;
        if (!helper.commit())
            return false;
    }
    QList<QVariant> batchIds;
    for (int b : batches)
        batchIds << b;
    std::lock_guard<std::mutex> lock(m_modelMutex);
    if (m_batchModel && !batchIds.isEmpty())
        BatchModelUpdator::reloadRecords(m_batchModel, m_dao, batchIds);
    if (m_surfaceModel && !surfaceIds.isEmpty())
        SurfaceModelUpdator::reloadRecords(m_surfaceModel, m_dao, surfaceIds);
    return true;
}

} // namespace pm
