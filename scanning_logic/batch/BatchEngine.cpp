#include "batch/BatchEngine.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

namespace pm {

BatchEngine::BatchEngine(QObject *parent)
    : Service(parent)
{
}

BatchEngine::~BatchEngine() = default;

bool BatchEngine::updateBatchStatus(int batch_status)
{
    if (!m_dao)
        return false;
    PM_DB_HELPER(helper, m_dao);
    if (!helper.beginTransction())
        return false;
    if (!m_dao->updateBatchStatusById(helper.database(), m_batchNo, batch_status))
        return false;
    return helper.commit();
}

int BatchEngine::nextSurfaceNo()
{
    if (!m_dao)
        return -1;
    int max = 0;
    PM_DB_HELPER(helper, m_dao);
    if (!m_dao->countMaxSurfaceId(helper.database(), max))
        return -1;
    return max > 0 ? max : 1;
}

void BatchEngine::start()
{
    if (m_running)
        return;
    m_running = true;
    updateBatchStatus(1);
    emit started();
}

void BatchEngine::stop()
{
    if (!m_running)
        return;
    m_running = false;
    updateBatchStatus(2);
    emit stoped();
}

} // namespace pm
