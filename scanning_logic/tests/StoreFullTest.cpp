// The record of the databases whose disk is full: which one it names, and
// when the disk counts as filled again (the user is told once each time).
#include "LogCapture.h"
#include "SmallDisk.h"

#include "db/StoreFull.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tallmark::test::SmallDisk;

namespace {

const QString kError = QStringLiteral("database or disk is full");

// Two databases fill, and the one that filled first takes a write again
// (a write that fitted, say) while the other is still full: the record names
// the one still full, with its error; once both write, none.
TEST(StoreFullTest, TheDatabaseNamedIsOneStillFullWithItsError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString workspace = dir.filePath(QStringLiteral("all.db"));
    const QString exam = dir.filePath(QStringLiteral("exam.db"));
    pm::StoreFull *store = pm::StoreFull::instance();
    ASSERT_FALSE(store->isFull());
    tallmark::test::LogCapture log;
    QSignalSpy told(store, &pm::StoreFull::full);
    QSignalSpy room(store, &pm::StoreFull::writable);

    store->noteFull(workspace, QStringLiteral("first error"));
    store->noteFull(exam, QStringLiteral("second error"));
    EXPECT_EQ(store->firstFull().database, workspace);
    EXPECT_EQ(store->firstFull().error, QStringLiteral("first error"));

    store->noteWritten(workspace);
    EXPECT_TRUE(store->isFull());
    EXPECT_EQ(store->firstFull().database, exam);
    EXPECT_EQ(store->firstFull().error, QStringLiteral("second error"));
    EXPECT_EQ(room.count(), 0);

    store->noteWritten(exam);
    EXPECT_FALSE(store->isFull());
    EXPECT_TRUE(store->firstFull().database.isEmpty());
    EXPECT_TRUE(store->firstFull().error.isEmpty());
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(room.count(), 1);
}

// A write that fits on a full disk (SQLite reuses the room its log file
// holds) ends no fill: the next failed write is the same fill, not told
// again. Once the disk has room and a database writes, a failure is a new
// fill, told again.
TEST(StoreFullTest, AFullDiskIsToldOnceUntilItHadRoom)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path(), QStringLiteral("8m"));
    if (!disk.ok())
        GTEST_SKIP() << "no small disk can be mounted here (" << disk.why().toStdString() << ")";
    const QString database = QDir(dir.path()).filePath(QStringLiteral("all.db"));
    pm::StoreFull *store = pm::StoreFull::instance();
    ASSERT_FALSE(store->isWatching());
    tallmark::test::LogCapture log;
    QSignalSpy told(store, &pm::StoreFull::full);
    QSignalSpy room(store, &pm::StoreFull::writable);
    ASSERT_TRUE(disk.fill());

    store->noteFull(database, kError);
    EXPECT_EQ(told.count(), 1);
    // A write fits, then the next fails: still the same fill.
    for (int i = 0; i < 3; ++i) {
        store->noteWritten(database);
        EXPECT_FALSE(store->isFull());
        store->noteFull(database, kError);
        EXPECT_TRUE(store->isFull());
    }
    EXPECT_EQ(told.count(), 1) << "told once while the disk had no room";
    EXPECT_EQ(room.count(), 3);
    EXPECT_EQ(store->firstFull().database, database);

    // The disk has room: the first write ends the fill.
    disk.freeFill();
    store->noteWritten(database);
    EXPECT_FALSE(store->isWatching());
    ASSERT_TRUE(disk.fill());
    store->noteFull(database, kError);
    EXPECT_EQ(told.count(), 2) << "a new fill is told";
    disk.freeFill();
    store->noteWritten(database);
    EXPECT_FALSE(store->isFull());
    EXPECT_FALSE(store->isWatching());
}

} // namespace
