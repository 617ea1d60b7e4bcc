// A process killed in the middle of storing recognised surfaces leaves a
// whole exam database: every surface stored with all its rows and its paper,
// or not at all; a restart stores the rest.
#include "DbTestSupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kSurfaces = 240;

// Checks the file with a connection of its own; returns the stored ids.
QSet<int> checkWhole(const QString &path, int run)
{
    const QString name = QStringLiteral("kill-check-%1").arg(run);
    QSet<int> ids;
    {
        QSqlDatabase db = pmtest::rawConnection(path, name);
        EXPECT_EQ(pmtest::scalar(db, "pragma integrity_check").toString(), "ok") << "run " << run;
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("select surface_id, paper_id, surface_status, student_id, "
                           "(select count(*) from student_surface_result r where r.surface_id=s.surface_id) "
                           "from student_surface s"));
        while (q.next()) {
            const int id = q.value(0).toInt();
            ids.insert(id);
            EXPECT_FALSE(q.value(1).isNull()) << "surface " << id << " stored without its paper, run " << run;
            EXPECT_NE(q.value(2).toInt() & 0x5, 0) << "surface " << id << " without student kind, run " << run;
            EXPECT_EQ(q.value(4).toInt(), 2) << "surface " << id << " without its result rows, run " << run;
        }
        // Whole drains only: sheets are stored with both sides.
        for (int id : ids)
            EXPECT_TRUE(ids.contains(id % 2 == 1 ? id + 1 : id - 1)) << "half a sheet: " << id;
        EXPECT_EQ(pmtest::scalar(db, "select count(*) from student_surface_result where surface_id not in "
                                     "(select surface_id from student_surface)")
                      .toInt(),
                  0);
    }
    pmtest::closeRaw(name);
    return ids;
}

TEST(ResultKillTest, KilledDrainsLeaveWholeSurfacesAndARestartStoresTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("exam.db");
    int killedMidDrain = 0;
    QSet<int> before;
    for (int run = 0; run < 20; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(PELLMOR_RESULT_KILL_CHILD, {path, dir.path(), QString::number(kSurfaces)});
        ASSERT_TRUE(child.waitForStarted(10000));
        const int drainsBeforeKill = 1 + int(QRandomGenerator::global()->bounded(4));
        int drains = 0;
        bool done = false;
        auto readLines = [&] {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("drain "))
                    ++drains;
                else if (line == "done")
                    done = true;
            }
        };
        QDeadlineTimer deadline(60000);
        while (drains < drainsBeforeKill && !done && !deadline.hasExpired()) {
            // When the child ends, its last lines may come in with its end:
            // the wait then answers false and they are read all the same.
            if (!child.canReadLine() && !child.waitForReadyRead(int(deadline.remainingTime()))) {
                readLines();
                break;
            }
            readLines();
        }
        bool killed = false;
        if (!done && child.state() != QProcess::NotRunning) {
            child.kill(); // SIGKILL, while the last announced drain runs
            killed = true;
            ++killedMidDrain;
        }
        ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(10000)) << "run " << run;
        if (!killed) {
            // A child that ended by itself stored everything and said so.
            EXPECT_TRUE(done) << "run " << run << " ended without storing all: exit " << child.exitCode();
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run;
            EXPECT_EQ(child.exitCode(), 0) << "run " << run;
        }
        const QSet<int> stored = checkWhole(path, run);
        EXPECT_TRUE(stored.contains(before)) << "stored surfaces lost in run " << run;
        before = stored;
    }
    EXPECT_GT(killedMidDrain, 0);

    QProcess restart;
    restart.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    restart.start(PELLMOR_RESULT_KILL_CHILD, {path, dir.path(), QString::number(kSurfaces)});
    ASSERT_TRUE(restart.waitForFinished(120000));
    EXPECT_EQ(restart.exitCode(), 0);
    EXPECT_EQ(int(checkWhole(path, 99).size()), kSurfaces);
}

} // namespace
