// Surface ids and stores that cannot succeed: every batch of one exam takes
// its ids from the exam's one allocator, also a batch bound to its exam
// after it started (as an own-card batch is), and a drain that no retry can
// cure ends the run with a batch error and keeps its images.

#include "BatchTestSupport.h"

#include "LogCapture.h"
#include "WaitUntil.h"
#include "batch/BatchWorker.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QDir>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

class BatchIds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid() && source.isValid());
        exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
    }
    // A scan of one side of a student's sheet, a new file each time.
    QString scan(const std::string &number, int side)
    {
        const QString path = source.filePath(QStringLiteral("scan%1.png").arg(++scans));
        kit.writeSide(path, number, side - 1, 1, true, std::uint64_t(scans));
        return path;
    }
    void startRun(const QSharedPointer<pm::BatchEngine> &batch, const QSharedPointer<btest::ManualFeeder> &feeder)
    {
        batch->setFeeder(feeder);
        batch->start();
        ASSERT_TRUE(waitUntil([&] { return feeder->running.load(); }));
    }

    QTemporaryDir root;
    QTemporaryDir source;
    rtest::ExamDb db{{"S1", "S2", "S3"}, {1, 2}};
    btest::OwnCardKit kit;
    QSharedPointer<btest::TestExam> exam;
    int scans = 0;
};

} // namespace

// Two batches of one exam, the first started before it knew its exam
// database and bound to it afterwards; their sheets come interleaved. Every
// page is stored, each under its own id.
TEST_F(BatchIds, TwoBatchesOfOneExamOneBoundAfterItStartedShareOneAllocator)
{
    auto late = btest::makeBatch(exam, root.path(), 1);
    auto early = btest::makeBatch(exam, root.path(), 2);
    late->setExamDbPool({}); // its exam is not known yet
    auto lateFeeder = QSharedPointer<btest::ManualFeeder>::create();
    auto earlyFeeder = QSharedPointer<btest::ManualFeeder>::create();
    startRun(late, lateFeeder);
    startRun(early, earlyFeeder);
    // The other batch stores a sheet first (a sheet is stored once the next
    // one has begun), then the first batch is bound.
    emit earlyFeeder->imgReady(1, scan("S1", 1));
    emit earlyFeeder->imgReady(2, scan("S1", 2));
    ASSERT_TRUE(waitUntil([&] { return db.count("select count(*) from student_surface") == 1; }, 60000));
    late->setExamDbPool(db.dao);

    const int sheets = 4;
    for (int sheet = 1; sheet <= sheets; ++sheet) {
        for (int side = 1; side <= kit.sides(); ++side) {
            emit lateFeeder->imgReady(sheet, scan("S2", side));
            emit earlyFeeder->imgReady(sheet + 2, scan("S3", side));
        }
    }
    const int total = 2 + 2 * sheets * kit.sides();
    QSignalSpy lateStopped(late.data(), &pm::Service::stoped), earlyStopped(early.data(), &pm::Service::stoped);
    ASSERT_TRUE(waitUntil([&] {
        return late->worker()->processedCount() == sheets * kit.sides()
               && early->worker()->processedCount() == 2 + sheets * kit.sides();
    }, 120000));
    lateFeeder->finish();
    earlyFeeder->finish();
    ASSERT_TRUE(waitUntil([&] { return lateStopped.count() == 1 && earlyStopped.count() == 1; }, 60000))
        << "both runs end; surfaces stored: " << db.count("select count(*) from student_surface");
    EXPECT_EQ(db.count("select count(*) from student_surface"), total) << "every page is stored";
    EXPECT_EQ(db.count("select count(distinct surface_id) from student_surface"), total);
    EXPECT_EQ(db.count("select count(*) from student_surface where batch_no=1"), sheets * kit.sides());
}

// A drain whose ids are stored already (another writer took them) cannot be
// cured by trying again: the run ends with a batch error naming it, and the
// pages of that drain are kept for a re-run.
TEST_F(BatchIds, ADrainThatARetryCannotCureEndsTheRunWithABatchError)
{
    auto batch = btest::makeBatch(exam, root.path(), 1);
    auto feeder = QSharedPointer<btest::ManualFeeder>::create();
    QSignalSpy errors(batch.data(), &pm::BatchEngine::errord);
    QSignalSpy stopped(batch.data(), &pm::Service::stoped);
    startRun(batch, feeder);
    // Sheet 1 is stored once sheet 2 has begun; sheet 2 has the next id.
    emit feeder->imgReady(1, scan("S1", 1));
    emit feeder->imgReady(2, scan("S2", 1));
    ASSERT_TRUE(waitUntil([&] { return db.count("select count(*) from student_surface") == 1; }, 60000));
    const int stored = db.count("select max(surface_id) from student_surface");
    {
        // The id after sheet 2's, taken by someone else.
        PM_DB_HELPER(helper, db.dao);
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("insert into student_surface(surface_id,batch_no,surface_status) "
                                          "values(%1,2,0)")
                               .arg(stored + 2)));
    }
    tallmark::test::LogCapture log;
    emit feeder->imgReady(3, scan("S3", 1));
    feeder->finish();
    ASSERT_TRUE(waitUntil([&] { return errors.count() >= 1; }, 60000)) << "no batch error";
    EXPECT_EQ(errors.at(0).at(0).toInt(), int(pm::BatchEngine::StoreFailed));
    EXPECT_TRUE(errors.at(0).at(1).toString().contains(QString::number(stored + 2)))
        << errors.at(0).at(1).toString().toStdString();
    EXPECT_GE(feeder->stopRequests.load(), 1) << "the run asks its source to stop";
    ASSERT_TRUE(waitUntil([&] { return stopped.count() == 1; }, 30000)) << "the run ends, it does not loop";
    // Sheet 3 (and sheet 2, when it went in the same drain) is not stored
    // but kept.
    const int storedFirst = db.count("select count(*) from student_surface where batch_no=1");
    const QStringList kept = batch->keptImages();
    EXPECT_GE(kept.size(), 1);
    EXPECT_EQ(storedFirst + kept.size(), 3) << kept.join(QLatin1Char(',')).toStdString();
    // Once the way is clear again, the kept page is recognised and stored.
    ASSERT_TRUE(batch->recogniseKeptImages());
    ASSERT_TRUE(waitUntil([&] { return stopped.count() == 2; }, 60000));
    EXPECT_EQ(db.count("select count(*) from student_surface where batch_no=1"), 3);
    {
        PM_DB_HELPER(helper, db.dao);
        QSqlQuery q(helper.database());
        q.exec("select local_path from student_surface where batch_no=1");
        QStringList paths;
        while (q.next())
            paths << q.value(0).toString();
        EXPECT_TRUE(batch->keptImages().isEmpty())
            << batch->keptImages().join(QLatin1Char(',')).toStdString() << " stored: " << paths.join(',').toStdString();
    }
}
