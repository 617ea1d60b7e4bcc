// The item-model updators: full and incremental reloads.
#include "DbTestSupport.h"

#include "WaitUntil.h"

#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace pmtest;
using tallmark::test::waitUntil;

namespace {

// Checks how the updators bring item models in line with the database by appending, updating and
// removing rows by key. The fixture gives each test a new database file with two students and four
// surfaces, and an empty surface model. A test changes records through the dao, asks for a full
// reload or a reload of given keys, and compares the model. A reload by keys is applied later on
// the model's thread, so those tests turn the event loop, mostly through waitUntil, before they
// look at the result.
class ModelUpdatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dao = QSharedPointer<pm::ExamDao>::create();
        ASSERT_TRUE(dao->open(dir.filePath("exam.db")));
        PM_DB_HELPER(h, dao);
        const QSqlDatabase db = h.database();
        auto students = studentColumns({"S1", "S2"});
        ASSERT_TRUE(dao->insertStudent(db, students));
        // Each entry gives the surface id, the batch, the number shown in model column 1, the
        // student's key and the status. Surface 4 names a student that isn't stored, which gives
        // the tests a record whose student columns are null.
        auto surfaces = surfaceColumns({{1, 1, 11, "S1", 0x1}, {2, 1, 12, "S2", 0x4}, {3, 1, 13, "", 0x20},
                                        {4, 2, 14, "GONE", 0x1}});
        ASSERT_TRUE(dao->insertStudentSurface(db, surfaces));
        surfaceModel = QSharedPointer<QStandardItemModel>::create(0, 16);
    }

    // Holds the database only for this one statement, so that a refresh asked afterwards can read
    // it.
    void exec(const QString &sql)
    {
        PM_DB_HELPER(h, dao);
        execOrFail(h.database(), sql);
    }

    // Returns the column's numbers in row order as the model stands at this moment, so one
    // comparison checks both which rows exist and how they are ordered.
    QList<int> keys(QStandardItemModel *model, int column = 0)
    {
        QList<int> out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, column).data(Qt::EditRole).toInt();
        return out;
    }

    // A row that doesn't exist gives an invalid variant, which toInt reads as 0. Tests can
    // therefore poll a cell with waitUntil before its row is there.
    QVariant cell(int row, int column) { return surfaceModel->index(row, column).data(Qt::EditRole); }

    // Asks the refresh of ids from a thread whose refreshes are read off the
    // model's thread, as a batch run's are.
    void refreshFromABatchThread(const QList<QVariant> &ids)
    {
        QThread *caller = QThread::create([&] {
            // Set on the asking thread itself and before the refresh is asked; the test's own
            // thread doesn't set it.
            pm::ModelUpdator::setReadsOffModelThread(true);
            pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, ids);
        });
        caller->start();
        // The thread ends once the refresh is asked, not once it is applied, so callers still have
        // to wait for the model. This wait turns no event loop, and some callers hold the database
        // meanwhile. A request that itself waited for either would run into the 5 seconds and fail
        // here.
        ASSERT_TRUE(caller->wait(5000));
        delete caller;
    }

    // Adds surfaces with the ids from and to included, all in batch 3, with student S1 and status
    // 1.
    void addSurfaces(int from, int to)
    {
        std::vector<SurfaceRow> rows;
        for (int id = from; id <= to; ++id)
            rows.push_back({id, 3, id, "S1", 0x1});
        PM_DB_HELPER(h, dao);
        auto cols = surfaceColumns(rows);
        ASSERT_TRUE(dao->insertStudentSurface(h.database(), cols));
    }

    QTemporaryDir dir;
    QSharedPointer<pm::ExamDao> dao;
    QSharedPointer<QStandardItemModel> surfaceModel;
};

} // namespace

