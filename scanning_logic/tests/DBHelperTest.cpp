// The DAO lock, its re-entry within a thread and transaction ownership.
#include "DbTestSupport.h"

#include "LogCapture.h"
#include "WaitUntil.h"
#include "WriteFailures.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace pmtest;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

namespace {

class DBHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dao = QSharedPointer<pm::ExamDao>::create();
        ASSERT_TRUE(dao->open(dir.filePath("exam.db")));
    }

    int batchCount()
    {
        PM_DB_HELPER(h, dao);
        return scalar(h.database(), "select count(0) from batch").toInt();
    }

    QTemporaryDir dir;
    QSharedPointer<pm::ExamDao> dao;
};

} // namespace

TEST_F(DBHelperTest, NestedHelpersOnOneThreadReenterWithoutWaiting)
{
    PM_DB_HELPER(outer, dao);
    EXPECT_TRUE(outer.ownsLock());
    {
        PM_DB_HELPER(inner, dao); // would deadlock if it waited for the lock
        EXPECT_FALSE(inner.ownsLock());
        EXPECT_TRUE(inner.database().isOpen());
        inner.unlock(); // not the inner's lock: nothing happens
    }
    // The outer still holds the lock: another thread cannot take it.
    std::atomic_bool taken{false};
    std::thread other([&] {
        pm::DBHelper h(dao, "other.cpp", 1);
        taken = true;
    });
    EXPECT_FALSE(waitUntil([&] { return taken.load(); }, 200));
    outer.unlock();
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(DBHelperTest, InnerCommitDoesNotEndTheOuterTransaction)
{
    PM_DB_HELPER(outer, dao);
    ASSERT_TRUE(outer.beginTransction());
    EXPECT_TRUE(outer.ownsTransaction());
    {
        PM_DB_HELPER(inner, dao);
        EXPECT_TRUE(inner.beginTransction()); // joins: at most one per thread and connection
        EXPECT_FALSE(inner.ownsTransaction());
        EXPECT_TRUE(dao->insertBatch(inner.database(), 1, 0, 0, 0, "a"));
        EXPECT_TRUE(inner.commit());
    }
    EXPECT_TRUE(outer.inTransaction());
    outer.rollback();
    outer.unlock();
    EXPECT_EQ(batchCount(), 0);
}

TEST_F(DBHelperTest, InnerHelperOwnsATransactionItBegan)
{
    PM_DB_HELPER(outer, dao);
    {
        PM_DB_HELPER(inner, dao);
        ASSERT_TRUE(inner.beginTransction());
        EXPECT_TRUE(inner.ownsTransaction());
        EXPECT_TRUE(dao->insertBatch(inner.database(), 1, 0, 0, 0, "a"));
        EXPECT_TRUE(inner.commit());
        EXPECT_FALSE(outer.inTransaction());
        ASSERT_TRUE(inner.beginTransction());
        EXPECT_TRUE(dao->insertBatch(inner.database(), 2, 0, 0, 0, "b"));
        // destroyed without commit: rolled back while the outer keeps the lock
    }
    EXPECT_TRUE(outer.ownsLock());
    EXPECT_FALSE(outer.inTransaction());
    EXPECT_EQ(scalar(outer.database(), "select group_concat(batch_id) from batch").toString(), "1");
}

TEST_F(DBHelperTest, UncommittedTransactionIsRolledBackByTheDestructor)
{
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(h.beginTransction());
        EXPECT_TRUE(dao->insertBatch(h.database(), 1, 0, 0, 0, "a"));
    }
    EXPECT_EQ(batchCount(), 0);
}

TEST_F(DBHelperTest, UnlockingEarlyNeverLeavesItsTransactionOpenForOthers)
{
    PM_DB_HELPER(h, dao);
    ASSERT_TRUE(h.beginTransction());
    EXPECT_TRUE(dao->insertBatch(h.database(), 1, 0, 0, 0, "a"));
    h.unlock();
    EXPECT_FALSE(h.ownsTransaction());
    EXPECT_EQ(batchCount(), 0);
}

