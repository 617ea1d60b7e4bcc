#include "BatchTestSupport.h"
#include "DQLaunchContext.h"
#include "LogCapture.h"
#include "RawNames.h"
#include "WaitUntil.h"
#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "batch/ImageIntake.h"
#include "os/ImageFiles.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <QtEndian>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using pm::FolderFeeder;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

QByteArray imageBytes(int seed) { return btest::seededPng(seed); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A stand-in for the recognition run: reports as many finished images as the
// test says.
struct FakeParseService : pm::PraseService
{
    std::atomic_int processed{0};
    bool throws = false;
    int processedCount() override
    {
        if (throws)
            throw std::runtime_error("count unavailable");
        return processed;
    }
};

class FolderFeederTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(QStringLiteral("root"));
        work = dir.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(work));
        feeder.setRootDir(root);
        feeder.setWorkDir(work);
        QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder,
                         [this](int sheet, QString path) { fed.append({sheet, path}); });
        QObject::connect(&feeder, &FolderFeeder::stoped, &feeder, [this] { ++stops; });
        QObject::connect(&feeder, &FolderFeeder::noimage, &feeder, [this] { ++noimages; });
    }

    // Writes an image under root; returns its bytes.
    QByteArray put(const QString &relative)
    {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray bytes = imageBytes(++seed);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        sources.insert(relative, bytes);
        return bytes;
    }

    // Runs one feed to its end.
    void runToEnd(int deadlineMs = 10000)
    {
        const int before = stops;
        feeder.start();
        ASSERT_TRUE(waitUntil([&] { return stops > before; }, deadlineMs));
        EXPECT_FALSE(feeder.isRunning());
    }

    // The source (relative to root) whose bytes the copy holds.
    QString sourceOf(const QString &copy) const
    {
        const QByteArray bytes = readAll(copy);
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            if (it.value() == bytes)
                return it.key();
        }
        return QStringLiteral("?");
    }

    QStringList fedSources() const
    {
        QStringList out;
        for (const auto &f : fed)
            out.append(sourceOf(f.second));
        return out;
    }

    // The files of the work folder (hidden ones too) but the import's record.
    QStringList workFiles() const
    {
        QStringList files = QDir(work).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("import.jsonl"));
        return files;
    }

    QStringList fedNames() const
    {
        QStringList out;
        for (const auto &f : fed)
            out.append(QFileInfo(f.second).fileName());
        return out;
    }

    QTemporaryDir dir;
    QString root;
    QString work;
    FolderFeeder feeder;
    QList<QPair<int, QString>> fed;
    QMap<QString, QByteArray> sources;
    int stops = 0;
    int noimages = 0;
    int seed = 0;
};

TEST(FolderFeederNamesTest, CopyNames)
{
    const struct
    {
        const char *source;
        const char *copy;
    } table[] = {
        {"scan.JPG", "000012.JPG.norvel.png"},
        {"a.b.tif.png", "000012.png.norvel.png"},
        {"x.png.norvel.png", "000012.png.norvel.png"},
        {"y.tar.jpg.norvel.png", "000012.jpg.norvel.png"},
        {"z.norvel.png", "000012.png.norvel.png"},
        {"/some/dir.d/IMG_1.jpeg", "000012.jpeg.norvel.png"},
    };
    for (const auto &row : table)
        EXPECT_EQ(FolderFeeder::copyName(QString::fromUtf8(row.source), 12), QString::fromUtf8(row.copy)) << row.source;
    EXPECT_EQ(FolderFeeder::copyName(QStringLiteral("a.gif"), 1234567), QStringLiteral("1234567.gif.norvel.png"));
}

TEST_F(FolderFeederTest, IsTheFolderKindOfFeeder)
{
    pm::IFeeder *asFeeder = &feeder;
    EXPECT_EQ(asFeeder->type(), 1);
    EXPECT_EQ(qobject_cast<pm::IFeeder *>(static_cast<QObject *>(&feeder)), asFeeder);
    EXPECT_FALSE(feeder.isRunning());
    // A start requested through the meta-object system runs this feeder.
    put(QStringLiteral("a.jpg"));
    ASSERT_TRUE(QMetaObject::invokeMethod(asFeeder, "start", Qt::QueuedConnection));
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    EXPECT_EQ(fed.size(), 1);
}