TEST_F(ModelUpdatorTest, FirstFullReloadAppendsEveryRecordInQueryOrder)
{
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    ASSERT_EQ(keys(surfaceModel.data()), (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(surfaceModel->columnCount(), 16);
    EXPECT_EQ(cell(0, 1).toInt(), 11);
    // Column 5 is the student key kept in the surface. Column 6 belongs to the joined student and
    // is null when there is none.
    EXPECT_EQ(cell(0, 5).toString(), "S1");
    EXPECT_EQ(cell(0, 6).toString(), "S1");
    EXPECT_EQ(cell(0, 9).toString(), "姓名S1");
    EXPECT_EQ(cell(1, 13).toInt(), 0x4);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(cell(0, 14).toString()).hasMatch())
        << cell(0, 14).toString().toStdString();
    // No student behind the surface: the student columns hold nulls.
    for (int column : {6, 9, 10, 11, 12})
        EXPECT_TRUE(cell(3, column).isNull()) << column;
    // The unnamed last column gets an empty item.
    ASSERT_NE(surfaceModel->item(0, 15), nullptr);
    EXPECT_FALSE(surfaceModel->item(0, 15)->data(Qt::EditRole).isValid());
}

// A full reload only updates and appends. The row of a deleted record stays until its key is given
// to reloadRecords.
TEST_F(ModelUpdatorTest, FullReloadUpdatesKnownRowsAppendsNewOnesAndKeepsDeletedOnes)
{
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    // Row 2 is surface 3, which is deleted below, so the mark also shows that the row left behind
    // wasn't rebuilt.
    surfaceModel->setData(surfaceModel->index(2, 15), "mine");
    exec("update student_surface set surface_status=8 where surface_id=2");
    exec("delete from student_surface where surface_id=3");
    addSurfaces(5, 5);
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    EXPECT_EQ(keys(surfaceModel.data()), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(cell(1, 13).toInt(), 8);
    EXPECT_EQ(cell(2, 15).toString(), "mine") << "unnamed column never written";
}

TEST_F(ModelUpdatorTest, BatchModelTakesItsColumnsFromTheFirstRow)
{
    {
        PM_DB_HELPER(h, dao);
        ASSERT_TRUE(dao->insertBatch(h.database(), 1, 3, 1, 1, "w1"));
        ASSERT_TRUE(dao->insertBatch(h.database(), 2, 0, 0, 0, "w2"));
    }
    // Made without columns, unlike the surface model of the fixture, so the 7 columns counted
    // below come from the reload.
    auto model = QSharedPointer<QStandardItemModel>::create();
    pm::BatchModelUpdator::reloadAll(model, dao);
    EXPECT_EQ(model->columnCount(), 7);
    EXPECT_EQ(keys(model.data()), (QList<int>{1, 2}));
    EXPECT_EQ(model->index(0, 1).data().toInt(), 3);
    // Column 6 is the batch status, which is 1 for a batch just inserted.
    EXPECT_EQ(model->index(0, 6).data().toInt(), 1);
    EXPECT_EQ(model->index(0, 4).data().toString(), model->index(0, 5).data().toString());
}

TEST_F(ModelUpdatorTest, RecordReloadChangesTheModelOnlyOnItsThread)
{
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    exec("update student_surface set surface_status=64 where surface_id=1");
    exec("delete from student_surface where surface_id in (2,4)");
    addSurfaces(7, 8);

    QThread *const modelThread = surfaceModel->thread();
    QList<QThread *> signalThreads;
    QList<int> removedRows;
    // These connections have no context object, so the lambda runs directly on the thread that
    // emits the signal. The current thread is therefore the one that changed the model.
    auto record = [&] { signalThreads << QThread::currentThread(); };
    QObject::connect(surfaceModel.data(), &QAbstractItemModel::dataChanged, record);
    QObject::connect(surfaceModel.data(), &QAbstractItemModel::rowsInserted, record);
    QObject::connect(surfaceModel.data(), &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex &, int first, int) {
                         record();
                         removedRows << first;
                     });

    QThread *caller = QThread::create([&] {
        // The keys cover each case at once: 1 is updated, 2 and 4 are removed, 7 and 8 are
        // appended, 4 is given twice, and 99 is in neither the database nor the model. 8 is asked
        // before 7 but ends up after it, so the order of the request doesn't decide the order of
        // the rows.
        pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, {8, 4, 1, 2, 7, 4, 99});
    });
    caller->start();
    // Waiting here blocks the model's thread without delivering events, so queued work can't have
    // run when the model is checked next.
    ASSERT_TRUE(caller->wait(5000));
    delete caller;
    // Nothing has changed yet: the work waits for the model's thread.
    EXPECT_EQ(keys(surfaceModel.data()), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(signalThreads.isEmpty());

    ASSERT_TRUE(waitUntil([&] { return keys(surfaceModel.data()) == QList<int>{1, 3, 7, 8}; }, 5000))
        << keys(surfaceModel.data()).size();
    EXPECT_EQ(cell(0, 13).toInt(), 64);
    // Surface 4 is in row 3 and surface 2 in row 1. Going from last to first keeps the remaining
    // row numbers right: with row 1 removed first, surface 4 would have moved to row 2.
    EXPECT_EQ(removedRows, (QList<int>{3, 1})) << "removed from the last to the first";
    ASSERT_FALSE(signalThreads.isEmpty());
    for (QThread *t : signalThreads)
        EXPECT_EQ(t, modelThread);
}

TEST_F(ModelUpdatorTest, KeysAreQueriedOnceEachInChunksOfAHundredInOneTransaction)
{
    addSurfaces(100, 349); // 250 further surfaces
    QList<QVariant> ids;
    for (int id = 100; id <= 349; ++id)
        ids << id;
    ids << 100 << 101; // repeated keys are queried once
    QSqlDatabase db = dao->database();
    StatementTrace trace(db);
    pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, ids);
    // The model was empty, and only the records asked for are added, so surfaces 1 to 4 stay out
    // and the count is 250 rather than 254.
    ASSERT_TRUE(waitUntil([&] { return surfaceModel->rowCount() == 250; }, 5000));
    // 252 keys are asked, 250 of them different, which makes chunks of 100, 100 and 50. If the
    // repeated keys got through, the last chunk would have 52.
    EXPECT_EQ(trace.placeholderCounts("select * from student_surface ss left join student s"),
              (std::vector<int>{100, 100, 50}));
    QStringList statements = trace.statements();
    // BEGIN, three selects and COMMIT are the least that can be there.
    ASSERT_GE(statements.size(), 5);
    EXPECT_TRUE(statements.first().startsWith("BEGIN")) << statements.first().toStdString();
    EXPECT_TRUE(statements.last().startsWith("COMMIT")) << statements.last().toStdString();
    EXPECT_EQ(keys(surfaceModel.data()).first(), 100);
    EXPECT_EQ(keys(surfaceModel.data()).last(), 349);

    trace.clear();
    pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, {});
    // Delivers whatever the empty request might have queued, so that the checks below don't pass
    // merely because the work hasn't run yet.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(surfaceModel->rowCount(), 250);
    EXPECT_TRUE(trace.placeholderCounts("select").empty());
}