TEST_F(DBHelperTest, AFailedStepRollsBackTheEarlierSteps)
{
    // The pattern every writer follows: a failed step ends the transaction
    // with a rollback and the operation reports failure.
    auto write = [&](int second) {
        PM_DB_HELPER(h, dao);
        if (!h.beginTransction())
            return false;
        if (!dao->insertBatch(h.database(), 10, 0, 0, 0, "a") || !dao->insertBatch(h.database(), second, 0, 0, 0, "b"))
            return false;
        return h.commit();
    };
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(dao->insertBatch(h.database(), 5, 0, 0, 0, "x"));
    }
    EXPECT_FALSE(write(5)); // duplicate key in the second step
    EXPECT_EQ(batchCount(), 1);
    EXPECT_TRUE(write(6));
    EXPECT_EQ(batchCount(), 3);
}

TEST_F(DBHelperTest, ATransactionThatFailedToBeginIsNotOwned)
{
    auto unopened = QSharedPointer<pm::ExamDao>::create();
    PM_DB_HELPER(h, unopened);
    EXPECT_FALSE(h.beginTransction());
    EXPECT_FALSE(h.ownsTransaction());
    EXPECT_FALSE(h.inTransaction());
}

TEST_F(DBHelperTest, ContendingThreadWaitsAndLogsTheHolderEveryAttempt)
{
    LogCapture log;
    std::atomic_bool holding{false};
    std::atomic_bool release{false};
    std::atomic_bool waiterDone{false};

    QThread *holder = QThread::create([&] {
        pm::DBHelper h(dao, "/src/holder.cpp", 301);
        holding = true;
        while (!release)
            QThread::yieldCurrentThread();
    });
    holder->start();
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }, 5000));

    QElapsedTimer waited;
    waited.start();
    QThread *waiter = QThread::create([&] {
        pm::DBHelper h(dao, "/src/waiter.cpp", 42);
        PM_DB_HELPER(nested, dao);
        waiterDone = true;
    });
    waiter->start();

    const QString message = "获取" + dao->name() + "锁失败,当前被holder.cpp301thread";
    ASSERT_TRUE(waitUntil([&] { return log.count(message) >= 2; }, 6000));
    EXPECT_GE(waited.elapsed(), 3900) << "one message per 2000 ms attempt";
    EXPECT_FALSE(waiterDone);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return waiterDone.load(); }, 5000));
    holder->wait();
    waiter->wait();
    delete holder;
    delete waiter;

    const QStringList lines = log.texts().filter("锁失败");
    ASSERT_GE(lines.size(), 2);
    EXPECT_LE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("waiter.cpp42thread")) << lines[0].toStdString();
}

// A helper that may not wait takes a free store, joins the one its own
// thread holds, and gives up at once, with no connection and nothing
// logged, on one another thread holds; taken later, it holds it.
TEST_F(DBHelperTest, AHelperThatMayNotWaitTakesOnlyAFreeStore)
{
    {
        pm::DBHelper free(dao, "free.cpp", 1, pm::DBHelper::IfFree());
        EXPECT_TRUE(free.holds());
        EXPECT_TRUE(free.ownsLock());
        pm::DBHelper joined(dao, "joined.cpp", 2, pm::DBHelper::IfFree());
        EXPECT_TRUE(joined.holds());
        EXPECT_FALSE(joined.ownsLock());
        EXPECT_TRUE(joined.database().isOpen());
    }

    LogCapture log;
    std::atomic_bool holding{false};
    std::atomic_bool release{false};
    std::thread holder([&] {
        pm::DBHelper h(dao, "holder.cpp", 3);
        holding = true;
        while (!release)
            QThread::yieldCurrentThread();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }, 5000));
    {
        pm::DBHelper busy(dao, "busy.cpp", 4, pm::DBHelper::IfFree());
        EXPECT_FALSE(busy.holds());
        EXPECT_FALSE(busy.ownsLock());
        EXPECT_FALSE(busy.database().isValid());
        EXPECT_FALSE(busy.beginTransction());
    }
    EXPECT_EQ(log.texts().filter("锁失败").size(), 0);
    release = true;
    holder.join();
    pm::DBHelper later(dao, "later.cpp", 5, pm::DBHelper::IfFree());
    EXPECT_TRUE(later.holds());
    EXPECT_TRUE(later.ownsLock());
}

