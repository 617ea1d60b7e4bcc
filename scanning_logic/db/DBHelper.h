#pragma once

#include "PellmorExport.h"

#include <QSharedPointer>
#include <QSqlDatabase>

#include <functional>
#include <memory>

namespace pm {

class BaseDao;

// Scoped access to one data-access object: takes the DAO lock for the calling
// thread (nested helpers of the holding thread join it without waiting),
// hands out the connection and runs at most one transaction per thread and
// connection. The destructor rolls back a transaction it began and did not
// commit, then releases the lock it took.
class PELLMOR_EXPORT DBHelper
{
public:
    DBHelper(QSharedPointer<BaseDao> dao, const char *file, int line);
    // Takes the store only when it is free now (or this thread holds it
    // already), never waiting for another thread's hold: for a thread that
    // must not wait, such as the GUI's, and tries again later. holds() tells
    // whether it was taken; when it was not, the helper hands out no
    // connection and does nothing.
    struct IfFree
    {
    };
    DBHelper(QSharedPointer<BaseDao> dao, const char *file, int line, IfFree);
    ~DBHelper();

    DBHelper(const DBHelper &) = delete;
    DBHelper &operator=(const DBHelper &) = delete;

    // The connection, valid while this helper lives.
    QSqlDatabase database() const;

    // Begins a transaction unless this thread already has one open on the
    // connection (then the outer owner keeps it). False when a transaction
    // was needed and could not be started; the helper then owns none.
    bool beginTransction();
    // Commits the transaction this helper began. A failed commit is rolled
    // back and reported as false. True when this helper owns no transaction.
    bool commit();
    // Rolls back the transaction this helper began; otherwise nothing.
    void rollback();
    // Releases the DAO lock early if this helper took it (rolling back a
    // transaction this helper still owns).
    void unlock();

    bool ownsLock() const { return m_ownsLock; }
    // Whether this thread holds the store through this helper (taken by it
    // or joined).
    bool holds() const { return m_handle != nullptr; }
    bool ownsTransaction() const { return m_ownsTransaction; }
    // True while this thread has a transaction open on the connection,
    // whoever began it.
    bool inTransaction() const;

    // Runs action once the transaction this thread has open on db's
    // connection is committed, by whichever helper owns it, right after the
    // commit (the lock still held); drops it when that transaction is
    // rolled back or its commit fails. Without an open transaction it runs
    // at once. For what must follow only changes that were stored.
    static void afterCommit(const QSqlDatabase &db, std::function<void()> action);

    // Waiting time of one lock attempt; every failed attempt is logged.
    static constexpr int kLockAttemptMs = 2000;

private:
    // Joins the scope this thread holds on the store already; false when it
    // holds none.
    bool joinScopeOfThisThread();
    // The lock was taken: this scope holds it, with holder as its holder.
    void ownLock(const QString &holder);
    // total_changes() of the connection; -1 when it cannot be read.
    qint64 totalChanges() const;

    std::shared_ptr<QSqlDatabase> m_handle;
    QSharedPointer<BaseDao> m_dao;
    bool m_ownsLock = false;
    bool m_ownsTransaction = false;
    // total_changes() when this helper began its transaction while a
    // database was full; -1 otherwise.
    qint64 m_changesBefore = -1;
};

} // namespace pm

// Takes the store for the current scope with this source location as holder.
#define PM_DB_HELPER(var, dao) ::pm::DBHelper var((dao), __FILE__, __LINE__)