TEST_F(ModelUpdatorTest, RowsOfAChunkThatFailedToReadAreKept)
{
    addSurfaces(100, 249);
    QList<QVariant> ids;
    for (int id = 100; id <= 249; ++id)
        ids << id;
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    ASSERT_EQ(surfaceModel->rowCount(), 154);
    exec("delete from student_surface where surface_id in (100, 220)");

    // A statement with 100 placeholders now fails; one with 50 still runs.
    QSqlDatabase db = dao->database();
    // The driver returns a variant that holds the sqlite3 pointer, and data() points at that
    // pointer, hence the extra dereference. The handle is valid only while the connection stays
    // open.
    sqlite3 *handle = *static_cast<sqlite3 *const *>(db.driver()->handle().data());
    const int oldLimit = sqlite3_limit(handle, SQLITE_LIMIT_VARIABLE_NUMBER, 60);
    pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, ids);
    // The 150 keys are read as 100 to 199 and 200 to 249. Only the second chunk fits the limit of
    // 60, so surface 220 is removed and surface 100 is not: 154 rows become 153. Treating a failed
    // read as an empty answer would remove the whole first hundred.
    ASSERT_TRUE(waitUntil([&] { return surfaceModel->rowCount() == 153; }, 5000));
    // Restored only after the wait, because the reads may run as late as that; putting the old
    // limit back earlier could let the first chunk succeed.
    sqlite3_limit(handle, SQLITE_LIMIT_VARIABLE_NUMBER, oldLimit);
    EXPECT_TRUE(keys(surfaceModel.data()).contains(100)) << "its chunk failed: the row stays";
    EXPECT_FALSE(keys(surfaceModel.data()).contains(220)) << "its record is really gone";
}

