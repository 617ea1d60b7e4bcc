#include "engine/Engine.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDbPoolManager.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"

#include <QDebug>
#include <mutex>

namespace pm {

Engine::Engine(QObject *parent)
    : QObject(parent)
{
}

Engine::~Engine() = default;

QSharedPointer<EngineDao> Engine::engineDao() const { return m_dao; }

QSharedPointer<ExamDbPoolManager> Engine::examDbPoolManager() const { return m_pool; }

QSharedPointer<UploadManager> Engine::uploadManager() const { return m_uploadManager; }

void Engine::closeUploads() { m_uploadManager.reset(); }

void Engine::afterSetWorkspace()
{
    auto dao = QSharedPointer<EngineDao>::create();
    const QString path = filePath(workspaceDbName());
    if (!dao->open(path))
        qCritical().noquote() << QStringLiteral("打开工作区数据库失败: %1").arg(path);
    m_dao = dao;
    m_pool = QSharedPointer<ExamDbPoolManager>::create(this);
    m_uploadManager = QSharedPointer<UploadManager>(new UploadManager(m_dao, m_pool));
    m_uploadManager->setSelf(m_uploadManager);
    m_uploadManager->setEngine(self());
    m_uploadManager->setWorkspace(rootDir(), QString());
    m_uploadManager->moveToThread(thread());
}

QString Engine::examWorkspace(const QString &scanExamId)
{
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return QString();
    std::unique_ptr<SCAN_EXAM> row;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findOneScanExamById(helper.database(), scanExamId, row))
            return QString();
    }
    return row ? row->exam_workspace : QString();
}

QSharedPointer<ExamEngine> Engine::examEngine(const QString &scanExamId)
{
    {
        std::lock_guard<std::mutex> lock(m_examMutex);
        const auto found = m_examEngines.constFind(scanExamId);
        if (found != m_examEngines.constEnd())
            return found.value();
    }

    // Read the scanexam row without holding the map lock, so this lock is
    // never held while waiting for a database lock.
    const QSharedPointer<EngineDao> dao = m_dao;
    if (!dao)
        return {};
    std::unique_ptr<SCAN_EXAM> row;
    {
        PM_DB_HELPER(helper, dao);
        if (!dao->findOneScanExamById(helper.database(), scanExamId, row))
            return {};
    }
    if (!row)
        return {};

    std::lock_guard<std::mutex> lock(m_examMutex);
    const auto found = m_examEngines.constFind(scanExamId);
    if (found != m_examEngines.constEnd())
        return found.value();

    auto exam = QSharedPointer<ExamEngine>::create();
    exam->setSelf(exam);
    exam->moveToThread(thread());
    exam->setEngine(self());
    exam->setExamDbManager(m_pool);
    exam->setWorkspace(rootDir(), row->exam_workspace);
    exam->setBaseInfo(row->scanexam_id, row->exam_id, row->exam_name, row->course_id, row->course_name);
    m_examEngines.insert(scanExamId, exam);
    return exam;
}

} // namespace pm
