// A writer killed in the middle of a transaction leaves a whole database
// holding only whole transactions.
#include "DbTestSupport.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pmtest;

TEST(KillTest, KilledWriterLeavesOnlyWholeTransactions)
{
    constexpr int kRuns = 20;
    constexpr int kRows = 150;
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    QSet<int> committed;
    int killedMidTransaction = 0;

    for (int run = 0; run < kRuns; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(PELLMOR_KILL_CHILD, {path, QString::number(kRows)});
        ASSERT_TRUE(child.waitForStarted(10000));

        // Kill after a varying number of transactions, right after the
        // writer reported being in the middle of one.
        const int midsBeforeKill = 1 + run % 4;
        int mids = 0;
        int lastMid = 0;
        QDeadlineTimer deadline(20000);
        while (mids < midsBeforeKill && !deadline.hasExpired()) {
            if (!child.canReadLine() && !child.waitForReadyRead(int(deadline.remainingTime())))
                break;
            while (child.canReadLine() && mids < midsBeforeKill) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("mid ")) {
                    ++mids;
                    lastMid = line.mid(4).toInt();
                } else if (line.startsWith("commit ")) {
                    committed.insert(line.mid(7).toInt());
                }
            }
        }
        ASSERT_EQ(mids, midsBeforeKill) << "writer stopped early in run " << run;
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        // Lines written before the kill may still be in the pipe.
        for (const QByteArray &raw : child.readAllStandardOutput().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith("commit "))
                committed.insert(line.mid(7).toInt());
        }
        if (!committed.contains(lastMid))
            ++killedMidTransaction;

        auto dao = QSharedPointer<pm::ExamDao>::create();
        bool created = true;
        ASSERT_TRUE(dao->open(path, &created)) << "run " << run;
        EXPECT_EQ(created, false);
        PM_DB_HELPER(h, dao);
        const QSqlDatabase db = h.database();
        EXPECT_EQ(scalar(db, "PRAGMA integrity_check").toString(), "ok") << "run " << run;

        // Every batch present is whole: its row, all its surfaces and all
        // their results.
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("select b.batch_id, (select count(0) from student_surface s where s.batch_no=b.batch_id), "
                           "(select count(0) from student_surface_result r where r.surface_id between "
                           "b.batch_id*150 and b.batch_id*150+149) from batch b"));
        QSet<int> present;
        while (q.next()) {
            present.insert(q.value(0).toInt());
            EXPECT_EQ(q.value(1).toInt(), kRows) << "batch " << q.value(0).toInt();
            EXPECT_EQ(q.value(2).toInt(), kRows) << "batch " << q.value(0).toInt();
        }
        EXPECT_EQ(scalar(db, "select count(0) from student_surface").toInt(), present.size() * kRows);
        EXPECT_EQ(scalar(db, "select count(0) from student_surface_result").toInt(), present.size() * kRows);
        // Every transaction reported committed survived.
        for (int n : committed)
            EXPECT_TRUE(present.contains(n)) << "committed batch " << n << " lost in run " << run;
    }
    // The kills did land inside transactions.
    EXPECT_GT(killedMidTransaction, kRuns / 2);
}