TEST_F(ModelUpdatorTest, OnlyTheLaterOfTwoRowsWithOneKeyIsUpdatedOrRemoved)
{
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    QList<QStandardItem *> copy;
    // Cloning needs an item in each of the 16 columns, which holds because the reload puts an
    // empty item even into the unnamed column 15.
    for (int c = 0; c < 16; ++c)
        copy << surfaceModel->item(1, c)->clone();
    surfaceModel->appendRow(copy); // rows 1 and 4 both hold key 2
    exec("update student_surface set surface_status=512 where surface_id=2");
    pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, {2});
    ASSERT_TRUE(waitUntil([&] { return cell(4, 13).toInt() == 512; }, 5000));
    // The earlier row keeps 4, the status surface 2 was stored with. Only row 4, the later one
    // with this key, took the new value.
    EXPECT_EQ(cell(1, 13).toInt(), 4);
    exec("delete from student_surface where surface_id=2");
    pm::SurfaceModelUpdator::reloadRecords(surfaceModel, dao, {2});
    ASSERT_TRUE(waitUntil([&] { return surfaceModel->rowCount() == 4; }, 5000));
    // The copy in row 4 is gone, while row 1 still shows key 2 although its record no longer
    // exists.
    EXPECT_EQ(keys(surfaceModel.data()), (QList<int>{1, 2, 3, 4}));
}

TEST_F(ModelUpdatorTest, StudentModelIsKeyedByNorvelId)
{
    auto model = QSharedPointer<QStandardItemModel>::create(0, 24);
    pm::StudentModelUpdator::reloadAll(model, dao);
    ASSERT_EQ(model->rowCount(), 2);
    // The key is text in column 15 here, not a number in column 0 as for surfaces.
    EXPECT_EQ(model->index(1, 15).data().toString(), "nvS2");
    EXPECT_EQ(model->index(1, 18).data().toInt(), 2) << "examRoomArrangement";
    EXPECT_EQ(model->index(1, 21).data().toString(), "seat2");
    exec("update student set uploadStatus=1, uploadNorvelID='t' where norvelID='nvS2'");
    exec("delete from student where norvelID='nvS1'");
    // One key has a changed record and the other a deleted one, so the row of nvS2 moves up from
    // index 1 to 0 before its upload columns 22 and 23 are checked.
    pm::StudentModelUpdator::reloadRecords(model, dao, {"nvS2", "nvS1"});
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 1; }, 5000));
    EXPECT_EQ(model->index(0, 22).data().toInt(), 1);
    EXPECT_EQ(model->index(0, 23).data().toString(), "t");
}

