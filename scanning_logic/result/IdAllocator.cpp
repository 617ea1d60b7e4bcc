/*
 * Hands out surface and paper ids from counters shared by all holders of the same database file; a
 * counter is seeded under the lock at first use and then only counts up.
 */
#include "result/IdAllocator.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QMap>
#include <QMutexLocker>
#include <QWeakPointer>

#include <algorithm>

namespace pm {

QSharedPointer<ExamIdAllocator> ExamIdAllocator::forDao(const QSharedPointer<ExamDao> &dao)
{
    if (!dao)
        return QSharedPointer<ExamIdAllocator>::create();
    static QMutex registryMutex;
    static QMap<QString, QWeakPointer<ExamIdAllocator>> registry; // by database file
    const QString key = dao->database().databaseName();
    QMutexLocker lock(&registryMutex);
    // Held weakly: once the last holder has gone, the next call makes a new allocator, which seeds
    // itself again.
    QSharedPointer<ExamIdAllocator> allocator = registry.value(key).toStrongRef();
    if (!allocator) {
        allocator = QSharedPointer<ExamIdAllocator>::create();
        registry.insert(key, allocator);
    }
    return allocator;
}

int ExamIdAllocator::nextSurfaceId(const std::function<int()> &seed)
{
    QMutexLocker lock(&m_mutex);
    if (m_surface < 0) {
        // A failed seed leaves m_surface negative, so the next call asks again.
        const int start = seed ? seed() : 1;
        if (start <= 0)
            return -1;
        m_surface = start;
    }
    // The seed itself is not handed out: 7 gives 8.
    return ++m_surface;
}

int ExamIdAllocator::nextPaperId(const std::function<int()> &seed)
{
    QMutexLocker lock(&m_mutex);
    if (m_paper < 0)
        m_paper = std::max(1000, seed ? seed() : 0);
    // A stored maximum of 42 gives 1001 first, 2500 gives 2501.
    return ++m_paper;
}

DefaultPaperIdGenerator::DefaultPaperIdGenerator(QSharedPointer<ExamDao> dao)
    : m_dao(std::move(dao))
    , m_allocator(ExamIdAllocator::forDao(m_dao))
{
}

int DefaultPaperIdGenerator::next()
{
    return m_allocator->nextPaperId([this] {
        int max = 0;
        if (m_dao) {
            PM_DB_HELPER(helper, m_dao);
            m_dao->findMaxPaperId(helper.database(), max);
        }
        return max;
    });
}

} // namespace pm
