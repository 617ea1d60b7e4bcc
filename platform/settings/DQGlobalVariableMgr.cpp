/*
 * Holds one login id in memory for the whole process; the mutex covers both the write and the copy
 * out.
 */
#include "DQGlobalVariableMgr.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_mutex;
QString g_loginId;
} // namespace

DQGlobalVariableMgr *DQGlobalVariableMgr::GetInstance()
{
    static DQGlobalVariableMgr instance;
    return &instance;
}

void DQGlobalVariableMgr::SetLoginNorVelID(const QString &id)
{
    QMutexLocker lock(&g_mutex);
    g_loginId = id;
}

void DQGlobalVariableMgr::GetLoginNorVelID(QString &out)
{
    QMutexLocker lock(&g_mutex);
    out = g_loginId;
}