TEST_F(ModelUpdatorTest, UploadModelTakesTheTaskColumnsFirst)
{
    auto wdao = QSharedPointer<pm::EngineDao>::create();
    ASSERT_TRUE(wdao->open(dir.filePath("all.db")));
    {
        PM_DB_HELPER(h, wdao);
        ASSERT_TRUE(wdao->insertScanExam(h.database(), "E_C", "E", "考试", "C", "语文", "E/C"));
        // The exam's own count is set to 99 while the tasks carry 5 and 3, so a total taken from
        // the wrong table would show.
        ASSERT_TRUE(wdao->updateScanExamCountById(h.database(), 99, 0, 0, "E_C"));
        // One list per column, with two tasks in each. The fifth list is the status that appears
        // in model column 9: 0 for the first task and 4 for the second.
        QVector<QList<QVariant>> cols = {{"E_C_1", "E_C_2"}, {"E_C", "E_C"}, {1, 2}, {1, 2}, {0, 4}, {0, 3}, {5, 3}};
        ASSERT_TRUE(wdao->insertUploadTask(h.database(), cols));
    }
    auto model = QSharedPointer<QStandardItemModel>::create(0, 13);
    pm::UploadModelUpdator::reloadAll(model, wdao);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), "E_C_2");
    EXPECT_EQ(model->index(1, 3).data().toString(), "考试");
    EXPECT_EQ(model->index(1, 5).data().toString(), "语文");
    EXPECT_EQ(model->index(1, 9).data().toInt(), 4);
    EXPECT_EQ(model->index(1, 11).data().toInt(), 3) << "the task's total, not the exam's";
    {
        PM_DB_HELPER(h, wdao);
        ASSERT_TRUE(wdao->updateUploadTaskStatus(h.database(), 1, "E_C_1"));
        ASSERT_TRUE(wdao->deleteUploadTask(h.database(), {"E_C_2"}));
    }
    // Both keys are asked: the first task's status goes from 0 to 1, and the second task's row has
    // to go because its record was deleted.
    pm::UploadModelUpdator::reloadRecords(model, wdao, {"E_C_1", "E_C_2"});
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 1; }, 5000));
    EXPECT_EQ(model->index(0, 9).data().toInt(), 1);
}

TEST_F(ModelUpdatorTest, ReloadOfADestroyedModelDoesNothing)
{
    auto model = QSharedPointer<QStandardItemModel>::create(0, 16);
    pm::SurfaceModelUpdator::reloadRecords(model, dao, {1});
    // Drops the last reference held here before events are delivered, so a refresh still queued
    // for the model must find it gone and leave it alone.
    model.reset();
    QCoreApplication::sendPostedEvents();
    // Outside a running event loop the plain call above leaves deferred deletions undelivered, so
    // they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The pointer is null by now, and a full reload has to accept that too. The test passes by
    // getting to its end.
    pm::SurfaceModelUpdator::reloadAll(model, dao);
    SUCCEED();
}

TEST_F(ModelUpdatorTest, ARefreshAskedByABatchRunsThreadIsReadOffTheModelsThread)
{
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    ASSERT_EQ(cell(1, 13).toInt(), 4);
    {
        // A write holds the database (here on the model's own thread, which
        // would never get it back if the refresh waited for it here).
        PM_DB_HELPER(h, dao);
        execOrFail(h.database(), "update student_surface set surface_status=512 where surface_id=2");
        // Asked while h still holds the database, so the asking thread must be able to hand over
        // the request and end without reading.
        refreshFromABatchThread({2});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(cell(1, 13).toInt(), 4) << "the read waits for the database, not the model's thread";
    }
    // The scope above has ended and released the database, so the read can finish and its row can
    // reach the model.
    ASSERT_TRUE(waitUntil([&] { return cell(1, 13).toInt() == 512; }, 5000));
}