TEST_F(FolderFeederTest, FeedsBreadthFirstInTheOrderOfTheNames)
{
    put(QStringLiteral("2.jpg"));
    put(QStringLiteral("10.jpg"));
    put(QStringLiteral("1.jpg"));
    put(QStringLiteral("A.JPG"));
    put(QStringLiteral("b.Png"));
    put(QStringLiteral(".hidden.jpg"));
    put(QStringLiteral("readme.txt"));
    put(QStringLiteral("s1/x.bmp"));
    put(QStringLiteral("s1/deep/y.jpeg"));
    put(QStringLiteral("s2/z.gif"));
    put(QStringLiteral(".hiddendir/h.jpg"));
    ASSERT_TRUE(QDir().mkpath(QDir(root).filePath(QStringLiteral("empty"))));

    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(noimages, 0);
    const QStringList order = fedSources();
    ASSERT_EQ(order.size(), 7) << order.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(order.mid(0, 5), (QStringList{QStringLiteral("1.jpg"), QStringLiteral("2.jpg"), QStringLiteral("10.jpg"),
                                            QStringLiteral("A.JPG"), QStringLiteral("b.Png")}));
    // One level down, then two.
    EXPECT_EQ(order.at(5), QStringLiteral("s1/x.bmp"));
    EXPECT_EQ(order.at(6), QStringLiteral("s1/deep/y.jpeg"));
    // A GIF is no format the decoders read: it is reported, not imported
    // (whatever its bytes); a text file is no image, and is named too, as
    // every file that is not imported is. Hidden files are passed over.
    QMap<QString, QString> why;
    for (const QList<QVariant> &r : qAsConst(rejected))
        why.insert(QFileInfo(r.at(0).toString()).fileName(), r.at(1).toString());
    EXPECT_EQ(why, (QMap<QString, QString>{{QStringLiteral("z.gif"), QStringLiteral("不支持的图像格式（.gif）")},
                                           {QStringLiteral("readme.txt"), QStringLiteral("不是图像文件")}}));

    EXPECT_EQ(fedNames().mid(0, 5),
              (QStringList{QStringLiteral("000001.jpg.norvel.png"), QStringLiteral("000002.jpg.norvel.png"),
                           QStringLiteral("000003.jpg.norvel.png"), QStringLiteral("000004.JPG.norvel.png"),
                           QStringLiteral("000005.Png.norvel.png")}));
    for (int i = 0; i < fed.size(); ++i) {
        EXPECT_EQ(fed[i].first, i + 1);
        EXPECT_EQ(QFileInfo(fed[i].second).absolutePath(), QFileInfo(work).absoluteFilePath());
    }
    EXPECT_EQ(fedNames().at(6), QStringLiteral("000007.jpeg.norvel.png"));

    // stoped comes once: a few more ticks bring nothing.
    EXPECT_FALSE(waitUntil([&] { return stops > 1 || fed.size() > 7; }, 3 * FolderFeeder::TickMs + 50));
}

// A folder is fed in the order its scanner wrote it, as a file manager
// shows the names: numbers by their value whether padded or not, a dotted
// date in every name, a page added later beside its stack, sub-folders
// numbered the same way. What a feed would take (listed for a resumed
// import) comes in the same order.
TEST_F(FolderFeederTest, NamesAreFedInTheScannersOrder)
{
    const auto numbered = [](const QString &pattern, int count, int width) {
        QStringList out;
        for (int i = 1; i <= count; ++i)
            out << pattern.arg(i, width, 10, QLatin1Char('0'));
        return out;
    };
    const struct
    {
        const char *what;
        QStringList inOrder; // relative to the root
    } cases[] = {
        {"unpadded numbers", {"scan1.jpg", "scan2.jpg", "scan9.jpg", "scan10.jpg", "scan10b.jpg", "scan11.jpg"}},
        {"a dotted date", numbered(QStringLiteral("2024.12.16 %1.jpg"), 12, 0)},
        {"a dotted date, padded", numbered(QStringLiteral("2024.12.16 %1.jpg"), 12, 4)},
        {"a second side scanned later", {"0001.jpg", "0002.jpg", "0003.jpg", "0003b.jpg", "0004.jpg", "0007.jpg"}},
        {"sub-folders", {"a.jpg", "part2/1.jpg", "part2/2.jpg", "part10/1.jpg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(root).removeRecursively();
        QDir(work).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(work));
        sources.clear();
        fed.clear();
        // Written last to first, and in no order either way a folder lists them.
        for (int i = c.inOrder.size() - 1; i >= 0; --i)
            put(c.inOrder.at(i));
        QStringList listed;
        for (const QString &path : FolderFeeder::imagesInFeedOrder(root))
            listed << QDir(root).relativeFilePath(path);
        EXPECT_EQ(listed, c.inOrder);
        runToEnd();
        EXPECT_EQ(fedSources(), c.inOrder);
    }
}

TEST_F(FolderFeederTest, ImagesOnlyInASubFolder)
{
    put(QStringLiteral("readme.txt"));
    put(QStringLiteral("sub/c.jpg"));
    put(QStringLiteral("sub/a.jpg"));
    put(QStringLiteral("sub/b.jpg"));
    runToEnd();
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("sub/a.jpg"), QStringLiteral("sub/b.jpg"),
                                         QStringLiteral("sub/c.jpg")}));
    EXPECT_EQ(fed.last().first, 3);
    EXPECT_EQ(noimages, 0);
}

TEST_F(FolderFeederTest, NoImagesReportsNoimageThenStops)
{
    put(QStringLiteral("readme.txt"));
    QStringList order;
    QObject::connect(&feeder, &FolderFeeder::noimage, &feeder, [&] { order.append(QStringLiteral("noimage")); });
    QObject::connect(&feeder, &FolderFeeder::stoped, &feeder, [&] { order.append(QStringLiteral("stoped")); });
    runToEnd();
    EXPECT_EQ(order, (QStringList{QStringLiteral("noimage"), QStringLiteral("stoped")}));
    EXPECT_TRUE(fed.isEmpty());

    // A root that does not exist ends the same way.
    feeder.setRootDir(dir.filePath(QStringLiteral("missing")));
    runToEnd();
    EXPECT_EQ(noimages, 2);
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(fed.isEmpty());
}

