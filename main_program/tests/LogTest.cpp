/*
 * Checks how log records are laid out and how the installed Qt message handler writes them to
 * files. The start time, the log folder and the login id are process-wide state that the handler
 * uses, so the file tests set the time and folder before installing it. Messages sent through
 * qDebug and qWarning then reach the handler, and the tests read the resulting files back from a
 * temporary folder. The previous handler is put back before the files are examined.
 */
#include "LogHandler.h"

#include "DQGlobalVariableMgr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(LogHandler, RecordFormat)
{
    const QDateTime when(QDate(2018, 6, 1), QTime(8, 30, 5));
    struct Case
    {
        QtMsgType type;
        const char *file;
        QString expected;
    };
    // An info record has no level word but keeps both spaces around its place, and a null file
    // name leaves nothing before the line number.
    const QList<Case> cases = {
        {QtDebugMsg, "a", QStringLiteral("[2018-06-01 08:30:05] Debug: a(7) x \r\n")},
        {QtWarningMsg, "a", QStringLiteral("[2018-06-01 08:30:05] Warning: a(7) x \r\n")},
        {QtCriticalMsg, "a", QStringLiteral("[2018-06-01 08:30:05] Critical: a(7) x \r\n")},
        {QtFatalMsg, "a", QStringLiteral("[2018-06-01 08:30:05] Fatal: a(7) x \r\n")},
        {QtInfoMsg, "a", QStringLiteral("[2018-06-01 08:30:05]  a(7) x \r\n")},
        {QtDebugMsg, nullptr, QStringLiteral("[2018-06-01 08:30:05] Debug: (7) x \r\n")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(korvanelog::formatRecord(c.type, c.file, 7, QStringLiteral("x"), when), c.expected);
}

// Records before the login and after it go to two files of the same start
// time; every record is followed by an empty line; secrets are masked.
TEST(LogHandler, FileNameFollowsTheLoginAndSecretsAreMasked)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDateTime start(QDate(2024, 3, 9), QTime(10, 11, 12));
    korvanelog::setStartTime(start);
    korvanelog::setLogFolder(folder.path());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QString());
    QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    qDebug("before login");
    // Changing the id between two messages switches the file: the first record stays in the plain
    // name, the next goes to the one ending in _demo01.
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("demo01"));
    qWarning("after login password=hunter2&sign=ABCDEF");
    qInstallMessageHandler(previous);
    // The id outlives this test, and the next one looks for a file name without an id.
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QString());

    QFile before(folder.path() + QStringLiteral("/korvanelog_20240309101112.log"));
    QFile after(folder.path() + QStringLiteral("/korvanelog_20240309101112_demo01.log"));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const QByteArray first = before.readAll();
    const QByteArray second = after.readAll();
    EXPECT_TRUE(first.contains("] Debug: ")) << first.constData();
    EXPECT_TRUE(first.endsWith("before login \r\n\r\n")) << first.constData();
    // One line end closes the record and the second is the empty line after it, so exactly one
    // record was written.
    EXPECT_EQ(first.count("\r\n"), 2);
    EXPECT_TRUE(second.contains("] Warning: ")) << second.constData();
    EXPECT_FALSE(second.contains("hunter2")) << second.constData();
    EXPECT_FALSE(second.contains("ABCDEF")) << second.constData();
}

TEST(LogHandler, RecordsOfManyThreadsNeverMix)
{
    QTemporaryDir folder;
    korvanelog::setStartTime(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0)));
    korvanelog::setLogFolder(folder.path());
    QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                qDebug("thread %d record %d %s", t, i, QByteArray(200, 'a' + char(t)).constData());
        });
    // All threads must finish before the handler is replaced and the file is read, or records
    // would be missing from the count.
    for (auto &th : threads)
        th.join();
    qInstallMessageHandler(previous);
    QFile log(folder.path() + QStringLiteral("/korvanelog_20240101000000.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Splitting at the line feed leaves the carriage return on each piece, so a whole record ends
    // in a space and a carriage return, and a separator line trims to nothing.
    const QList<QByteArray> lines = log.readAll().split('\n');
    int records = 0;
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        ++records;
        EXPECT_TRUE(line.startsWith("[2")) << line.left(60).constData();
        EXPECT_TRUE(line.endsWith(" \r")) << line.right(20).constData();
    }
    // 8 threads with 50 records each.
    EXPECT_EQ(records, 400);
}