// What waits for a commit runs once the open transaction is committed, by
// whichever helper owns it, in the order it was handed in; nothing of a
// transaction rolled back or whose commit failed runs; outside a
// transaction it runs at once.
TEST_F(DBHelperTest, WhatWaitsForACommitRunsOnlyAfterTheTransactionIsStored)
{
    QStringList ran;
    auto note = [&ran](const char *what) { return [&ran, what] { ran << QString::fromLatin1(what); }; };
    {
        PM_DB_HELPER(outer, dao);
        pm::DBHelper::afterCommit(outer.database(), note("at once"));
        EXPECT_EQ(ran, QStringList({"at once"}));
        ASSERT_TRUE(outer.beginTransction());
        {
            PM_DB_HELPER(inner, dao);
            ASSERT_TRUE(inner.beginTransction());
            EXPECT_TRUE(dao->insertBatch(inner.database(), 1, 0, 0, 0, "a"));
            pm::DBHelper::afterCommit(inner.database(), note("first"));
            EXPECT_TRUE(inner.commit()); // not its transaction
        }
        pm::DBHelper::afterCommit(outer.database(), note("second"));
        EXPECT_EQ(ran.size(), 1);
        EXPECT_TRUE(outer.commit());
        EXPECT_EQ(ran, QStringList({"at once", "first", "second"}));
    }
    ran.clear();
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(h.beginTransction());
        EXPECT_TRUE(dao->insertBatch(h.database(), 2, 0, 0, 0, "b"));
        pm::DBHelper::afterCommit(h.database(), note("rolled back"));
        h.rollback();
    }
    {
        // Ended by the helper's end: rolled back.
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(h.beginTransction());
        pm::DBHelper::afterCommit(h.database(), note("left open"));
    }
    {
        // A commit the disk refuses.
        ASSERT_TRUE(tallmark::test::SqliteDiskFull::install());
        QTemporaryDir full;
        auto other = QSharedPointer<pm::ExamDao>::create();
        ASSERT_TRUE(other->open(full.filePath("exam.db")));
        PM_DB_HELPER(h, other);
        ASSERT_TRUE(h.beginTransction());
        EXPECT_TRUE(other->insertBatch(h.database(), 1, 0, 0, 0, "c"));
        pm::DBHelper::afterCommit(h.database(), note("not committed"));
        tallmark::test::SqliteDiskFull::fill(full.path());
        const bool committed = h.commit();
        tallmark::test::SqliteDiskFull::free();
        EXPECT_FALSE(committed);
        // The record of full databases as the test found it.
        PM_DB_HELPER(again, other);
        ASSERT_TRUE(again.beginTransction());
        EXPECT_TRUE(other->insertBatch(again.database(), 2, 0, 0, 0, "d"));
        EXPECT_TRUE(again.commit());
    }
    EXPECT_EQ(ran, QStringList());
    EXPECT_EQ(batchCount(), 1);
    // A transaction begun after them runs only what it was handed.
    PM_DB_HELPER(h, dao);
    ASSERT_TRUE(h.beginTransction());
    pm::DBHelper::afterCommit(h.database(), note("next"));
    EXPECT_TRUE(h.commit());
    EXPECT_EQ(ran, QStringList({"next"}));
}
