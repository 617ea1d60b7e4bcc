// What the road says of a full disk, whichever thread meets it and
// whenever: the notice is said once, before the road stops for it, and the
// database it names is named with its own error.
#include "LogCapture.h"

#include "db/StoreFull.h"
#include "road/HeadlessRoad.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using pm::StoreFull;
using pm::road::HeadlessRoad;

// The record of full databases left as the test found it: none full, and
// the disk seen with room.
class RoadFullNotice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(StoreFull::instance()->isFull());
        first = dir.filePath(QStringLiteral("all.db"));
        second = dir.filePath(QStringLiteral("exam.db"));
    }
    void TearDown() override
    {
        StoreFull::instance()->noteWritten(first);
        StoreFull::instance()->noteWritten(second);
        QCoreApplication::processEvents();
    }
    tallmark::test::LogCapture log;
    QTemporaryDir dir;
    QString first, second;
};

// A database fills on another thread just before the road looks for the
// end of its uploads: the notice queued from that thread has not come yet
// when the road finds the disk full and stops waiting. It is said there,
// before the road's stop line, and once: the queued notice that comes later
// says nothing more.
TEST_F(RoadFullNotice, ADiskThatFillsOnAnotherThreadIsToldBeforeTheRoadStopsForIt)
{
    QStringList said;
    HeadlessRoad road([&said](const QString &line) { said << line; });
    std::thread writer([this] { StoreFull::instance()->noteFull(second, QStringLiteral("database or disk is full")); });
    writer.join();
    // No exam waits for uploads: the road stops at once for the full disk.
    road.waitForUploads({}, 60000);
    const QString notice = QStringLiteral("  %1 cannot be written: its disk has no room (database or disk is full); "
                                          "nothing more is stored until it has")
                               .arg(second);
    EXPECT_EQ(said.count(notice), 1) << said.join(QLatin1Char('\n')).toStdString();
    // The queued notice arrives: nothing is said twice.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(said.count(notice), 1);
    road.tellFull();
    EXPECT_EQ(said.count(notice), 1) << "told once a run";
}

// Databases fill and take writes again on another thread all the time: the
// text the road's stop line gives always names a database with its own
// error, never one database with another's error or no error at all.
TEST_F(RoadFullNotice, TheDatabaseNamedFullIsNamedWithItsOwnError)
{
    StoreFull *store = StoreFull::instance();
    std::atomic_bool stop{false};
    std::atomic_int rounds{0};
    std::thread writer([&] {
        while (!stop.load()) {
            store->noteFull(first, QStringLiteral("error of the first"));
            store->noteWritten(first);
            store->noteFull(second, QStringLiteral("error of the second"));
            store->noteWritten(second);
            ++rounds;
        }
    });
    const QString firstFull =
        QStringLiteral("%1 cannot be written: its disk has no room (error of the first)").arg(first);
    const QString secondFull =
        QStringLiteral("%1 cannot be written: its disk has no room (error of the second)").arg(second);
    // Read for as many rounds of the writer as it takes, however the
    // threads are given the processors (one core among them).
    constexpr int kRounds = 3000;
    int wrong = 0, full = 0;
    QString example;
    const QDeadlineTimer deadline(120000);
    while (rounds.load() < kRounds && !deadline.hasExpired()) {
        const QString text = HeadlessRoad::storeFull();
        if (text.isEmpty())
            continue;
        ++full;
        if (text != firstFull && text != secondFull) {
            ++wrong;
            example = text;
        }
    }
    stop = true;
    writer.join();
    EXPECT_GE(rounds.load(), kRounds);
    EXPECT_GT(full, 0) << "the writer filled a database while the text was read";
    EXPECT_EQ(wrong, 0) << example.toStdString();
    // The notices the fills queued are dropped here, not left to a later test.
    QCoreApplication::processEvents();
}

} // namespace