TEST_F(FolderFeederTest, HoldsBackWhileFiveCopiesWait)
{
    for (int i = 1; i <= 8; ++i)
        put(QStringLiteral("%1.jpg").arg(i));
    FakeParseService service;
    feeder.setParseService(&service);
    QSignalSpy ready(&feeder, &FolderFeeder::imgReady);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return fed.size() == FolderFeeder::MaxAhead; }));
    // Tick after tick nothing more is copied while recognition stands still.
    EXPECT_FALSE(ready.wait(4 * FolderFeeder::TickMs));
    EXPECT_EQ(fed.size(), 5);
    EXPECT_TRUE(feeder.isRunning());

    service.processed = 1;
    ASSERT_TRUE(waitUntil([&] { return fed.size() == 6; }));
    EXPECT_FALSE(ready.wait(3 * FolderFeeder::TickMs));
    EXPECT_EQ(fed.size(), 6);

    // A stop while held back ends the feed without noimage, and before it
    // went through the folder.
    feeder.stop();
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    EXPECT_EQ(noimages, 0);
    EXPECT_EQ(fed.size(), 6);
    EXPECT_FALSE(feeder.isRunning());
    EXPECT_FALSE(feeder.wentThroughAll());
    feeder.setParseService(nullptr);
    // A feed that takes every file did.
    runToEnd();
    EXPECT_TRUE(feeder.wentThroughAll());
}

TEST_F(FolderFeederTest, SecondRunContinuesNumberingAndOverwritesNothing)
{
    put(QStringLiteral("a.jpg"));
    put(QStringLiteral("b.jpg"));
    put(QStringLiteral("c.jpg"));
    runToEnd();
    ASSERT_EQ(fed.size(), 3);
    QMap<QString, QByteArray> firstRun;
    for (const auto &f : fed)
        firstRun.insert(f.second, readAll(f.second));

    fed.clear();
    runToEnd();
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(fedNames(), (QStringList{QStringLiteral("000004.jpg.norvel.png"), QStringLiteral("000005.jpg.norvel.png"),
                                       QStringLiteral("000006.jpg.norvel.png")}));
    // Sheets are counted per run.
    EXPECT_EQ(fed.first().first, 1);
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
    for (auto it = firstRun.cbegin(); it != firstRun.cend(); ++it)
        EXPECT_EQ(readAll(it.key()), it.value()) << it.key().toStdString();
}

TEST_F(FolderFeederTest, NumberingSkipsCopiesOfTheBatchWorker)
{
    // The batch folder already holds a worker copy named without the ending.
    QFile other(QDir(work).filePath(QStringLiteral("000009.JPG")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("x");
    other.close();
    put(QStringLiteral("a.jpg"));
    runToEnd();
    EXPECT_EQ(fedNames(), QStringList{QStringLiteral("000010.jpg.norvel.png")});
    EXPECT_EQ(readAll(other.fileName()), QByteArray("x"));
}

TEST_F(FolderFeederTest, EarlierCopiesCanBeImportedAgain)
{
    put(QStringLiteral("000001.png.norvel.png"));
    runToEnd();
    EXPECT_EQ(fedNames(), QStringList{QStringLiteral("000001.png.norvel.png")});
    EXPECT_EQ(fedSources(), QStringList{QStringLiteral("000001.png.norvel.png")});
}

TEST_F(FolderFeederTest, LinkToAnAncestorEndsAndIsReported)
{
    put(QStringLiteral("r.jpg"));
    put(QStringLiteral("a/inner.jpg"));
    ASSERT_TRUE(QFile::link(root, QDir(root).filePath(QStringLiteral("a/loop"))));
    ASSERT_TRUE(QFile::link(QDir(root).filePath(QStringLiteral("a")), QDir(root).filePath(QStringLiteral("a/self"))));
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("r.jpg"), QStringLiteral("a/inner.jpg")}));
    EXPECT_EQ(stops, 1);
    QStringList links;
    for (const QList<QVariant> &r : rejected) {
        links << QFileInfo(r.at(0).toString()).fileName();
        EXPECT_EQ(r.at(1).toString(), QStringLiteral("文件夹链接指向它的上级文件夹，不再进入"));
    }
    links.sort();
    EXPECT_EQ(links, (QStringList{QStringLiteral("loop"), QStringLiteral("self")}));
}

TEST_F(FolderFeederTest, BatchFolderInsideTheTreeIsNotImported)
{
    work = QDir(root).filePath(QStringLiteral("batch"));
    ASSERT_TRUE(QDir().mkpath(work));
    feeder.setWorkDir(work);
    put(QStringLiteral("a.jpg"));
    put(QStringLiteral("b.jpg"));
    runToEnd();
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_EQ(workFiles().size(), 2);
}

TEST_F(FolderFeederTest, BadFilesAreReportedAndTheRunGoesOn)
{
    LogCapture log;
    put(QStringLiteral("1.jpg"));
    QFile empty(QDir(root).filePath(QStringLiteral("2.jpg")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    put(QStringLiteral("3.jpg"));
    const QString locked = QDir(root).filePath(QStringLiteral("3.jpg"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    put(QStringLiteral("4.jpg"));

    // A process with the right to read anything (tests often run as root)
    // still reads a file without permissions; then it is imported.
    QFile probe(locked);
    const bool lockedReadable = probe.open(QIODevice::ReadOnly);
    probe.close();

    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_GE(rejected.size(), 1);
    EXPECT_TRUE(rejected.at(0).at(0).toString().endsWith(QStringLiteral("/2.jpg")));
    EXPECT_EQ(rejected.at(0).at(1).toString(), QStringLiteral("空文件"));
    EXPECT_EQ(rejected.size(), lockedReadable ? 1 : 2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(noimages, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("2.jpg is not imported: 空文件")))
        << log.texts().join(QLatin1Char('\n')).toStdString();
    if (lockedReadable) {
        EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("1.jpg"), QStringLiteral("3.jpg"), QStringLiteral("4.jpg")}));
        EXPECT_TRUE(feeder.wentThroughAll());
    } else {
        // A file it may not read ends the feed there, as one that went away.
        EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("1.jpg")}));
        EXPECT_TRUE(log.contains(QStringLiteral("cannot read %1").arg(locked)));
        EXPECT_FALSE(feeder.wentThroughAll());
    }
    // Copies are numbered without gaps.
    for (int i = 0; i < fed.size(); ++i) {
        EXPECT_EQ(fed[i].first, i + 1);
        EXPECT_TRUE(fedNames().at(i).startsWith(QStringLiteral("%1.").arg(i + 1, 6, 10, QLatin1Char('0'))));
    }
}