TEST_F(ModelUpdatorTest, WhoWaitsForTheReadsInFlightSeesTheirRowsWhenCalled)
{
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    QObject context;
    int calledAt = -1;
    // The callback stores the status of surface 2 as the model shows it when called, so the value
    // tells both that it ran and which data it saw. The stored status is 4.
    pm::ModelUpdator::whenOffThreadReadsApplied(&context, [&] { calledAt = cell(1, 13).toInt(); });
    EXPECT_EQ(calledAt, 4) << "nothing in flight: called at once";

    calledAt = -1;
    {
        PM_DB_HELPER(h, dao);
        execOrFail(h.database(), "update student_surface set surface_status=512 where surface_id=2");
        refreshFromABatchThread({2});
        // Registered while h blocks the read, so the read is surely still in flight and the
        // callback can't be called at once.
        pm::ModelUpdator::whenOffThreadReadsApplied(&context, [&] { calledAt = cell(1, 13).toInt(); });
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(calledAt, -1) << "the read still waits for the database";
    }
    ASSERT_TRUE(waitUntil([&] { return calledAt != -1; }, 5000));
    // Reading 512 rather than 4 shows that the row was applied before the waiter was called.
    EXPECT_EQ(calledAt, 512);

    // A waiter that is gone by then is not called.
    bool called = false;
    {
        PM_DB_HELPER(h, dao);
        execOrFail(h.database(), "update student_surface set surface_status=1024 where surface_id=2");
        refreshFromABatchThread({2});
        QCoreApplication::sendPostedEvents();
        auto *gone = new QObject;
        pm::ModelUpdator::whenOffThreadReadsApplied(gone, [&] { called = true; });
        // The context dies while the read is still held up by h, so the callback has a pending
        // registration but no living context when the rows arrive.
        delete gone;
    }
    ASSERT_TRUE(waitUntil([&] { return cell(1, 13).toInt() == 1024; }, 5000));
    // Gives a waiter that was wrongly kept the chance to run before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// A refresh of a whole batch's rows read off the model's thread is applied a
// slice at a time, the event loop turning between the slices, so that the
// GUI thread is never held by hundreds of rows at once; every row ends as
// read, a row whose record is gone is removed, and who waits for the reads
// is called after the last slice.
TEST_F(ModelUpdatorTest, ARefreshOfManyRowsReadOffTheModelsThreadIsAppliedASliceAtATime)
{
    // Adds 200 surfaces to the fixture's four, hence the 204 rows below.
    addSurfaces(5, 204);
    pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    ASSERT_EQ(surfaceModel->rowCount(), 204);
    exec("update student_surface set surface_status=512 where surface_id>=5");
    exec("delete from student_surface where surface_id=3");
    // 201 keys in all: surface 3, whose record is gone, and the 200 surfaces with a changed
    // status.
    QList<QVariant> ids{3};
    for (int id = 5; id <= 204; ++id)
        ids << id;
    int turns = 0;
    QTimer turning;
    QObject::connect(&turning, &QTimer::timeout, [&] { ++turns; });
    // A timer with interval 0 fires whenever the event loop comes round, so turns serves as a
    // clock that counts turns rather than time.
    turning.start(0);
    int firstChangeAt = -1;
    QObject::connect(surfaceModel.data(), &QAbstractItemModel::dataChanged, [&] {
        if (firstChangeAt < 0)
            firstChangeAt = turns;
    });
    QObject context;
    int appliedAt = -1;
    refreshFromABatchThread(ids);
    // No events have been delivered since the refresh was asked, so no slice has been applied
    // before this registration.
    pm::ModelUpdator::whenOffThreadReadsApplied(&context, [&] { appliedAt = turns; });
    ASSERT_TRUE(waitUntil([&] { return appliedAt >= 0; }, 5000));
    turning.stop();
    ASSERT_GE(firstChangeAt, 0);
    // Applied in one go, the first change and the callback would fall into the same turn or nearly
    // so. A distance of 3 or more needs several slices.
    EXPECT_GE(appliedAt - firstChangeAt, 3) << "201 keys are applied in slices with turns of the event loop between";
    EXPECT_EQ(surfaceModel->rowCount(), 203);
    EXPECT_FALSE(keys(surfaceModel.data()).contains(3));
    int changed = 0;
    // Adds 1 for each row with status 512. Surfaces 1, 2 and 4 weren't updated, so exactly 200 are
    // expected.
    for (int r = 0; r < surfaceModel->rowCount(); ++r)
        changed += surfaceModel->index(r, 13).data(Qt::EditRole).toInt() == 512;
    EXPECT_EQ(changed, 200);
}
