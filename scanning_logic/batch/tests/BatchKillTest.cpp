// A batch import killed (SIGKILL) at ten random points and started again
// over the images not yet stored: no stored surface is lost or changed, none
// is stored twice, the image of every stored surface stays its own (a new
// run never overwrites an earlier run's copies), and the last run finishes
// the batch with every sheet stored once.
#include "BatchTestSupport.h"
#include "DbTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

struct StoredSurface
{
    QByteArray image; // hash of the stored surface's image file
    QString student;
};

std::map<int, StoredSurface> checkStored(const QString &dbPath, int run)
{
    const QString name = QStringLiteral("batch-kill-%1").arg(run);
    std::map<int, StoredSurface> out;
    {
        QSqlDatabase db = pmtest::rawConnection(dbPath, name);
        EXPECT_EQ(pmtest::scalar(db, "pragma integrity_check").toString(), "ok") << "run " << run;
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("select surface_id, local_path, ifnull(student_id,'') from student_surface"));
        while (q.next())
            out[q.value(0).toInt()] = {fileHash(q.value(1).toString()), q.value(2).toString()};
    }
    pmtest::closeRaw(name);
    return out;
}

TEST(BatchKillTest, TenKillsThenARestartStoreEverySheetOnce)
{
    constexpr int kStudents = 30;
    btest::OwnCardKit kit;
    QStringList students;
    for (int i = 1; i <= kStudents; ++i)
        students << QStringLiteral("2027%1").arg(i, 4, 10, QLatin1Char('0'));
    rtest::ExamDb db(students, {1});
    QTemporaryDir root, sources;
    const QString all = sources.filePath("all");
    ASSERT_TRUE(QDir().mkpath(all));
    std::map<QByteArray, QString> sourceByHash, studentByHash;
    for (int i = 0; i < kStudents; ++i)
        for (int side = 0; side < kit.sides(); ++side) {
            const QString path = QDir(all).filePath(QStringLiteral("s%1_%2.jpg").arg(i, 2, 10, QLatin1Char('0')).arg(side));
            // Upright scans: the store leaves their working copies as they are,
            // so a stored surface is traced to its source by the bytes (a
            // turned page's copy is rewritten upright when it is stored).
            kit.writeSide(path, students[i].toStdString(), side, 1, true, std::uint64_t(100 + 2 * i + side));
            const QByteArray h = fileHash(path);
            ASSERT_EQ(sourceByHash.count(h), 0u);
            sourceByHash[h] = path;
            studentByHash[h] = students[i];
        }

    std::map<int, StoredSurface> before;
    int kills = 0;
    bool finished = false;
    for (int run = 0; run < 40 && !finished; ++run) {
        // The next run imports the images whose bytes are not stored yet.
        std::set<QByteArray> stored;
        for (const auto &[id, s] : before)
            stored.insert(s.image);
        const QString runDir = sources.filePath(QStringLiteral("run%1").arg(run));
        ASSERT_TRUE(QDir().mkpath(runDir));
        for (const auto &[h, path] : sourceByHash) {
            if (stored.count(h))
                continue;
            ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                                 QFile::encodeName(QDir(runDir).filePath(QFileInfo(path).fileName())).constData()),
                      0);
        }

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(PELLMOR_BATCH_KILL_CHILD, {db.path(), root.path(), runDir});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray output;
        if (kills < 10) {
            // Killed after a random number of images were handed to the run
            // (fewer than remain), then a random moment later: in a copy, a
            // recognition or a store.
            const int remaining = int(QDir(runDir).entryList(QDir::Files).size());
            const int killAfterFed = 1 + int(QRandomGenerator::global()->bounded(std::max(1, std::min(4, remaining - 1))));
            int fed = 0;
            QDeadlineTimer deadline(60000);
            while (fed < killAfterFed && child.state() == QProcess::Running && !deadline.hasExpired()) {
                if (!child.canReadLine())
                    child.waitForReadyRead(100);
                while (child.canReadLine()) {
                    const QByteArray line = child.readLine();
                    output += line;
                    if (line.startsWith("fed"))
                        ++fed;
                }
            }
            if (!child.waitForFinished(int(QRandomGenerator::global()->bounded(300)))) {
                child.kill();
                ++kills;
                ASSERT_TRUE(child.waitForFinished(10000));
            }
        } else {
            ASSERT_TRUE(child.waitForFinished(180000));
        }
        output += child.readAllStandardOutput();
        if (child.exitStatus() == QProcess::NormalExit && output.contains("done"))
            finished = true;

        const std::map<int, StoredSurface> now = checkStored(db.path(), run);
        // Nothing stored earlier was lost or changed, its image included.
        for (const auto &[id, s] : before) {
            ASSERT_TRUE(now.count(id)) << "surface " << id << " lost in run " << run;
            EXPECT_EQ(now.at(id).image, s.image) << "image of surface " << id << " changed in run " << run;
        }
        // Each stored surface is the image of one source, and no source twice.
        std::set<QByteArray> seen;
        for (const auto &[id, s] : now) {
            EXPECT_TRUE(sourceByHash.count(s.image)) << "surface " << id << " has no source image, run " << run;
            EXPECT_TRUE(seen.insert(s.image).second) << "surface " << id << " stored twice, run " << run;
        }
        before = now;
    }
    EXPECT_EQ(kills, 10);
    ASSERT_TRUE(finished);
    ASSERT_EQ(before.size(), sourceByHash.size());
    for (const auto &[id, s] : before)
        EXPECT_EQ(s.student, studentByHash.at(s.image)) << id << " " << sourceByHash.at(s.image).toStdString();
    if (::testing::Test::HasFailure()) { // the batch as stored, for the diagnosis
        QSqlDatabase raw = pmtest::rawConnection(db.path(), "dump");
        QSqlQuery q(raw);
        q.exec("select surface_id, batch_sheet_no, batch_surface_no, surface_num, ifnull(student_id,''), paper_id, "
               "surface_status, local_path from student_surface");
        while (q.next())
            std::printf("%d sheet %d image %d page %d %s paper %d status %x %s\n", q.value(0).toInt(),
                        q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(), qPrintable(q.value(4).toString()),
                        q.value(5).toInt(), q.value(6).toInt(), qPrintable(q.value(7).toString()));
    }
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), 2);
}

} // namespace
