/*
 * Hands out one shared ExamDao per scan exam, opening the database at the first request and
 * caching it in a map. The engine names the exam's folder; one mutex guards the map and the engine
 * pointer. A request searches the map, asks the engine, then searches the map again, because the
 * mutex is let go in between. After detach no database is opened any more.
 */
#include "db/ExamDbPoolManager.h"

#include "db/ExamDao.h"
#include "engine/Engine.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace pm {

ExamDbPoolManager::ExamDbPoolManager(Engine *engine)
    : m_engine(engine)
{
}

ExamDbPoolManager::~ExamDbPoolManager() = default;

void ExamDbPoolManager::detach()
{
    QMap<QString, QSharedPointer<ExamDao>> daos;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_engine = nullptr;
        // Swapped out so that the DAOs are released after the mutex, not under it.
        daos.swap(m_daos);
    }
    // Each database closes once its last user lets it go.
}

Engine *ExamDbPoolManager::attachedEngine()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine;
}

bool ExamDbPoolManager::hasExamDb(const QString &scanExamId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_daos.contains(scanExamId))
            return true;
    }
    // attachedEngine locks the non-recursive mutex itself, so the block above has to end first.
    Engine *engine = attachedEngine();
    const QString folder = engine ? engine->examWorkspace(scanExamId) : QString();
    return !folder.isEmpty() && QFileInfo::exists(engine->filePath(folder) + QDir::separator() + examDbName());
}

QSharedPointer<ExamDao> ExamDbPoolManager::getExamDao(const QString &scanExamId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_daos.constFind(scanExamId);
        if (found != m_daos.constEnd())
            return found.value();
    }
    Engine *engine = attachedEngine();
    if (!engine)
        return {};

    // The folder is read from the workspace database before the pool lock is
    // taken: the pool lock is never held while waiting for a database lock.
    const QString folder = engine->examWorkspace(scanExamId);
    if (folder.isEmpty()) {
        qCritical().noquote() << QStringLiteral("考试%1没有扫描记录,不能打开考试数据库").arg(scanExamId);
        return {};
    }

    // Another thread may have opened this exam while the mutex was free; without a second search
    // it would be opened twice.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_daos.constFind(scanExamId);
    if (found != m_daos.constEnd())
        return found.value();

    // detach may have run meanwhile, and an insert now would refill the map it emptied.
    if (!m_engine)
        return {};
    const QString path = engine->filePath(folder) + QDir::separator() + examDbName();
    auto dao = QSharedPointer<ExamDao>::create();
    if (!dao->open(path)) {
        qCritical().noquote() << QStringLiteral("打开考试数据库失败: %1").arg(path);
        return {};
    }
    m_daos.insert(scanExamId, dao);
    return dao;
}

} // namespace pm
