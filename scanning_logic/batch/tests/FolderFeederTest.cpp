#include "LogCapture.h"
#include "WaitUntil.h"
#include "batch/FolderFeeder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using pm::FolderFeeder;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

// A small PNG whose bytes differ per seed, so every copy can be traced back
// to its source.
QByteArray imageBytes(int seed)
{
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(qRgb(seed % 256, (seed * 7) % 256, (seed * 13) % 256));
    img.setText(QStringLiteral("seed"), QString::number(seed));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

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

TEST_F(FolderFeederTest, FeedsBreadthFirstInBaseNameOrder)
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

    runToEnd();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(noimages, 0);
    const QStringList order = fedSources();
    ASSERT_EQ(order.size(), 8) << order.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(order.mid(0, 5), (QStringList{QStringLiteral("1.jpg"), QStringLiteral("10.jpg"), QStringLiteral("2.jpg"),
                                            QStringLiteral("A.JPG"), QStringLiteral("b.Png")}));
    // One level down in the order the file system lists the folders.
    QStringList level1 = order.mid(5, 2);
    level1.sort();
    EXPECT_EQ(level1, (QStringList{QStringLiteral("s1/x.bmp"), QStringLiteral("s2/z.gif")}));
    EXPECT_EQ(order.at(7), QStringLiteral("s1/deep/y.jpeg"));

    EXPECT_EQ(fedNames().mid(0, 5),
              (QStringList{QStringLiteral("000001.jpg.norvel.png"), QStringLiteral("000002.jpg.norvel.png"),
                           QStringLiteral("000003.jpg.norvel.png"), QStringLiteral("000004.JPG.norvel.png"),
                           QStringLiteral("000005.Png.norvel.png")}));
    for (int i = 0; i < fed.size(); ++i) {
        EXPECT_EQ(fed[i].first, i + 1);
        EXPECT_EQ(QFileInfo(fed[i].second).absolutePath(), QFileInfo(work).absoluteFilePath());
    }
    EXPECT_EQ(fedNames().at(7), QStringLiteral("000008.jpeg.norvel.png"));

    // stoped comes once: a few more ticks bring nothing.
    EXPECT_FALSE(waitUntil([&] { return stops > 1 || fed.size() > 8; }, 3 * FolderFeeder::TickMs + 50));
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

    // A stop while held back ends the feed without noimage.
    feeder.stop();
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    EXPECT_EQ(noimages, 0);
    EXPECT_EQ(fed.size(), 6);
    EXPECT_FALSE(feeder.isRunning());
    feeder.setParseService(nullptr);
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

TEST_F(FolderFeederTest, LinkToAnAncestorEnds)
{
    put(QStringLiteral("r.jpg"));
    put(QStringLiteral("a/inner.jpg"));
    ASSERT_TRUE(QFile::link(root, QDir(root).filePath(QStringLiteral("a/loop"))));
    ASSERT_TRUE(QFile::link(QDir(root).filePath(QStringLiteral("a")), QDir(root).filePath(QStringLiteral("a/self"))));
    runToEnd();
    EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("r.jpg"), QStringLiteral("a/inner.jpg")}));
    EXPECT_EQ(stops, 1);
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
    EXPECT_EQ(QDir(work).entryList(QDir::Files).size(), 2);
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
    EXPECT_EQ(rejected.at(0).at(1).toString(), QStringLiteral("empty"));
    EXPECT_EQ(rejected.size(), lockedReadable ? 1 : 2);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(noimages, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("2.jpg is empty"))) << log.texts().join(QLatin1Char('\n')).toStdString();
    if (lockedReadable) {
        EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("1.jpg"), QStringLiteral("3.jpg"), QStringLiteral("4.jpg")}));
    } else {
        EXPECT_EQ(fedSources(), (QStringList{QStringLiteral("1.jpg"), QStringLiteral("4.jpg")}));
        EXPECT_TRUE(log.contains(QStringLiteral("cannot read %1").arg(locked)));
    }
    // Copies are numbered without gaps.
    for (int i = 0; i < fed.size(); ++i) {
        EXPECT_EQ(fed[i].first, i + 1);
        EXPECT_TRUE(fedNames().at(i).startsWith(QStringLiteral("%1.").arg(i + 1, 6, 10, QLatin1Char('0'))));
    }
}

// A file that vanishes between listing and copying cannot be opened, whoever
// runs the test; it is reported and the rest is imported.
TEST_F(FolderFeederTest, FileGoneBeforeItsTurnIsReported)
{
    LogCapture log;
    for (int i = 1; i <= 7; ++i)
        put(QStringLiteral("%1.jpg").arg(i));
    FakeParseService service;
    feeder.setParseService(&service);
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    feeder.start();
    ASSERT_TRUE(waitUntil([&] { return fed.size() == 5; }));
    const QString gone = QFileInfo(QDir(root).filePath(QStringLiteral("6.jpg"))).canonicalFilePath();
    ASSERT_TRUE(QFile::remove(gone));
    service.processed = 7;
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    feeder.setParseService(nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("cannot read %1").arg(gone)))
        << log.texts().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(0).toString(), gone);
    ASSERT_EQ(fed.size(), 6);
    EXPECT_EQ(sourceOf(fed.last().second), QStringLiteral("7.jpg"));
    EXPECT_EQ(fed.last().first, 6);
    EXPECT_EQ(fedNames().last(), QStringLiteral("000006.jpg.norvel.png"));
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
    runToEnd();
    EXPECT_TRUE(fed.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("the import ends")));
    EXPECT_EQ(stops, 1);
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

} // namespace
