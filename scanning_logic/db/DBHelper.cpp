#include "db/DBHelper.h"

#include "db/BaseDao.h"
#include "db/StoreFull.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <map>
#include <set>
#include <vector>

#include <unistd.h>

namespace pm {

namespace {

// Per-thread registries: the objects this thread holds locked (with the
// connection handle that its helpers share) and the handles with an open
// transaction. Freed when the thread ends.
thread_local std::map<const BaseDao *, std::shared_ptr<QSqlDatabase>> t_lockedObjects;
thread_local std::set<const QSqlDatabase *> t_openTransactions;
// What waits for the commit of an open transaction, by its handle.
thread_local std::map<const QSqlDatabase *, std::vector<std::function<void()>>> t_afterCommit;

QString holderText(const char *file, int line)
{
    return QFileInfo(QString::fromUtf8(file ? file : "")).fileName() + QString::number(line)
           + QStringLiteral("thread") + QString::number(static_cast<qint64>(::gettid()));
}

} // namespace

DBHelper::DBHelper(QSharedPointer<BaseDao> dao, const char *file, int line)
    : m_dao(std::move(dao))
{
    if (!m_dao || joinScopeOfThisThread())
        return;
    const QString me = holderText(file, line);
    while (!m_dao->m_lock.tryLock(kLockAttemptMs)) {
        qCritical().noquote() << QStringLiteral("%1 获取%2锁失败,当前被%3占用")
                                     .arg(me, m_dao->name(), m_dao->holder());
    }
    ownLock(me);
}

DBHelper::DBHelper(QSharedPointer<BaseDao> dao, const char *file, int line, IfFree)
    : m_dao(std::move(dao))
{
    if (!m_dao || joinScopeOfThisThread() || !m_dao->m_lock.tryLock(0))
        return;
    ownLock(holderText(file, line));
}

bool DBHelper::joinScopeOfThisThread()
{
    const auto found = t_lockedObjects.find(m_dao.data());
    if (found == t_lockedObjects.end())
        return false;
    m_handle = found->second;
    return true;
}

void DBHelper::ownLock(const QString &holder)
{
    m_dao->setHolder(holder);
    m_handle = std::make_shared<QSqlDatabase>(m_dao->database());
    t_lockedObjects[m_dao.data()] = m_handle;
    m_ownsLock = true;
}

DBHelper::~DBHelper()
{
    rollback();
    unlock();
    m_dao.reset();
    m_handle.reset();
}

QSqlDatabase DBHelper::database() const
{
    return m_handle ? *m_handle : QSqlDatabase();
}

bool DBHelper::inTransaction() const
{
    return m_handle && t_openTransactions.count(m_handle.get()) > 0;
}

bool DBHelper::beginTransction()
{
    if (!m_handle)
        return false;
    if (t_openTransactions.count(m_handle.get()) > 0)
        return true;
    if (!m_handle->transaction()) {
        qCritical().noquote() << m_handle->lastError().text();
        return false;
    }
    m_ownsTransaction = true;
    t_openTransactions.insert(m_handle.get());
    // While a database is full (or its disk was told full and has not been
    // seen with room since), a commit that writes tells that it has room
    // again; one that writes nothing tells nothing.
    m_changesBefore = StoreFull::instance()->isWatching() ? totalChanges() : -1;
    return true;
}

qint64 DBHelper::totalChanges() const
{
    QSqlQuery q(*m_handle);
    return q.exec(QStringLiteral("select total_changes()")) && q.next() ? q.value(0).toLongLong() : -1;
}

void DBHelper::afterCommit(const QSqlDatabase &db, std::function<void()> action)
{
    if (!action)
        return;
    for (const QSqlDatabase *open : t_openTransactions)
        if (open->connectionName() == db.connectionName()) {
            t_afterCommit[open].push_back(std::move(action));
            return;
        }
    action();
}

bool DBHelper::commit()
{
    if (!m_ownsTransaction)
        return true;
    m_ownsTransaction = false;
    t_openTransactions.erase(m_handle.get());
    std::vector<std::function<void()>> after;
    const auto waiting = t_afterCommit.find(m_handle.get());
    if (waiting != t_afterCommit.end()) {
        after.swap(waiting->second);
        t_afterCommit.erase(waiting);
    }
    const qint64 changesBefore = m_changesBefore;
    m_changesBefore = -1;
    if (m_handle->commit()) {
        if (changesBefore >= 0 && totalChanges() > changesBefore)
            StoreFull::instance()->noteWritten(m_dao->name());
        for (const std::function<void()> &action : after)
            action();
        return true;
    }
    // A full disk fails every write until it has room: that is told once,
    // not at every commit that tries.
    const QSqlError error = m_handle->lastError();
    if (StoreFull::isFullError(error))
        StoreFull::instance()->noteFull(m_dao->name(), error.databaseText());
    else
        qCritical().noquote() << error.text();
    m_handle->rollback();
    return false;
}

void DBHelper::rollback()
{
    if (!m_ownsTransaction)
        return;
    m_ownsTransaction = false;
    t_openTransactions.erase(m_handle.get());
    t_afterCommit.erase(m_handle.get());
    m_handle->rollback();
}

void DBHelper::unlock()
{
    if (!m_ownsLock)
        return;
    // Never hand the connection to another thread in the middle of our own
    // transaction.
    rollback();
    m_ownsLock = false;
    t_lockedObjects.erase(m_dao.data());
    m_dao->m_lock.unlock();
}

} // namespace pm