// A file or folder the feed listed that is gone when its turn comes (moved
// away, renamed, the whole folder moved) cannot be opened, whoever runs the
// test: the feed ends there, naming it, and has not gone through its tree;
// nothing after it is taken, so an import taken up again later goes on in
// the folder's order. The tree as a whole gone before it was listed is a
// feed without images.
TEST_F(FolderFeederTest, WhatIsGoneWhenItsTurnComesEndsTheFeedThere)
{
    struct Case
    {
        const char *name;
        QStringList files;
        QString gone;      // removed once four images were fed ("" none)
        QStringList taken; // what the feed takes
        bool whole;        // gone through its tree
        int failures;      // told with sourceFailed
        int noimage;
    };
    const QString rootGone = QStringLiteral("<root>");
    const QList<Case> cases = {
        {"a file", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg", "7.jpg"}, "6.jpg",
         {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}, false, 1, 0},
        {"a folder below", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "sub/a.jpg", "sub/b.jpg", "z/c.jpg"}, "sub",
         {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}, false, 1, 0},
        {"the whole tree, listed", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"}, rootGone,
         {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}, false, 1, 0},
        {"nothing", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"}, "",
         {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"}, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        QDir(work).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(work));
        sources.clear();
        fed.clear();
        stops = 0;
        noimages = 0;
        for (const QString &file : c.files)
            put(file);
        LogCapture log;
        FakeParseService service;
        feeder.setParseService(&service);
        QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feeder.start();
        // Held back after four images (the fifth is the one being copied
        // when the parse service reports none done).
        ASSERT_TRUE(waitUntil([&] { return fed.size() == 5; }));
        const QString gonePath = c.gone == rootGone ? root : QDir(root).filePath(c.gone);
        if (!c.gone.isEmpty()) {
            // Moved away, as a user does: the images stay, elsewhere.
            ASSERT_TRUE(QDir().rename(gonePath, dir.filePath(QStringLiteral("moved"))));
        }
        service.processed = 100;
        ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
        feeder.setParseService(nullptr);
        if (!c.gone.isEmpty())
            QDir().rename(dir.filePath(QStringLiteral("moved")), gonePath);
        EXPECT_EQ(fedSources(), c.taken);
        EXPECT_EQ(feeder.wentThroughAll(), c.whole);
        EXPECT_EQ(failed.size(), c.failures);
        EXPECT_EQ(noimages, c.noimage);
        if (c.failures > 0) {
            ASSERT_EQ(rejected.size(), 1) << "what ended the feed is named";
            EXPECT_EQ(rejected.at(0).at(0).toString(), failed.at(0).at(0).toString());
            EXPECT_TRUE(failed.at(0).at(1).toString().startsWith(QStringLiteral("无法读取")) ||
                        failed.at(0).at(1).toString() == FolderFeeder::folderMissingText())
                << failed.at(0).at(1).toString().toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("the import ends here")))
                << log.texts().join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_EQ(rejected.size(), 0);
        }
    }
}

// A root folder that is not there at all (a link to a share that is not
// mounted) is a feed without images, and one that did not go through its
// tree.
TEST_F(FolderFeederTest, ARootThatIsNotThereIsAFeedWithoutImagesNotGoneThrough)
{
    QDir(root).removeRecursively();
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("not-mounted")), root));
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    runToEnd();
    EXPECT_TRUE(fed.isEmpty());
    EXPECT_EQ(noimages, 1);
    EXPECT_EQ(failed.size(), 0) << "told as a folder without images";
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(1).toString(), FolderFeeder::folderMissingText());
    EXPECT_FALSE(feeder.wentThroughAll());
}

TEST_F(FolderFeederTest, SourcesAreNeverModified)
{
    put(QStringLiteral("a.jpg"));
    put(QStringLiteral("sub/b.png"));
    QMap<QString, QDateTime> stamps;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        stamps.insert(it.key(), QFileInfo(QDir(root).filePath(it.key())).lastModified());
    runToEnd();
    runToEnd();
    ASSERT_EQ(fed.size(), 4);
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        EXPECT_EQ(readAll(path), it.value());
        EXPECT_EQ(QFileInfo(path).lastModified(), stamps.value(it.key()));
    }
    EXPECT_EQ(QDir(root).entryList(QDir::Files).size(), 1);
}

TEST_F(FolderFeederTest, UnwritableBatchFolderEndsTheFeedWithALogLine)
{
    LogCapture log;
    put(QStringLiteral("a.jpg"));
    feeder.setWorkDir(dir.filePath(QStringLiteral("no/such/folder")));
    QSignalSpy failed(&feeder, &FolderFeeder::workFolderFailed);
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    EXPECT_TRUE(fed.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("the import ends")));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(rejected.isEmpty()) << "a folder that takes no copy is no fault of the file";
    EXPECT_EQ(noimages, 0) << "the folder holds an image: only the work folder took none";
    EXPECT_FALSE(feeder.wentThroughAll());
}

