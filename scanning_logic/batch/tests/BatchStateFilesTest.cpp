// The files a batch folder keeps beside its images, on a disk that cannot
// take them whole: each stays as it was (never left empty or cut short),
// and a copy that fails says why.
#include "batch/BatchRun.h"
#include "batch/BatchWorker.h"
#include "batch/ImageIntake.h"

#include "WriteFailures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using tallmark::test::FileSizeLimit;

QByteArray stateFileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The record of a batch's run on a full disk: the run's earlier record
// stays readable as it was.
TEST(BatchStateFiles, TheRunRecordStaysAsItWasWhenTheDiskTakesNoMore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    pm::BatchRunRecord running;
    running.state = pm::BatchRunRecord::Running;
    running.feederType = 1;
    running.sourceFolder = QStringLiteral("/scans/import");
    running.numberedAbove = 12;
    ASSERT_TRUE(pm::writeBatchRun(dir.path(), running));
    const QByteArray before = stateFileBytes(QDir(dir.path()).filePath(QStringLiteral("run.json")));

    pm::BatchRunRecord ended = running;
    ended.state = pm::BatchRunRecord::Ended;
    bool written = true;
    {
        FileSizeLimit full(16);
        ASSERT_TRUE(full.ok());
        written = pm::writeBatchRun(dir.path(), ended);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(stateFileBytes(QDir(dir.path()).filePath(QStringLiteral("run.json"))), before);
    const pm::BatchRunRecord read = pm::readBatchRun(dir.path());
    EXPECT_EQ(read.state, pm::BatchRunRecord::Running);
    EXPECT_EQ(read.sourceFolder, running.sourceFolder);
    EXPECT_EQ(read.numberedAbove, 12);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("run.json")});
}

// The list of images kept for a re-run on a full disk: the images listed
// before stay listed, whole; the one that could not be added is not half
// in it.
TEST(BatchStateFiles, TheKeptImageListKeepsItsLinesWholeWhenTheDiskTakesNoMore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString list = QDir(dir.path()).filePath(QString::fromLatin1(pm::BatchWorker::kKeptList));
    QString why;
    ASSERT_TRUE(pm::BatchWorker::addKeptImage(dir.path(), 3, QStringLiteral("000005.jpg"), &why)) << why.toStdString();
    ASSERT_TRUE(pm::BatchWorker::addKeptImage(dir.path(), 4, QStringLiteral("000006.jpg"), &why)) << why.toStdString();
    const QByteArray before = stateFileBytes(list);
    ASSERT_EQ(before, QByteArray("3\t000005.jpg\n4\t000006.jpg\n"));

    bool added = true;
    {
        FileSizeLimit full(before.size() + 4);
        ASSERT_TRUE(full.ok());
        added = pm::BatchWorker::addKeptImage(dir.path(), 5, QStringLiteral("000007.jpg"), &why);
    }
    EXPECT_FALSE(added);
    EXPECT_EQ(why, QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_EQ(stateFileBytes(list), before);
    EXPECT_TRUE(pm::BatchWorker::addKeptImage(dir.path(), 5, QStringLiteral("000007.jpg"), &why)) << "once it has room";
    EXPECT_EQ(stateFileBytes(list), before + "5\t000007.jpg\n");
}

// An image copied into a batch folder whose disk is full: the copy is gone,
// and the reason is the disk's (what the run's error names), not "Unknown
// error".
TEST(BatchStateFiles, ACopyTheDiskCannotTakeIsGoneAndNamesTheDisksReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("0001.jpg"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(200 * 1024, 'j')), 200 * 1024);
    }
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString target = dir.filePath(QStringLiteral("000001.jpg"));
    QString why;
    bool copied = true;
    {
        FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.ok());
        copied = pm::copyOpenFile(in, target, &why);
    }
    EXPECT_FALSE(copied);
    EXPECT_EQ(why, QString::fromLocal8Bit(strerror(EFBIG)));
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