// The pages of a TIFF of several pages are written into the work folder as
// well: a folder that takes none ends the feed the same way.
TEST_F(FolderFeederTest, UnwritableBatchFolderEndsTheFeedOfATiffOfSeveralPages)
{
    const std::vector<cv::Mat> pages(2, cv::Mat(420, 300, CV_8UC1, cv::Scalar(255)));
    ASSERT_TRUE(cv::imwrite(QDir(root).filePath(QStringLiteral("book.tif")).toStdString(), pages));
    feeder.setWorkDir(dir.filePath(QStringLiteral("no/such/folder")));
    QSignalSpy failed(&feeder, &FolderFeeder::workFolderFailed);
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    EXPECT_TRUE(fed.isEmpty());
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(dir.filePath(QStringLiteral("no/such/folder"))))
        << failed.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(rejected.isEmpty());
    EXPECT_EQ(noimages, 0);
}

TEST_F(FolderFeederTest, ErrorInsideATickEndsTheFeedInsteadOfEscaping)
{
    LogCapture log;
    put(QStringLiteral("a.jpg"));
    FakeParseService service;
    service.throws = true;
    feeder.setParseService(&service);
    runToEnd();
    feeder.setParseService(nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("count unavailable")));
    EXPECT_EQ(stops, 1);
}

// The batch worker starts and stops the feeder from its own thread; the
// ticks still run on the feeder's thread.
TEST_F(FolderFeederTest, StartedFromAnotherThread)
{
    put(QStringLiteral("a.jpg"));
    put(QStringLiteral("b.jpg"));
    QList<Qt::HANDLE> tickThreads;
    QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder,
                     [&](int, QString) { tickThreads.append(QThread::currentThreadId()); });
    std::thread starter([this] { feeder.start(); });
    starter.join();
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    ASSERT_EQ(tickThreads.size(), 2);
    for (Qt::HANDLE t : tickThreads)
        EXPECT_EQ(t, QThread::currentThreadId());
}

TEST_F(FolderFeederTest, RestartWalksTheTreeAgain)
{
    put(QStringLiteral("a.jpg"));
    put(QStringLiteral("b.jpg"));
    FakeParseService service;
    feeder.setParseService(&service);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return fed.size() == 1; }));
    feeder.stop();
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    fed.clear();
    service.processed = 100;
    runToEnd();
    feeder.setParseService(nullptr);
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_EQ(fedNames().first(), QStringLiteral("000002.jpg.norvel.png"));
}


// Image limits in the settings of a program folder of the test's own.
class ImageSettings
{
public:
    explicit ImageSettings(const QByteArray &values) : m_old(qgetenv("TALLMARK_PROGRAM_DIR"))
    {
        QFile ini(m_dir.filePath(QStringLiteral("Application.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[App]\n" + values);
        ini.close();
        qputenv("TALLMARK_PROGRAM_DIR", m_dir.path().toUtf8());
        DQLaunchContext::DeleteInstance();
    }
    ~ImageSettings()
    {
        if (m_old.isEmpty())
            qunsetenv("TALLMARK_PROGRAM_DIR");
        else
            qputenv("TALLMARK_PROGRAM_DIR", m_old);
        DQLaunchContext::DeleteInstance();
        platform::setImageLimits(platform::ImageLimits());
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

TEST_F(FolderFeederTest, EveryFileLeftOutIsReportedWithItsReasonAndTheRestIsImported)
{
    LogCapture log;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *reason; // a part of the reason given
    };
    const QList<Case> cases = {
        {"anim.gif", imageBytes(90), "不支持的图像格式（.gif）"},
        {"photo.webp", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "不支持的图像格式（.webp）"},
        {"named.jpg", QByteArray("GIF89a\x10\x00\x10\x00", 10), "不支持的图像格式"},
        {"tiny.png", btest::declaredPng(1, 1), "图像尺寸过小"},
        {"bomb.png", btest::declaredPng(30000, 30000), "图像尺寸过大"},
        {"cut.jpg", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10), "图像文件头已损坏"},
        {"none.png", QByteArray(), "空文件"},
    };
    for (const Case &c : cases) {
        QFile f(QDir(root).filePath(QString::fromUtf8(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
    }
    put(QStringLiteral("good.png"));
    // Files that are no regular files, and a link that leads back.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(root).filePath(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root, QDir(root).filePath(QStringLiteral("back"))));
    const QString locked = QDir(root).filePath(QStringLiteral("locked"));
    put(QStringLiteral("locked/inside.png"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const bool lockedReadable = QDir(locked).isReadable() && !QDir(locked).entryList(QDir::Files).isEmpty();

    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QMap<QString, QString> reasons;
    for (const QList<QVariant> &r : rejected)
        reasons.insert(QFileInfo(r.at(0).toString()).fileName(), r.at(1).toString());
    for (const Case &c : cases)
        EXPECT_TRUE(reasons.value(QString::fromUtf8(c.name)).contains(QString::fromUtf8(c.reason)))
            << c.name << ": " << reasons.value(QString::fromUtf8(c.name)).toStdString();
    EXPECT_EQ(reasons.value(QStringLiteral("pipe.jpg")), QStringLiteral("不是普通文件（管道、套接字或设备），不读取"));
    EXPECT_EQ(reasons.value(QStringLiteral("back")), QStringLiteral("文件夹链接指向它的上级文件夹，不再进入"));
    if (!lockedReadable) {
        EXPECT_EQ(reasons.value(QStringLiteral("locked")), QStringLiteral("无法读取文件夹"));
    }
    EXPECT_EQ(rejected.size(), cases.size() + 2 + (lockedReadable ? 0 : 1));
    // Every one is in the log too.
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
        EXPECT_TRUE(log.contains(it.key())) << it.key().toStdString();

    QStringList imported = fedSources();
    imported.sort();
    EXPECT_EQ(imported, lockedReadable ? (QStringList{QStringLiteral("good.png"), QStringLiteral("locked/inside.png")})
                                       : QStringList{QStringLiteral("good.png")});
    EXPECT_EQ(noimages, 0);
}

TEST_F(FolderFeederTest, TheImageLimitsComeFromTheSettings)
{
    ImageSettings settings("ImageMaxFileMB=1\nImageMaxPixels=2000000\nImageMinSide=1\n");
    {
        QFile f(QDir(root).filePath(QStringLiteral("a_large_file.png")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(imageBytes(1) + QByteArray(2 << 20, '\0')); // a PNG, then 2 MB of anything
    }
    for (const auto &named : {qMakePair(QStringLiteral("b_wide.png"), btest::declaredPng(2100, 1000)),
                              qMakePair(QStringLiteral("c_dot.png"), btest::declaredPng(1, 1))}) {
        QFile f(QDir(root).filePath(named.first));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(named.second);
    }
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    ASSERT_EQ(rejected.size(), 2);
    EXPECT_EQ(rejected.at(0).at(1).toString(), QStringLiteral("文件过大（2.0 MB，上限 1 MB）"));
    EXPECT_TRUE(rejected.at(1).at(1).toString().contains(QStringLiteral("上限 2.0 百万像素")))
        << rejected.at(1).at(1).toString().toStdString();
    // A side of one pixel is allowed by these settings: the dot is imported
    // (and would be found blank by recognition).
    ASSERT_EQ(fed.size(), 1);
    EXPECT_EQ(readAll(fed.first().second), btest::declaredPng(1, 1));
}

TEST_F(FolderFeederTest, EveryPageOfATiffOfSeveralPagesIsImportedInOrder)
{
    // Three pages of different looks, and one page too small to be a sheet.
    std::vector<cv::Mat> pages;
    for (int i = 0; i < 3; ++i) {
        cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
        cv::rectangle(page, cv::Rect(20 + 40 * i, 30, 60, 80), cv::Scalar(0), cv::FILLED);
        cv::putText(page, std::to_string(i + 1), cv::Point(150, 300), cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(0), 5);
        pages.push_back(page);
    }
    pages.insert(pages.begin() + 2, cv::Mat(20, 20, CV_8UC1, cv::Scalar(0)));
    ASSERT_TRUE(cv::imwrite(QDir(root).filePath(QStringLiteral("a_book.tif")).toStdString(), pages));
    put(QStringLiteral("b_after.png"));
    ASSERT_EQ(platform::readImageHeader(QDir(root).filePath(QStringLiteral("a_book.tif"))).pages.size(), 4);

    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    runToEnd();
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_TRUE(rejected.at(0).at(0).toString().endsWith(QStringLiteral("a_book.tif")));
    EXPECT_TRUE(rejected.at(0).at(1).toString().startsWith(QStringLiteral("第 3 页：图像尺寸过小")))
        << rejected.at(0).at(1).toString().toStdString();
    ASSERT_EQ(fed.size(), 4);
    EXPECT_EQ(fedNames(), (QStringList{QStringLiteral("000001.png.norvel.png"), QStringLiteral("000002.png.norvel.png"),
                                       QStringLiteral("000003.png.norvel.png"), QStringLiteral("000004.png.norvel.png")}));
    for (int i = 0; i < 3; ++i) {
        const int page = i < 2 ? i : i + 1;
        const cv::Mat copy = cv::imread(fed[i].second.toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(copy.empty()) << i;
        EXPECT_EQ(cv::norm(copy, pages[size_t(page)], cv::NORM_INF), 0.0) << "page " << page + 1;
        EXPECT_EQ(fed[i].first, i + 1) << "each page is a sheet of its own";
    }
    EXPECT_EQ(sourceOf(fed[3].second), QStringLiteral("b_after.png"));
    // No page is left behind in the work folder under another name.
    EXPECT_EQ(workFiles().size(), 4);
}

// Each page of every TIFF of a feed is recorded by its own key, the same
// for the same page whatever else its file holds: a page the scanning
// software appended to a file leaves the keys of the pages before it as
// they were, and pages of other files never take another file's key.
TEST_F(FolderFeederTest, EachPageOfEveryTiffIsRecordedByItsOwnKey)
{
    std::vector<cv::Mat> pages;
    for (int i = 0; i < 4; ++i) {
        cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
        cv::rectangle(page, cv::Rect(20 + 40 * i, 30, 60, 80), cv::Scalar(0), cv::FILLED);
        pages.push_back(page);
    }
    const auto write = [&](const QString &name, std::vector<cv::Mat> of) {
        ASSERT_TRUE(cv::imwrite(QDir(root).filePath(name).toStdString(), of)) << name.toStdString();
    };
    write(QStringLiteral("a.tif"), {pages[0], pages[1]});
    write(QStringLiteral("b.tif"), {pages[2]});
    write(QStringLiteral("c.tif"), {pages[0], pages[1], pages[3]}); // a.tif with a page appended
    runToEnd();
    ASSERT_EQ(fed.size(), 6);
    struct Expected
    {
        const char *name;
        int page;
    };
    const Expected expected[] = {{"a.tif", 0}, {"a.tif", 1}, {"b.tif", 0}, {"c.tif", 0}, {"c.tif", 1}, {"c.tif", 2}};
    QList<QByteArray> keys;
    for (int i = 0; i < 6; ++i) {
        const pm::FeedSource from = feeder.feedSourceOf(fed[i].second);
        EXPECT_EQ(from.name, QString::fromLatin1(expected[i].name)) << i;
        EXPECT_EQ(from.page, expected[i].page) << i;
        QString why;
        const QByteArray key = pm::tiffPageKey(QDir(root).filePath(from.name), from.page, 300 * 420, &why);
        ASSERT_FALSE(key.isEmpty()) << why.toStdString();
        EXPECT_EQ(from.sha256.toHex().toStdString(), key.toHex().toStdString())
            << expected[i].name << " page " << expected[i].page;
        keys << from.sha256;
    }
    EXPECT_EQ(keys[3], keys[0]) << "the first page of both files is one page";
    EXPECT_EQ(keys[4], keys[1]);
    EXPECT_EQ(QSet<QByteArray>(keys.begin(), keys.end()).size(), 4) << "four pages, four keys";
}

// A TIFF of one page goes in as a PNG, as the pages of a TIFF of several
// pages do: the viewers decode with Qt, which reads no TIFF.
TEST_F(FolderFeederTest, ATiffOfOnePageIsImportedAsAPngTheViewersRead)
{
    cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
    cv::rectangle(page, cv::Rect(40, 30, 60, 80), cv::Scalar(0), cv::FILLED);
    ASSERT_TRUE(cv::imwrite(QDir(root).filePath(QStringLiteral("scan.tif")).toStdString(), page));
    runToEnd();
    ASSERT_EQ(fed.size(), 1);
    EXPECT_EQ(fedNames(), QStringList{QStringLiteral("000001.png.norvel.png")});
    const QImage shown(fed.first().second);
    ASSERT_FALSE(shown.isNull()) << "Qt reads the copy";
    EXPECT_EQ(shown.size(), QSize(300, 420));
    const cv::Mat copy = cv::imread(fed.first().second.toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(copy, page, cv::NORM_INF), 0.0);
    EXPECT_EQ(workFiles().size(), 1);
}

// PNG and JPEG files that end before their image does are imported (what
// can be read of them stays with the batch) and reported with the source
// file's path; whole files are not, also with bytes after a JPEG's end.
TEST_F(FolderFeederTest, FilesCutShortAreImportedAndReportedByTheirSource)
{
    cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
    cv::putText(page, "cut", cv::Point(40, 200), cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(0), 5);
    std::vector<uchar> png, jpeg, progressive;
    ASSERT_TRUE(cv::imencode(".png", page, png));
    ASSERT_TRUE(cv::imencode(".jpg", page, jpeg));
    ASSERT_TRUE(cv::imencode(".jpg", page, progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    const auto bytes = [](const std::vector<uchar> &v) { return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size())); };
    struct Case
    {
        const char *name;
        QByteArray content;
        bool cut;
    };
    const QList<Case> cases = {
        {"a_whole.png", bytes(png), false},
        {"b_cut.png", bytes(png).left(int(png.size()) / 2), true},
        {"c_no_end_chunk.png", bytes(png).left(int(png.size()) - 12), true},
        {"d_whole.jpg", bytes(jpeg), false},
        {"e_cut.jpg", bytes(jpeg).left(int(jpeg.size()) * 2 / 3), true},
        {"f_no_end_marker.jpg", bytes(jpeg).left(int(jpeg.size()) - 2), true},
        {"g_trailing_bytes.jpg", bytes(jpeg) + QByteArray("\xFF\xDA\x00\x08 trailing data", 18), false},
        {"h_progressive.jpg", bytes(progressive), false},
        {"i_progressive_cut.jpg", bytes(progressive).left(int(progressive.size()) / 2), true},
    };
    QStringList expected;
    for (const Case &c : cases) {
        QFile f(QDir(root).filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(c.content) == c.content.size());
        if (c.cut)
            expected << QFileInfo(f).canonicalFilePath();
    }
    QSignalSpy incomplete(&feeder, &FolderFeeder::fileIncomplete);
    LogCapture log;
    runToEnd();
    EXPECT_EQ(fed.size(), cases.size()) << "every file is imported";
    QStringList reported;
    for (const QList<QVariant> &signal : incomplete) {
        reported << signal.at(0).toString();
        EXPECT_TRUE(signal.at(1).toString().startsWith(QStringLiteral("文件不完整"))) << signal.at(1).toString().toStdString();
    }
    EXPECT_EQ(reported, expected);
    // The log names the source and its copy.
    EXPECT_TRUE(log.contains(QStringLiteral("b_cut.png")) && log.contains(QStringLiteral("000002.png.norvel.png")));
}

// Names a QString cannot hold, as Windows machines and USB sticks give a
// school (GBK) or with a stray byte, are imported like any other: in the
// order of the names as shown, folders so named walked too, and every report
// (a file passed over, one cut short, the source of a copy) names the file
// as the user reads it.
TEST_F(FolderFeederTest, NamesInAnotherEncodingAreImportedAndNamedAsTheyRead)
{
    const QByteArray gbk("2\xbf\xbc\xc9\xfa.jpg"); // "2考生.jpg"
    const QByteArray stray("3\xff\xfe.jpg");
    const QByteArray cut("5\xff.png");
    const QByteArray gif("6\xff.gif");
    const QByteArray folder("\xbf\xbc\xca\xd4"); // "考试"
    const tallmark::test::RawNamesCleanup cleanup(dir.path());
    const QMap<QString, QByteArray> bytes = {
        {QStringLiteral("1.jpg"), imageBytes(1)},
        {QStringLiteral("2考生.jpg"), imageBytes(2)},
        {QStringLiteral("3\\xFF\\xFE.jpg"), imageBytes(3)},
        {QStringLiteral("考试/4.jpg"), imageBytes(4)},
        {QStringLiteral("5\\xFF.png"), imageBytes(5).left(imageBytes(5).size() / 2)},
    };
    ASSERT_TRUE(tallmark::test::writeUnderRawName(root, "1.jpg", bytes.value(QStringLiteral("1.jpg"))));
    ASSERT_TRUE(tallmark::test::writeUnderRawName(root, gbk, bytes.value(QStringLiteral("2考生.jpg"))));
    ASSERT_TRUE(tallmark::test::writeUnderRawName(root, stray, bytes.value(QStringLiteral("3\\xFF\\xFE.jpg"))));
    ASSERT_TRUE(tallmark::test::writeUnderRawName(root, cut, bytes.value(QStringLiteral("5\\xFF.png"))));
    ASSERT_TRUE(tallmark::test::writeUnderRawName(root, gif, "GIF89a"));
    const QByteArray rawFolder = QFile::encodeName(root) + '/' + folder;
    ASSERT_EQ(::mkdir(rawFolder.constData(), 0700), 0);
    ASSERT_TRUE(tallmark::test::writeAtRawPath(rawFolder + "/4.jpg", bytes.value(QStringLiteral("考试/4.jpg"))));

    const QStringList order = {QStringLiteral("1.jpg"), QStringLiteral("2考生.jpg"), QStringLiteral("3\\xFF\\xFE.jpg"),
                               QStringLiteral("5\\xFF.png"), QStringLiteral("考试/4.jpg")};
    // What a feed would take, without feeding.
    const QStringList listed = FolderFeeder::imagesInFeedOrder(root);
    ASSERT_EQ(listed.size(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ(readAll(listed.at(i)), bytes.value(order.at(i))) << order.at(i).toStdString();
    EXPECT_EQ(FolderFeeder::imageCountUnder(root, work), order.size());

    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    QSignalSpy incomplete(&feeder, &FolderFeeder::fileIncomplete);
    runToEnd();
    ASSERT_EQ(fed.size(), order.size());
    for (int i = 0; i < order.size(); ++i) {
        EXPECT_EQ(readAll(fed.at(i).second), bytes.value(order.at(i))) << order.at(i).toStdString();
        EXPECT_EQ(feeder.sourceOf(fed.at(i).second), QDir(root).filePath(order.at(i)));
    }
    EXPECT_EQ(noimages, 0);
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.first().at(0).toString(), QDir(root).filePath(QStringLiteral("6\\xFF.gif")));
    EXPECT_EQ(rejected.first().at(1).toString(), QStringLiteral("不支持的图像格式（.gif）"));
    ASSERT_EQ(incomplete.size(), 1);
    EXPECT_EQ(incomplete.first().at(0).toString(), QDir(root).filePath(QStringLiteral("5\\xFF.png")));
}

// The images a feed of a tree would deliver: files it passes over count for
// nothing, a TIFF for each page that is not refused.
TEST_F(FolderFeederTest, CountsTheImagesAFeedWouldDeliver)
{
    put(QStringLiteral("a.png"));
    put(QStringLiteral("sub/b.png"));
    QFile empty(QDir(root).filePath(QStringLiteral("c.jpg")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    std::vector<cv::Mat> pages(3, cv::Mat(420, 300, CV_8UC1, cv::Scalar(255)));
    pages.push_back(cv::Mat(20, 20, CV_8UC1, cv::Scalar(0)));
    ASSERT_TRUE(cv::imwrite(QDir(root).filePath(QStringLiteral("d.tif")).toStdString(), pages));
    EXPECT_EQ(FolderFeeder::imageCountUnder(root, work), 5);
    runToEnd();
    EXPECT_EQ(fed.size(), 5) << "as many as the feed delivers";
}

// A file that cannot be read now (a link to a share that is not mounted) is
// an image not read yet as far as is known: the feed stops at it, it is not
// passed over, and the count of what is left of an import holds it.
TEST_F(FolderFeederTest, AFileThatCannotBeReadNowCountsAsOneImage)
{
    put(QStringLiteral("a.png"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("share/b.png")),
                            QDir(root).filePath(QStringLiteral("b.png"))));
    EXPECT_EQ(FolderFeeder::imageCountUnder(root, work), 2);
}

// A link that leads round to itself leads to nothing: it is no folder whose
// images are unknown, but a name passed over, named as a loop; with the
// name of an image, a sheet that cannot be read (the feed stops at it).
TEST_F(FolderFeederTest, ALinkThatLeadsRoundToItselfIsNamedAsALoopNotAsAFolder)
{
    put(QStringLiteral("a.png"));
    ASSERT_TRUE(QFile::link(QStringLiteral("loop-b"), QDir(root).filePath(QStringLiteral("loop-a"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("loop-a"), QDir(root).filePath(QStringLiteral("loop-b"))));
    QStringList unknown;
    EXPECT_EQ(FolderFeeder::imageCountUnder(root, work, &unknown), 1);
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join(' ').toStdString();
    QList<QPair<QString, QString>> passed;
    FolderFeeder::imagesUnder(root, work, &passed);
    ASSERT_EQ(passed.size(), 2);
    for (const auto &p : qAsConst(passed))
        EXPECT_EQ(p.second, pm::FolderTree::linkLoopText()) << p.first.toStdString();

    ASSERT_TRUE(QFile::link(QStringLiteral("c.png"), QDir(root).filePath(QStringLiteral("c.png"))));
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    runToEnd();
    EXPECT_EQ(fed.size(), 1);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QDir(root).filePath(QStringLiteral("c.png")));
    EXPECT_EQ(failed.at(0).at(1).toString(), pm::FolderTree::linkLoopText());
}

} // namespace
