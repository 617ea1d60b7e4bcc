// An import of a folder as one record: what the feed set out to take, what
// became of each entry, and where an import cut short goes on. The feed
// runs into a batch folder as the batch worker takes its copies in (the
// worker's line of each copy taken is written here the same way), so an
// import stopped, or ended by a file it could not read, and fed again goes
// on at its first entry not taken and never past it.
#include "BatchTestSupport.h"
#include "MountedAgain.h"
#include "UnreadableFiles.h"
#include "WaitUntil.h"
#include "batch/BatchWorker.h"
#include "batch/BatchEngine.h"
#include "batch/BatchRun.h"
#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "batch/ImageIntake.h"
#include "batch/ImportRecord.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

using pm::FeedSource;
using pm::FolderFeeder;
using pm::ImportRecord;
using tallmark::test::waitUntil;

QByteArray pngBytes(int seed) { return btest::seededPng(seed); }

QByteArray jpegBytes(int seed)
{
    cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
    cv::putText(page, std::to_string(seed), cv::Point(40, 200), cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(0), 5);
    std::vector<uchar> out;
    cv::imencode(".jpg", page, out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size()));
}

// A sheet of the same size and first 16 KiB as every other of its kind
// (header and blank margin, as every scan of one scanner setting has),
// the mark of its seed further in: a BMP (stored bottom up, its blank foot
// first), a JPEG whose first segment is a long comment, a TIFF of pages.
QByteArray sheetAlikeAtItsStart(const char *format, int seed)
{
    cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
    cv::putText(page, std::to_string(seed), cv::Point(40, 120), cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(0), 5);
    std::vector<uchar> out;
    cv::imencode(format, page, out);
    QByteArray bytes(reinterpret_cast<const char *>(out.data()), int(out.size()));
    if (QByteArray(format) == ".jpg") {
        // SOI, then a comment of 20,000 bytes, then the image.
        QByteArray comment("\xff\xfe");
        const int length = 20000 + 2;
        comment += char(length >> 8);
        comment += char(length & 0xff);
        comment += QByteArray(20000, 'c');
        bytes.insert(2, comment);
    }
    return bytes;
}

QByteArray tiffOfPages(const QList<int> &seeds)
{
    std::vector<cv::Mat> pages;
    for (int seed : seeds) {
        cv::Mat page(420, 300, CV_8UC1, cv::Scalar(255));
        cv::rectangle(page, cv::Rect(20 + 30 * (seed % 6), 40, 60, 80), cv::Scalar(0), cv::FILLED);
        cv::putText(page, std::to_string(seed), cv::Point(40, 300), cv::FONT_HERSHEY_SIMPLEX, 3, cv::Scalar(0), 5);
        pages.push_back(page);
    }
    // Written as a file: the encoder writes pages to files only.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.tif"));
    if (!cv::imwrite(QFile::encodeName(path).toStdString(), pages))
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Holds the feed back until the test lets recognition catch up.
struct HeldRecognition : pm::PraseService
{
    std::atomic_int processed{0};
    int processedCount() override { return processed; }
};

class ImportFeed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(QStringLiteral("scans"));
        work = dir.filePath(QStringLiteral("batch"));
        ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(work));
        feeder.setRootDir(root);
        feeder.setWorkDir(work);
        // What the batch worker does with each copy it takes in.
        QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder, [this](int, const QString &copy) {
            const FeedSource from = feeder.feedSourceOf(copy);
            fed << sourceOf(copy);
            const QString name = QFileInfo(copy).fileName();
            pm::recordImageSource(work, name, from);
            if (!loseTookLines)
                ImportRecord::appendTaken(work, from.entry, from.page, name);
        });
        QObject::connect(&feeder, &FolderFeeder::stoped, &feeder, [this] { ++stops; });
    }

    QByteArray put(const QString &relative, QByteArray bytes = QByteArray())
    {
        if (bytes.isEmpty())
            bytes = pngBytes(++seed);
        EXPECT_TRUE(writeFile(QDir(root).filePath(relative), bytes)) << relative.toStdString();
        sources.insert(relative, bytes);
        return bytes;
    }

    QString sourceOf(const QString &copy) const
    {
        const QByteArray bytes = bytesOf(copy);
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            if (it.value() == bytes)
                return it.key();
        return QStringLiteral("?");
    }

    // One feed to its end; with `after` set, the feed is held after that
    // many images and `midway` runs before it goes on.
    void feed(int after = -1, const std::function<void()> &midway = {})
    {
        const int before = stops;
        HeldRecognition held;
        if (after >= 0)
            feeder.setParseService(&held);
        feeder.start();
        if (after >= 0) {
            // The feed holds back once five copies wait: `after` is at most 5.
            ASSERT_TRUE(waitUntil([&] { return fed.size() >= taken + after || stops > before; }));
            if (midway)
                midway();
            held.processed = 1000;
        }
        ASSERT_TRUE(waitUntil([&] { return stops > before; }, 60000));
        feeder.setParseService(nullptr);
        taken = fed.size();
    }

    ImportRecord record() const { return ImportRecord::read(work); }
    // A new folder and batch folder, nothing fed yet; the folders named
    // too are removed.
    void fresh(const QStringList &alsoRemoved = {})
    {
        for (const QString &d : QStringList{root, work} + alsoRemoved)
            QDir(d).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(work));
        sources.clear();
        fed.clear();
        taken = 0;
        stops = 0;
    }
    // The record as every reader judges it (no database here: every copy
    // recorded is held).
    ImportRecord judged() const
    {
        ImportRecord r = record();
        r.judge(nullptr, pm::readImageSources(work));
        return r;
    }

    QTemporaryDir dir;
    QString root;
    QString work;
    FolderFeeder feeder;
    QStringList fed;
    int taken = 0;
    QMap<QString, QByteArray> sources;
    int stops = 0;
    int seed = 0;
    bool loseTookLines = false;
};

// Stopped after three images, the import goes on at the fourth when it is
// fed again, in the folder's order; each image is taken once. An import
// that went through is done: a feed after it begins a new one.
TEST_F(ImportFeed, AnImportCutShortGoesOnAtItsFirstEntryNotTakenAndTakesEachImageOnce)
{
    for (const char *name : {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "sub/a.png", "sub/b.png"})
        put(QString::fromLatin1(name));
    put(QStringLiteral("notes.txt"), "not an image");
    feed(3, [&] { feeder.stop(); });
    EXPECT_FALSE(feeder.wentThroughAll());
    ASSERT_GE(fed.size(), 3);
    const int first = fed.size();
    ImportRecord r = record();
    ASSERT_FALSE(r.isNull());
    EXPECT_FALSE(r.done());
    EXPECT_EQ(r.notTakenCount(), 8 - first);
    EXPECT_EQ(r.notTaken().value(0), QDir(root).filePath(QStringLiteral("%1.png").arg(first + 1)));

    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    feed();
    EXPECT_TRUE(feeder.continuedImport());
    EXPECT_TRUE(feeder.wentThroughAll());
    EXPECT_EQ(fed, (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "sub/a.png", "sub/b.png"}));
    // What the import passes over is named in every feed of it.
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(1).toString(), QStringLiteral("不是图像文件"));
    r = record();
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.notTakenCount(), 0);
    EXPECT_EQ(r.takenCopies().size(), 8);

    // Done: the next feed into the batch is a new import of the folder,
    // which takes nothing the first took of these very files: nothing is
    // taken twice into one batch.
    fed.clear();
    taken = 0;
    put(QStringLiteral("7.png"));
    feed();
    EXPECT_FALSE(feeder.continuedImport());
    EXPECT_EQ(fed, QStringList{QStringLiteral("7.png")});
    EXPECT_TRUE(record().done());
    EXPECT_TRUE(QFileInfo::exists(QDir(work).filePath(QStringLiteral("import.2.jsonl"))))
        << "the first import's record is kept";
}

// A file or folder that cannot be read when its turn comes ends the import
// there; fed again while it still cannot be read, the import stops there
// again and takes nothing past it; once it can be read, the import goes on
// with it. A link that leads nowhere (a share not mounted) is such an entry,
// file or folder, and so is a folder moved away; a folder listed only once
// it is there takes its place in the breadth-first order.
TEST_F(ImportFeed, WhatCannotBeReadStopsTheImportThereUntilItCan)
{
    struct Case
    {
        const char *name;
        QStringList files;
        // Breaks the tree (before the first feed, or midway), and mends it.
        std::function<void()> breakIt, mend;
        bool midway;
        QString at; // what the feed stops at, inside the folder
        QStringList order;
    };
    const QString share = dir.filePath(QStringLiteral("share"));
    const QString aside = dir.filePath(QStringLiteral("aside"));
    const auto onShare = [&](const QString &name) {
        const QByteArray bytes = pngBytes(++seed);
        sources.insert(QStringLiteral("share/") + name, bytes);
        ASSERT_TRUE(writeFile(QDir(share).filePath(name), bytes));
    };
    const QList<Case> cases = {
        {"a sheet moved away", {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png"},
         [&] { ASSERT_TRUE(QFile::rename(QDir(root).filePath("6.png"), aside)); },
         [&] { ASSERT_TRUE(QFile::rename(aside, QDir(root).filePath("6.png"))); }, true, "6.png",
         {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png"}},
        {"a sheet that is a link to a share not mounted", {"1.png", "3.png", "4.png"},
         [&] { ASSERT_TRUE(QFile::link(QDir(share).filePath("2.png"), QDir(root).filePath("2.png"))); },
         [&] { onShare("2.png"); }, false, "2.png", {"1.png", "share/2.png", "3.png", "4.png"}},
        {"a folder that is a link to a share not mounted", {"1.png", "a/1.png", "a/deep/1.png", "c/1.png"},
         [&] { ASSERT_TRUE(QFile::link(share, QDir(root).filePath("b"))); },
         [&] {
             onShare("1.png");
             onShare("deep/1.png");
         },
         false, "b", {"1.png", "a/1.png", "share/1.png", "c/1.png", "a/deep/1.png", "share/deep/1.png"}},
        {"a folder moved away", {"1.png", "2.png", "3.png", "4.png", "5.png", "sub/1.png", "sub/2.png", "z/1.png"},
         [&] { ASSERT_TRUE(QDir().rename(QDir(root).filePath("sub"), aside)); },
         [&] { ASSERT_TRUE(QDir().rename(aside, QDir(root).filePath("sub"))); }, true, "sub/1.png",
         {"1.png", "2.png", "3.png", "4.png", "5.png", "sub/1.png", "sub/2.png", "z/1.png"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh({share}));
        for (const QString &f : c.files)
            put(f);
        const QString at = QDir(root).filePath(c.at);
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        if (c.midway) {
            feed(5, c.breakIt);
        } else {
            c.breakIt();
            feed();
        }
        if (HasFatalFailure())
            return;
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), at);
        EXPECT_FALSE(feeder.wentThroughAll());
        const QStringList before = fed;
        EXPECT_EQ(before, c.order.mid(0, before.size()));
        EXPECT_EQ(record().notTaken().value(0), at);
        EXPECT_EQ(record().stoppedBy().left(at.size()), at);

        // Still not there: the import stops at it again, nothing past it.
        feed();
        ASSERT_EQ(failed.size(), 2);
        EXPECT_EQ(failed.at(1).at(0).toString(), at);
        EXPECT_EQ(fed, before);

        c.mend();
        feed();
        EXPECT_EQ(failed.size(), 2);
        EXPECT_TRUE(feeder.continuedImport());
        EXPECT_TRUE(feeder.wentThroughAll());
        EXPECT_EQ(fed, c.order);
        EXPECT_TRUE(record().done());
    }
}

// A sheet renamed while its import was cut short is the same sheet: it is
// taken in its place, under its new name, and the import is done.
TEST_F(ImportFeed, ASheetRenamedMeanwhileIsTakenInItsPlace)
{
    for (const char *name : {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png"})
        put(QString::fromLatin1(name));
    feed(2, [&] { feeder.stop(); });
    const int first = fed.size();
    ASSERT_LT(first, 6);
    // The next sheet renamed in case only, one after it to a name that
    // sorts last.
    const QString next = QStringLiteral("%1.png").arg(first + 1);
    ASSERT_TRUE(QFile::rename(QDir(root).filePath(next), QDir(root).filePath(QStringLiteral("%1.PNG").arg(first + 1))));
    ASSERT_TRUE(QFile::rename(QDir(root).filePath(QStringLiteral("%1.png").arg(first + 2)),
                              QDir(root).filePath(QStringLiteral("zz.png"))));
    sources.insert(QStringLiteral("%1.PNG").arg(first + 1), sources.take(next));
    sources.insert(QStringLiteral("zz.png"), sources.take(QStringLiteral("%1.png").arg(first + 2)));
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    feed();
    EXPECT_TRUE(failed.isEmpty());
    QStringList expected;
    for (int i = 1; i <= 7; ++i)
        expected << (i == first + 1   ? QStringLiteral("%1.PNG").arg(i)
                     : i == first + 2 ? QStringLiteral("zz.png")
                                      : QStringLiteral("%1.png").arg(i));
    EXPECT_EQ(fed, expected);
    EXPECT_TRUE(record().done());
}

// A sheet the scanner is still writing (empty, or cut short) when its turn
// comes: a feed that takes only whole files stops there, not taking it, and
// takes it once it is whole; any other feed passes an empty file over and
// takes one cut short, naming it.
TEST_F(ImportFeed, ASheetNotWholeYetStopsAFeedThatTakesOnlyWholeFiles)
{
    const QByteArray jpeg = jpegBytes(7);
    const QByteArray png = pngBytes(70);
    const QByteArray tiff = tiffOfPages({71});
    const QByteArray bmp = [] {
        std::vector<uchar> out;
        cv::imencode(".bmp", cv::Mat(140, 130, CV_8UC3, cv::Scalar(200, 120, 40)), out);
        return QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size()));
    }();
    struct Case
    {
        const char *name;
        QByteArray partial;
        QByteArray whole;
        const char *why; // the start of what stops the feed
        // Any other feed passes it over (its header cannot be read) rather
        // than taking it cut short.
        bool passedOtherwise;
    };
    const QList<Case> cases = {
        {"0007.jpg", QByteArray(), jpeg, "文件不完整（空文件", true},
        {"0007.jpg", jpeg.left(jpeg.size() / 2), jpeg, "文件不完整（图像数据在文件结束前中断）", false},
        {"0007.png", png.left(png.size() - 12), png, "文件不完整（图像数据在文件结束前中断）", false},
        {"0007.png", png.left(20), png, "文件不完整或已损坏", true},
        {"0007.bmp", bmp.left(bmp.size() / 2), bmp, "文件不完整（图像数据在文件结束前中断）", false},
        // Sized by the scanner, not written yet.
        {"0007.jpg", QByteArray(jpeg.size(), '\0'), jpeg, "文件不完整或已损坏（文件开头全是零", true},
        // Its header written last, by a writer that fills it in at the end.
        {"0007.jpg", QByteArray(600, '\0') + jpeg.mid(600), jpeg, "文件不完整或已损坏（文件开头全是零", true},
        {"0007.tif", tiff.left(4) + QByteArray(4, '\0') + tiff.mid(8), tiff, "文件不完整或已损坏（图像文件头已损坏）",
         true},
        // Damaged: its first bytes lost. Under an image's name it is no file
        // to pass over for a feed that takes only whole sheets.
        {"0007.jpg", QByteArray(4, '\0') + jpeg.mid(4), jpeg, "文件已损坏或不是图像（不支持的图像格式）", true},
    };
    // The scanner ends writing it in place, or a copy tool writes it whole
    // under another name and renames it.
    for (const bool onlyWhole : {true, false})
    for (const bool byRename : {false, true}) {
        if (byRename && !onlyWhole)
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.partial.size()) + " bytes, "
                         + (onlyWhole ? "only whole files" : "every file") + (byRename ? ", made whole by a rename" : ""));
            ASSERT_NO_FATAL_FAILURE(fresh());
            feeder.setTakeOnlyWhole(onlyWhole);
            put(QStringLiteral("0006.png"));
            ASSERT_TRUE(writeFile(QDir(root).filePath(QString::fromLatin1(c.name)), c.partial));
            sources.insert(QStringLiteral("partial"), c.partial);
            put(QStringLiteral("0008.png"));
            QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
            QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
            QSignalSpy incomplete(&feeder, &FolderFeeder::fileIncomplete);
            feed();
            if (onlyWhole) {
                EXPECT_EQ(fed, QStringList{QStringLiteral("0006.png")});
                ASSERT_EQ(failed.size(), 1);
                EXPECT_TRUE(failed.at(0).at(1).toString().startsWith(QString::fromUtf8(c.why)))
                    << failed.at(0).at(1).toString().toStdString();
                // The scanner ends writing it.
                const QString path = QDir(root).filePath(QString::fromLatin1(c.name));
                if (byRename) {
                    const QString temp = QDir(root).filePath(QStringLiteral(".copying.part"));
                    ASSERT_TRUE(writeFile(temp, c.whole));
                    ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
                } else {
                    ASSERT_TRUE(writeFile(path, c.whole));
                }
                sources.insert(QStringLiteral("whole"), c.whole);
                feed();
                // A TIFF's page goes in as a PNG of its own: no source's bytes.
                const QString whole = QString::fromLatin1(c.name).endsWith(QLatin1String(".tif")) ? QStringLiteral("?")
                                                                                                  : QStringLiteral("whole");
                EXPECT_EQ(fed, (QStringList{QStringLiteral("0006.png"), whole, QStringLiteral("0008.png")}));
                EXPECT_TRUE(record().done());
            } else {
                EXPECT_TRUE(failed.isEmpty());
                EXPECT_TRUE(record().done());
                if (c.partial.isEmpty()) {
                    EXPECT_EQ(fed, (QStringList{QStringLiteral("0006.png"), QStringLiteral("0008.png")}));
                    ASSERT_EQ(rejected.size(), 1);
                    EXPECT_EQ(rejected.at(0).at(1).toString(), QStringLiteral("空文件"));
                } else if (!c.passedOtherwise) {
                    EXPECT_EQ(fed, (QStringList{QStringLiteral("0006.png"), QStringLiteral("partial"), QStringLiteral("0008.png")}));
                    EXPECT_EQ(incomplete.size(), 1);
                } else {
                    EXPECT_EQ(fed, (QStringList{QStringLiteral("0006.png"), QStringLiteral("0008.png")}));
                    EXPECT_EQ(rejected.size(), 1) << "a damaged header is passed over, named";
                }
            }
        }
    }
    feeder.setTakeOnlyWhole(false);
}

// A file the import listed whole is the file listed only while it holds all
// the bytes listed: another sheet written in its place (in place, or as a
// new file of the same size and start, as a stack rescanned in another
// order is), and a file grown or shrunk since, is not taken into the
// import's batch; the same bytes copied back are, and so is a TIFF the
// scanning software appended a page to, with its new page.
TEST_F(ImportFeed, AListedFileIsKnownByAllItsBytes)
{
    struct Case
    {
        const char *name;
        const char *format;
        // What becomes of the fourth sheet (given its bytes as listed)
        // while the import is cut short; how it is written again.
        std::function<QByteArray(const QByteArray &)> becomes;
        bool inPlace;
        bool same;
    };
    const QList<Case> cases = {
        {"another sheet of the same start written in its place", ".jpg",
         [](const QByteArray &) { return sheetAlikeAtItsStart(".jpg", 90); }, true, false},
        {"another sheet of the same size and start as a new file", ".bmp",
         [](const QByteArray &) { return sheetAlikeAtItsStart(".bmp", 90); }, false, false},
        {"grown", ".jpg", [](const QByteArray &listed) { return listed + QByteArray(3000, 'x'); }, true, false},
        {"shrunk", ".bmp", [](const QByteArray &listed) { return listed.left(listed.size() - 300 * 4); }, true, false},
        {"copied back byte for byte", ".bmp", [](const QByteArray &listed) { return listed; }, false, true},
        {"a TIFF with a page appended", ".tif", [](const QByteArray &) { return tiffOfPages({4, 5}); }, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        QStringList names;
        for (int i = 1; i <= 6; ++i) {
            names << QStringLiteral("%1%2").arg(i).arg(QString::fromLatin1(c.format));
            put(names.last(), QByteArray(c.format) == ".tif" ? tiffOfPages({i}) : sheetAlikeAtItsStart(c.format, i));
        }
        if (QByteArray(c.format) != ".tif") {
            ASSERT_EQ(sources.value(names[0]).left(16384), sources.value(names[3]).left(16384))
                << "the sheets share their first 16 KiB";
        }
        feed(2, [&] { feeder.stop(); });
        ASSERT_LT(fed.size(), 4);
        const QString fourth = QDir(root).filePath(names[3]);
        const QByteArray now = c.becomes(sources.value(names[3]));
        if (c.inPlace) {
            QFile f(fourth);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
            ASSERT_EQ(f.write(now), now.size());
        } else {
            ASSERT_TRUE(QFile::remove(fourth));
            ASSERT_TRUE(writeFile(fourth, now));
        }
        sources.insert(QStringLiteral("now"), now);
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        if (c.same) {
            EXPECT_TRUE(failed.isEmpty());
            EXPECT_TRUE(feeder.continuedImport());
            EXPECT_TRUE(record().done());
            if (QByteArray(c.format) == ".tif") {
                // Pages go in as PNG images of their own.
                EXPECT_EQ(fed.size(), 7) << "the page appended is taken with its file";
                EXPECT_EQ(record().entry(3).pages, 2);
            } else {
                EXPECT_EQ(fed.size(), 6) << fed.join(' ').toStdString();
                EXPECT_TRUE(fed.contains(QStringLiteral("now")) || fed.contains(names[3])) << fed.join(' ').toStdString();
            }
            continue;
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), fourth);
        EXPECT_EQ(failed.at(0).at(1).toString(), FolderFeeder::replacedText());
        EXPECT_FALSE(fed.contains(QStringLiteral("now"))) << "no sheet put in its place joins the batch";
        EXPECT_EQ(record().notTaken().value(0), fourth);
    }
}

// What stands under a listed sheet's name when its turn comes is named as
// it is: a pipe put in its place is no image file, not a file that is not
// there; a link that leads round to itself is a loop. The import stops
// there either way.
TEST_F(ImportFeed, WhatStandsInAListedSheetsPlaceIsNamedAsItIs)
{
    struct Case
    {
        const char *name;
        std::function<bool(const QString &)> put;
        const char *why;
    };
    const QList<Case> cases = {
        {"a pipe", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "不是普通文件（管道、套接字或设备），不读取"},
        {"a link round to itself",
         [](const QString &path) { return QFile::link(QFileInfo(path).fileName(), path); },
         "链接循环（链接最终又指向它自己），无法读取"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        for (int i = 1; i <= 6; ++i)
            put(QStringLiteral("%1.png").arg(i));
        feed(2, [&] { feeder.stop(); });
        ASSERT_LT(fed.size(), 4);
        const QString fourth = QDir(root).filePath(QStringLiteral("4.png"));
        ASSERT_TRUE(QFile::remove(fourth));
        ASSERT_TRUE(c.put(fourth));
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        EXPECT_FALSE(fed.contains(QStringLiteral("4.png")));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), fourth);
        EXPECT_EQ(failed.at(0).at(1).toString(), QString::fromUtf8(c.why));
    }
}

// Copies an import placed in its batch folder that the batch never took in
// (the program killed while they were on their way, a disk that filled)
// and pages it was writing then are removed when the import goes on: their
// images are taken again, and nothing of them holds room meanwhile.
TEST_F(ImportFeed, CopiesNoRunTookInAreRemovedWhenTheImportGoesOn)
{
    for (int i = 1; i <= 6; ++i)
        put(QStringLiteral("%1.png").arg(i));
    feed(3, [&] { feeder.stop(); });
    const int first = fed.size();
    ASSERT_GE(first, 3);
    ASSERT_LT(first, 6);
    // The batch stored the first two only; the third never got its row.
    QSet<QString> held;
    QString lost;
    const ImportRecord listed = record();
    for (const ImportRecord::Entry &e : listed.entries()) {
        const QString copy = e.outcomes.value(-1).text;
        if (copy.isEmpty())
            continue;
        if (held.size() < 2)
            held.insert(copy);
        else if (lost.isEmpty())
            lost = copy;
    }
    ASSERT_FALSE(lost.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(QDir(work).filePath(lost)));
    const QString orphan = QDir(work).filePath(QStringLiteral("000099.png.norvel.png"));
    const QString page = QDir(work).filePath(QStringLiteral(".page-0123456789abcdef0123456789abcdef.png"));
    ASSERT_TRUE(writeFile(orphan, pngBytes(99)));
    ASSERT_TRUE(writeFile(page, pngBytes(98)));
    const QString recordFile = ImportRecord::fileIn(work);
    fed.clear();
    taken = 0;
    feeder.setCopiesHeld(held);
    feed();
    EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath(lost))) << "the copy never stored is gone";
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_FALSE(QFileInfo::exists(page));
    for (const QString &copy : held)
        EXPECT_TRUE(QFileInfo::exists(QDir(work).filePath(copy))) << copy.toStdString();
    EXPECT_TRUE(QFileInfo::exists(recordFile));
    EXPECT_EQ(fed.size(), 6 - 2) << "the image of the copy never stored is taken again";
}

// The record is read whatever a crash or a full disk left of it: a line
// cut short is passed over; a copy the batch took in whose line never
// reached the record is known by the batch's record of its copies'
// sources, and is not taken again.
TEST_F(ImportFeed, AnImportGoesOnWhateverALostWriteLeftOfItsRecord)
{
    for (const char *name : {"1.png", "2.png", "3.png", "4.png", "5.png"})
        put(QString::fromLatin1(name));
    // The batch takes the first three in, but their lines are lost.
    loseTookLines = true;
    feed(3, [&] { feeder.stop(); });
    loseTookLines = false;
    const int first = fed.size();
    ASSERT_GE(first, 3);
    {
        QFile f(ImportRecord::fileIn(work));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"took\":4,\"pa"); // a line a crash cut short
    }
    EXPECT_EQ(record().notTakenCount(), 5) << "the lost lines say nothing";
    EXPECT_EQ(judged().notTakenCount(), 5 - first) << "the batch's record of its copies' sources knows them";
    feed();
    EXPECT_EQ(fed, (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png"})) << "each taken once";
    EXPECT_TRUE(judged().done());
}

// A copy the batch took in and never stored (the program ended first) is
// taken again, and only it; one stored and deleted on purpose since (its
// student dropped from the roster) is not: the feed judges the record as
// every reader of it does, by what the batch holds.
TEST_F(ImportFeed, ACopyTakenAndNeverStoredIsTakenAgainAndOnlyIt)
{
    struct Case
    {
        const char *name;
        QList<int> held; // sheets whose copies the batch holds
        QList<int> gone; // sheets whose copies were deleted on purpose
        QStringList again;
    };
    const QList<Case> cases = {
        {"the last two never stored", {1, 2, 3}, {}, {"4.png", "5.png"}},
        {"one stored and deleted on purpose since", {1, 3, 4, 5}, {2}, {}},
        {"one deleted on purpose, the last never stored", {1, 3, 4}, {2}, {"5.png"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        for (int i = 1; i <= 5; ++i)
            put(QStringLiteral("%1.png").arg(i));
        feed();
        ASSERT_EQ(fed.size(), 5);
        ASSERT_TRUE(record().done());
        // The copy of each sheet, by the entry it was taken from.
        QStringList copies;
        const ImportRecord listed = record();
        for (const ImportRecord::Entry &e : listed.entries())
            copies << e.outcomes.value(-1).text;
        QSet<QString> held;
        for (int i : c.held)
            held.insert(copies.at(i - 1));
        QStringList gone;
        for (int i : c.gone)
            gone << copies.at(i - 1);
        ASSERT_TRUE(ImportRecord::appendGone(work, gone));

        ImportRecord judgedNow = record();
        judgedNow.judge(&held, pm::readImageSources(work));
        EXPECT_EQ(judgedNow.done(), c.again.isEmpty());
        EXPECT_EQ(judgedNow.notTakenCount(), c.again.size());

        fed.clear();
        taken = 0;
        feeder.setCopiesHeld(held);
        feed();
        EXPECT_EQ(fed, c.again) << "each sheet stored once in the batch";
        EXPECT_EQ(feeder.continuedImport(), !c.again.isEmpty());
        for (const QString &copy : record().takenCopies())
            held.insert(copy);
        ImportRecord after = record();
        after.judge(&held, pm::readImageSources(work));
        EXPECT_TRUE(after.done());
    }
}

// An import goes on only with the files it listed: a file put in the place
// of one it listed (the folder emptied and filled again under the same
// names, as a new scan) is not taken into its batch; the feed stops there,
// saying so, however often it is fed, and the user who cannot have the
// listed files again gives them up: they are passed over, named, and the
// import is done without them. The same sheets written again (copied
// back) are the files listed, and are taken.
TEST_F(ImportFeed, AFileReplacedSinceItWasListedIsNotTakenIntoItsBatch)
{
    for (const bool sameBytes : {false, true}) {
        SCOPED_TRACE(sameBytes ? "the same sheets copied back" : "another scan under the same names");
        ASSERT_NO_FATAL_FAILURE(fresh());
        for (int i = 1; i <= 6; ++i)
            put(QStringLiteral("%1.png").arg(i));
        feed(2, [&] { feeder.stop(); });
        const int first = fed.size();
        ASSERT_GE(first, 2);
        ASSERT_LT(first, 6);
        // The folder emptied and filled again.
        const QString aside = dir.filePath(QStringLiteral("aside"));
        QDir(aside).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(aside));
        for (int i = 1; i <= 6; ++i) {
            const QString name = QStringLiteral("%1.png").arg(i);
            ASSERT_TRUE(QFile::rename(QDir(root).filePath(name), QDir(aside).filePath(name)));
        }
        for (int i = 1; i <= 6; ++i) {
            const QString name = QStringLiteral("%1.png").arg(i);
            if (sameBytes)
                ASSERT_TRUE(QFile::copy(QDir(aside).filePath(name), QDir(root).filePath(name)));
            else
                put(name, pngBytes(100 + i));
        }
        QDir(aside).removeRecursively();
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        const QString next = QDir(root).filePath(QStringLiteral("%1.png").arg(first + 1));
        if (sameBytes) {
            EXPECT_TRUE(failed.isEmpty());
            EXPECT_TRUE(feeder.continuedImport());
            EXPECT_EQ(fed, (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}));
            EXPECT_TRUE(record().done());
            continue;
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), next);
        EXPECT_EQ(failed.at(0).at(1).toString(), FolderFeeder::replacedText());
        EXPECT_EQ(fed.size(), first) << "no file of the new scan joins the batch";
        EXPECT_EQ(record().notTaken().value(0), next);
        feed();
        EXPECT_EQ(failed.size(), 2) << "stopped there again";
        EXPECT_EQ(fed.size(), first);

        // Given up: passed over, each named, and the import is done.
        QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
        feeder.setGiveUp(true);
        feed();
        feeder.setGiveUp(false);
        EXPECT_EQ(failed.size(), 2);
        EXPECT_EQ(fed.size(), first) << "nothing of the new scan is taken";
        EXPECT_EQ(rejected.size(), 6 - first);
        for (const QList<QVariant> &r : qAsConst(rejected))
            EXPECT_EQ(r.at(1).toString(), FolderFeeder::givenUpText(FolderFeeder::replacedText()));
        EXPECT_TRUE(record().done());
    }
}

// An import goes on only in the folder it listed, known by what it is
// however it is reached: through a link, or written anew with the same
// files, it is the folder; a link that leads to another folder now is not,
// and a feed through it begins an import of that folder.
TEST_F(ImportFeed, AnImportGoesOnOnlyInTheFolderItListed)
{
    struct Case
    {
        const char *name;
        bool throughLink;               // the import begins through a link to the folder
        std::function<QString()> reach; // the path the next feed is given
        bool same;
    };
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString other = dir.filePath(QStringLiteral("other"));
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const QList<Case> cases = {
        {"through a link to it", false, [&] { return QFile::link(root, link) ? link : QString(); }, true},
        {"through a link that leads to another folder now", true,
         [&] {
             for (int i = 1; i <= 6; ++i)
                 writeFile(QDir(other).filePath(QStringLiteral("%1.png").arg(i)), pngBytes(200 + i));
             QFile::remove(link);
             return QFile::link(other, link) ? link : QString();
         },
         false},
        {"written anew with the same files", false,
         [&] {
             QDir().mkpath(copy);
             for (int i = 1; i <= 6; ++i)
                 QFile::copy(QDir(root).filePath(QStringLiteral("%1.png").arg(i)),
                             QDir(copy).filePath(QStringLiteral("%1.png").arg(i)));
             QDir(root).removeRecursively();
             return QDir().rename(copy, root) ? root : QString();
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh({other, copy}));
        QFile::remove(link);
        for (int i = 1; i <= 6; ++i)
            put(QStringLiteral("%1.png").arg(i));
        if (c.throughLink) {
            ASSERT_TRUE(QFile::link(root, link));
        }
        feeder.setRootDir(c.throughLink ? link : root);
        feed(2, [&] { feeder.stop(); });
        ASSERT_LT(fed.size(), 6);
        const QString path = c.reach();
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(record().sameAs(path), c.same ? ImportRecord::Same : ImportRecord::Other);
        feeder.setRootDir(path);
        feed();
        feeder.setRootDir(root);
        EXPECT_EQ(feeder.continuedImport(), c.same);
        if (c.same) {
            EXPECT_EQ(fed, (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}));
        }
    }
}

// A folder is known by the files it holds, not by its device number: the
// folder mounted anew (another device number in the record) is the folder
// its import listed when it holds one of the files listed, whatever became
// of the others; its import goes on in its batch and stops at a sheet
// rewritten since, as on its own device, and given up, only the sheets
// rewritten are given up. A folder that holds none of the files listed is
// another.
TEST_F(ImportFeed, AFolderIsKnownByTheFilesItHoldsNotByItsDeviceNumber)
{
    struct Case
    {
        const char *name;
        bool otherDevice;
        QList<int> rewritten; // sheets not taken yet, written again with other bytes
        bool same;
    };
    const QList<Case> cases = {
        {"on its own device, two sheets rewritten", false, {5, 6}, true},
        {"mounted anew, as it was", true, {}, true},
        {"mounted anew, two sheets rewritten", true, {5, 6}, true},
        {"mounted anew, one sheet rewritten", true, {6}, true},
        {"mounted anew, every sheet rewritten", true, {1, 2, 3, 4, 5, 6}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        for (int i = 1; i <= 6; ++i)
            put(QStringLiteral("%1.png").arg(i));
        feed(2, [&] { feeder.stop(); });
        const int first = fed.size();
        ASSERT_GE(first, 2);
        ASSERT_LE(first, 4);
        for (int i : c.rewritten)
            put(QStringLiteral("%1.png").arg(i), pngBytes(100 + i));
        if (c.otherDevice) {
            ASSERT_TRUE(tallmark::test::listedOnAnotherDevice(ImportRecord::fileIn(work)));
        }
        EXPECT_EQ(record().sameAs(root), c.same ? ImportRecord::Same : ImportRecord::Other);

        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        EXPECT_EQ(feeder.continuedImport(), c.same);
        if (!c.same)
            continue;
        if (c.rewritten.isEmpty()) {
            EXPECT_EQ(fed, (QStringList{"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"}));
            EXPECT_TRUE(record().done());
            continue;
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), QDir(root).filePath(QStringLiteral("%1.png").arg(c.rewritten.first())));
        EXPECT_EQ(failed.at(0).at(1).toString(), FolderFeeder::replacedText());

        // Given up: the sheets rewritten, and nothing else.
        QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
        feeder.setGiveUp(true);
        feed();
        feeder.setGiveUp(false);
        QStringList givenUp;
        for (const QList<QVariant> &r : qAsConst(rejected))
            if (r.at(1).toString() == FolderFeeder::givenUpText(FolderFeeder::replacedText()))
                givenUp << QFileInfo(r.at(0).toString()).fileName();
        QStringList expectGivenUp, expectFed;
        for (int i = 1; i <= 6; ++i)
            (c.rewritten.contains(i) ? expectGivenUp : expectFed) << QStringLiteral("%1.png").arg(i);
        EXPECT_EQ(givenUp, expectGivenUp);
        EXPECT_EQ(fed, expectFed);
        EXPECT_TRUE(record().done());
    }
}

// A sheet listed before it was whole (the scanner still writing it) is
// pinned to nothing: once whole, the file under its name is taken for it
// only while the folder is still the one listed, its listed files not
// taken yet holding their listed bytes and one listed file at least there
// as listed. Filled again with the stack scanned in another order, the
// folder holds another student's sheet under its name: the import stops
// there and takes nothing of the new scan; given up, nothing is given up
// as the file there now.
TEST_F(ImportFeed, ASheetListedBeforeItWasWholeIsTakenOnlyWhileTheFolderIsTheOneListed)
{
    struct Case
    {
        const char *name;
        int sheets;
        int partial; // the sheet being written at the listing
        // What the folder holds when the feed goes on: the sheets by name
        // -> seed (0: gone); those not named are as they were.
        QMap<int, int> then;
        bool taken;
    };
    const QList<Case> cases = {
        {"made whole, the folder as listed", 6, 3, {}, true},
        {"made whole, the last sheet listed", 3, 3, {}, true},
        {"made whole, a sheet not taken yet gone", 6, 3, {{5, 0}}, true},
        {"the stack scanned again in another order", 6, 3, {{1, 106}, {2, 105}, {3, 104}, {4, 103}, {5, 102}, {6, 101}},
         false},
        {"the sheets not taken yet scanned again in another order", 6, 3, {{3, 105}, {4, 104}, {5, 106}, {6, 103}},
         false},
        {"filled again with fewer sheets", 6, 3, {{1, 102}, {2, 101}, {3, 103}, {4, 0}, {5, 0}, {6, 0}}, false},
    };
    feeder.setTakeOnlyWhole(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        const QString partial = QStringLiteral("%1.png").arg(c.partial);
        const QString partialPath = QDir(root).filePath(partial);
        for (int i = 1; i <= c.sheets; ++i)
            put(QStringLiteral("%1.png").arg(i), pngBytes(i));
        ASSERT_TRUE(writeFile(partialPath, pngBytes(c.partial).left(40)));
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        ASSERT_EQ(failed.size(), 1);
        ASSERT_EQ(fed.size(), c.partial - 1);

        ASSERT_TRUE(writeFile(partialPath, pngBytes(c.partial)));
        for (auto it = c.then.cbegin(); it != c.then.cend(); ++it) {
            const QString name = QStringLiteral("%1.png").arg(it.key());
            if (it.value() == 0)
                ASSERT_TRUE(QFile::remove(QDir(root).filePath(name)));
            else
                put(name, pngBytes(it.value()));
        }
        feed();
        EXPECT_TRUE(feeder.continuedImport());
        if (c.taken) {
            EXPECT_EQ(fed.value(c.partial - 1), partial);
            continue;
        }
        EXPECT_EQ(fed.size(), c.partial - 1) << "no sheet of the new scan joins the batch";
        ASSERT_EQ(failed.size(), 2);
        EXPECT_EQ(failed.at(1).at(0).toString(), partialPath);
        EXPECT_TRUE(failed.at(1).at(1).toString().startsWith(QStringLiteral("无法确认是本次导入列出的那张")))
            << failed.at(1).at(1).toString().toStdString();

        // Given up, it is given up as the sheet listed, which the file there
        // now is not known to be: a later import takes that file as a new one.
        feeder.setGiveUp(true);
        feed();
        feeder.setGiveUp(false);
        EXPECT_EQ(fed.size(), c.partial - 1);
        const ImportRecord r = record();
        EXPECT_TRUE(r.done());
        const int id = r.entryAt(partial.toUtf8());
        ASSERT_GE(id, 0);
        EXPECT_EQ(r.entry(id).outcomes.value(-1).fate, ImportRecord::GivenUp);
        EXPECT_FALSE(r.isGivenUp(r.entry(id), pm::FileBytes::of(partialPath)));
    }
    feeder.setTakeOnlyWhole(false);
}

// A sheet the user gave up is given up as what it was then: one given up
// while it was not whole (being written, its start zero, rewritten and cut
// short) is that file, by the bytes it held; whole later it is a file not
// seen before. One given up for another cause is the file the import
// listed: gone and back as it was, it is still the file given up.
TEST_F(ImportFeed, ASheetGivenUpWhileNotWholeIsGivenUpAsWhatItWasThen)
{
    feeder.setTakeOnlyWhole(true);
    ASSERT_NO_FATAL_FAILURE(fresh());
    for (int i = 1; i <= 6; ++i)
        put(QStringLiteral("%1.png").arg(i), pngBytes(i));
    const auto at = [&](int i) { return QDir(root).filePath(QStringLiteral("%1.png").arg(i)); };
    // 2.png being written when the import lists it.
    const QByteArray zeroStart = QByteArray(40, '\0') + pngBytes(2).mid(40);
    ASSERT_TRUE(writeFile(at(2), zeroStart));
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    feed();
    ASSERT_EQ(fed, QStringList{QStringLiteral("1.png")});
    // Meanwhile 4.png, listed whole, is being written again (cut short),
    // and 6.png is gone.
    ASSERT_TRUE(writeFile(at(4), pngBytes(4).left(60)));
    ASSERT_TRUE(QFile::remove(at(6)));
    feeder.setGiveUp(true);
    feed();
    feeder.setGiveUp(false);
    EXPECT_EQ(fed, (QStringList{"1.png", "3.png", "5.png"}));
    const ImportRecord r = record();
    ASSERT_TRUE(r.done());

    struct Case
    {
        const char *name;
        int sheet;
        QByteArray now;
        bool givenUp;
    };
    const QList<Case> cases = {
        {"given up not whole, as it was", 2, zeroStart, true},
        {"given up not whole, whole now", 2, pngBytes(2), false},
        {"given up not whole, written on", 2, pngBytes(2).left(90), false},
        {"listed whole, given up cut short, as it was", 4, pngBytes(4).left(60), true},
        {"listed whole, given up cut short, whole again", 4, pngBytes(4), false},
        {"given up gone, back as listed", 6, pngBytes(6), true},
        {"given up gone, another sheet in its place", 6, pngBytes(60), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(at(c.sheet), c.now));
        const int id = r.entryAt(QStringLiteral("%1.png").arg(c.sheet).toUtf8());
        ASSERT_GE(id, 0);
        EXPECT_EQ(r.entry(id).outcomes.value(-1).fate, ImportRecord::GivenUp);
        EXPECT_EQ(r.isGivenUp(r.entry(id), pm::FileBytes::of(at(c.sheet))), c.givenUp);
    }

    // A new import of the folder that passes over the sheet given up, as
    // it is still, keeps it given up as that file.
    ASSERT_TRUE(writeFile(at(2), zeroStart));
    fed.clear();
    taken = 0;
    feeder.setGivenUpBefore({{QByteArray("2.png"), FolderFeeder::givenUpText(QStringLiteral("文件不完整"))}});
    feed();
    feeder.setGivenUpBefore({});
    const ImportRecord again = record();
    const int id = again.entryAt(QByteArray("2.png"));
    ASSERT_GE(id, 0);
    EXPECT_TRUE(again.isGivenUp(again.entry(id), pm::FileBytes::of(at(2))));
    ASSERT_TRUE(writeFile(at(2), pngBytes(2)));
    EXPECT_FALSE(again.isGivenUp(again.entry(id), pm::FileBytes::of(at(2))));
    feeder.setTakeOnlyWhole(false);
}

// What the exam stored already (an earlier import) is had before: a new
// import passes it over without naming it, and takes the rest.
TEST_F(ImportFeed, ImagesHadBeforeAreNotTakenAgain)
{
    for (const char *name : {"1.png", "2.png", "3.png"})
        put(QString::fromLatin1(name));
    feeder.setHadBefore({{QByteArray("1.png"), {-1}}, {QByteArray("3.png"), {-1}}});
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    feed();
    feeder.setHadBefore({});
    EXPECT_EQ(fed, QStringList{QStringLiteral("2.png")});
    EXPECT_TRUE(rejected.isEmpty());
    EXPECT_TRUE(record().done());
}

// A copy name names one image. The import of a TIFF cut short with pages
// taken in and never stored (their copies removed when the import goes
// on), the TIFF then rewritten and given up: the pages taken after it get
// names no line of the record gives another image, and a page never
// stored is not counted as stored under another image's copy. A record an
// earlier version wrote, which gave such a name to another image, counts
// the name for the image its last line took it for.
TEST_F(ImportFeed, ACopyNameIsNeverGivenToAnotherImageWhileTheRecordNamesIt)
{
    put(QStringLiteral("a.tif"), tiffOfPages({1, 2, 3, 4, 5, 6}));
    put(QStringLiteral("b.tif"), tiffOfPages({7, 8, 9, 10}));
    feed(3, [&] { feeder.stop(); });
    ASSERT_GE(fed.size(), 3);
    const int a = record().entryAt(QByteArray("a.tif"));
    const int b = record().entryAt(QByteArray("b.tif"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_FALSE(record().entry(b).has(0)) << "the feed stopped within a.tif";
    // Only the first page was stored; the copies of the others are gone
    // when the import goes on.
    const QString first = record().entry(a).outcomes.value(0).text;
    const QString second = record().entry(a).outcomes.value(1).text;
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    QSet<QString> held{first};
    const QStringList namedBefore = record().takenCopies();

    // a.tif written anew, two of its pages in another order: not the file
    // listed. Given up, the import goes on with b.tif.
    put(QStringLiteral("a.tif"), tiffOfPages({1, 2, 3, 4, 6, 5}));
    feeder.setCopiesHeld(held);
    feeder.setGiveUp(true);
    feed();
    feeder.setGiveUp(false);
    ASSERT_TRUE(record().done());
    for (int page = 0; page < 4; ++page) {
        const QString copy = record().entry(b).outcomes.value(page).text;
        ASSERT_FALSE(copy.isEmpty()) << "b.tif page " << page + 1;
        EXPECT_FALSE(namedBefore.contains(copy)) << copy.toStdString() << " named a page of a.tif before";
        held.insert(copy);
    }
    // Each copy name the record's lines give, to one image only.
    {
        QMap<QString, QSet<QPair<int, int>>> imagesOf;
        for (const QByteArray &line : bytesOf(ImportRecord::fileIn(work)).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains(QStringLiteral("took")))
                imagesOf[o.value(QStringLiteral("copy")).toString()].insert(
                    {o.value(QStringLiteral("took")).toInt(), o.value(QStringLiteral("page")).toInt()});
        }
        for (auto it = imagesOf.cbegin(); it != imagesOf.cend(); ++it)
            EXPECT_EQ(it.value().size(), 1) << it.key().toStdString();
    }
    ImportRecord judgedNow = record();
    judgedNow.judge(&held, pm::readImageSources(work));
    EXPECT_EQ(judgedNow.entry(a).outcomes.value(0).fate, ImportRecord::Taken);
    EXPECT_NE(judgedNow.entry(a).outcomes.value(1).fate, ImportRecord::Taken)
        << "a.tif's second page was never stored";

    // An earlier version gave the second page's copy name to b.tif's first
    // page once its copy was gone: the name is that page's copy now.
    ASSERT_TRUE(ImportRecord::appendTaken(work, b, 0, second));
    ASSERT_TRUE(pm::recordImageSource(work, second, FeedSource{QStringLiteral("b.tif"), 0, QByteArray(32, 'k'), b}));
    held.insert(second);
    judgedNow = record();
    judgedNow.judge(&held, pm::readImageSources(work));
    EXPECT_NE(judgedNow.entry(a).outcomes.value(1).fate, ImportRecord::Taken);
    EXPECT_EQ(judgedNow.entry(b).outcomes.value(0).text, second);
    EXPECT_EQ(pm::readImageSources(work).value(second).name, QStringLiteral("b.tif"));
}

// A sheet whose decoder meets damaged data stops a feed that takes only
// whole sheets, as one whose start is damaged does; repaired in its place,
// it is taken in its turn by the same import. Whole images of every kind
// the decoders read are taken, however they are written. A page not
// recognised that is such a sheet is named as damaged (decodeFailure).
TEST_F(ImportFeed, ASheetWhoseDecoderMeetsDamagedDataStopsAFeedThatTakesOnlyWholeFiles)
{
    // A page dense with text, so that its coded data is dense too.
    const auto page = [](int seed, const QSize &size = QSize(450, 600)) {
        cv::Mat m(size.height(), size.width(), CV_8UC1, cv::Scalar(255));
        for (int i = 0; i * 36 + 40 < size.height(); ++i)
            cv::putText(m, "line " + std::to_string(seed * 100 + i) + " of a sheet", cv::Point(20, 40 + i * 36),
                        cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(0), 2);
        return m;
    };
    const auto encoded = [](const cv::Mat &m, const char *ext, const std::vector<int> &params = {}) {
        std::vector<uchar> out;
        cv::imencode(ext, m, out, params);
        return QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size()));
    };
    const auto tiff = [](const std::vector<cv::Mat> &pages, int compression) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pages.tif"));
        if (!cv::imwrite(QFile::encodeName(path).toStdString(), pages, {cv::IMWRITE_TIFF_COMPRESSION, compression}))
            return QByteArray();
        return bytesOf(path);
    };
    // A tenth cut out of its middle; the bits of 32 bytes flipped at 30 % of
    // it (at 70 % for a TIFF, in its second page's data).
    const auto cut = [](const QByteArray &b) { return b.left(b.size() * 45 / 100) + b.mid(b.size() * 55 / 100); };
    const auto flipAt = [](QByteArray b, int percent) {
        for (int i = 0; i < 32; ++i)
            b[b.size() * percent / 100 + i] = char(b[b.size() * percent / 100 + i] ^ 0xFF);
        return b;
    };
    cv::Mat colour;
    cv::cvtColor(page(3), colour, cv::COLOR_GRAY2BGR);
    cv::rectangle(colour, cv::Rect(40, 300, 200, 100), cv::Scalar(40, 80, 200), cv::FILLED);
    const QByteArray jpeg = encoded(page(1), ".jpg");
    const QByteArray progressive = encoded(page(2), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const QByteArray restarts = encoded(page(4), ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 4});
    const QByteArray colourJpeg = encoded(colour, ".jpg");
    const QByteArray png = encoded(page(5), ".png");
    const QByteArray colourPng = encoded(colour, ".png");
    const QByteArray deepPng = [&] {
        cv::Mat deep;
        page(6).convertTo(deep, CV_16UC1, 257);
        return encoded(deep, ".png");
    }();
    const QByteArray palettePng = [&] {
        QImage image(200, 150, QImage::Format_Indexed8);
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(200, 40, 40)});
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, uint((x / 7 + y / 5) % 3));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    // Two pages: a blank first one, the second dense (most of the file).
    const std::vector<cv::Mat> pages{cv::Mat(600, 450, CV_8UC1, cv::Scalar(255)), page(7)};
    const QByteArray deflateTiff = tiff(pages, 8);
    const QByteArray lzwTiff = tiff(pages, 5);
    const QByteArray plainTiff = tiff(pages, 1);
    const QByteArray bmp = encoded(page(8), ".bmp");
    for (const QByteArray &made : {jpeg, progressive, restarts, colourJpeg, png, colourPng, deepPng, palettePng,
                                   deflateTiff, lzwTiff, plainTiff, bmp})
        ASSERT_FALSE(made.isEmpty());

    struct Case
    {
        const char *name;
        const char *ext;
        QByteArray whole;
        QByteArray damaged; // empty: the whole file is taken as it is
        int pages;          // images the file holds
        int pagesBefore;    // of them, taken before the damage stops the feed
    };
    const QList<Case> cases = {
        // Must read.
        {"a baseline JPEG", "jpg", jpeg, {}, 1, 0},
        {"a progressive JPEG", "jpg", progressive, {}, 1, 0},
        {"a JPEG with restart markers", "jpg", restarts, {}, 1, 0},
        {"a colour JPEG", "jpg", colourJpeg, {}, 1, 0},
        {"a JPEG with bytes after its end", "jpg", jpeg + QByteArray(300, '\0'), {}, 1, 0},
        {"a grey PNG", "png", png, {}, 1, 0},
        {"a colour PNG", "png", colourPng, {}, 1, 0},
        {"a PNG of 16 bits", "png", deepPng, {}, 1, 0},
        {"a PNG of a palette", "png", palettePng, {}, 1, 0},
        {"a TIFF compressed by deflate", "tif", deflateTiff, {}, 2, 0},
        {"a TIFF compressed by LZW", "tif", lzwTiff, {}, 2, 0},
        {"an uncompressed TIFF", "tif", plainTiff, {}, 2, 0},
        {"a BMP", "bmp", bmp, {}, 1, 0},
        // Must read nothing.
        {"a JPEG with a tenth cut out of its middle", "jpg", jpeg, cut(jpeg), 1, 0},
        {"a JPEG with bits flipped at 30 %", "jpg", jpeg, flipAt(jpeg, 30), 1, 0},
        {"a progressive JPEG cut in its middle", "jpg", progressive, cut(progressive), 1, 0},
        {"a JPEG with restart markers, bits flipped", "jpg", restarts, flipAt(restarts, 30), 1, 0},
        {"a colour JPEG with bits flipped", "jpg", colourJpeg, flipAt(colourJpeg, 30), 1, 0},
        {"a PNG with bits flipped at 30 %", "png", png, flipAt(png, 30), 1, 0},
        {"a PNG with a tenth cut out of its middle", "png", png, cut(png), 1, 0},
        {"a TIFF whose second page's data is damaged", "tif", lzwTiff, flipAt(lzwTiff, 70), 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        feeder.setTakeOnlyWhole(true);
        const QString sheet = QDir(root).filePath(QStringLiteral("0007.%1").arg(QString::fromLatin1(c.ext)));
        put(QStringLiteral("0006.png"));
        ASSERT_TRUE(writeFile(sheet, c.damaged.isEmpty() ? c.whole : c.damaged));
        sources.insert(QStringLiteral("0007"), c.damaged.isEmpty() ? c.whole : c.damaged);
        put(QStringLiteral("0008.png"));
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        // The pages of a TIFF go in as PNG images of their own.
        const QString taken = QString::fromLatin1(c.ext) == QLatin1String("tif") ? QStringLiteral("?")
                                                                                : QStringLiteral("0007");
        if (c.damaged.isEmpty()) {
            EXPECT_TRUE(failed.isEmpty()) << failed.value(0).value(1).toString().toStdString();
            EXPECT_EQ(fed.size(), 2 + c.pages) << fed.join(' ').toStdString();
            EXPECT_TRUE(fed.contains(taken));
            EXPECT_TRUE(record().done());
            if (QString::fromLatin1(c.ext) != QLatin1String("tif")) {
                EXPECT_EQ(pm::decodeFailure(sheet), QString());
            }
            continue;
        }
        EXPECT_EQ(fed.size(), 1 + c.pagesBefore) << fed.join(' ').toStdString();
        EXPECT_FALSE(fed.contains(QStringLiteral("0007")));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), sheet);
        // (A PNG whose chunks no longer follow each other is cut short
        // before it is damaged.)
        const QString why = failed.at(0).at(1).toString();
        EXPECT_TRUE(why.contains(QStringLiteral("文件已损坏（解码时发现图像数据有误："))
                    || why.startsWith(QStringLiteral("文件不完整（图像数据在文件结束前中断）")))
            << why.toStdString();
        EXPECT_FALSE(record().done());
        if (QString::fromLatin1(c.ext) != QLatin1String("tif")) {
            EXPECT_NE(pm::decodeFailure(sheet), QString());
        }

        // Repaired in its place: taken in its turn, in the same import.
        ASSERT_TRUE(writeFile(sheet, c.whole));
        sources.insert(QStringLiteral("0007"), c.whole);
        feed();
        EXPECT_EQ(failed.size(), 1) << failed.value(1).value(1).toString().toStdString();
        EXPECT_TRUE(feeder.continuedImport());
        EXPECT_EQ(fed.size(), 2 + c.pages) << fed.join(' ').toStdString();
        EXPECT_TRUE(fed.contains(taken));
        EXPECT_EQ(fed.last(), QStringLiteral("0008.png"));
        EXPECT_TRUE(record().done());
    }
    feeder.setTakeOnlyWhole(false);
}

// A TIFF the scanning software appends pages to is the file listed with
// pages more, also when the import meets it in the middle of the append:
// its new page's data written after its end and no directory naming it
// yet, or the file being written anew and not whole yet. It is never taken
// for another file (which the user would be asked to give up for good):
// the import takes it as it is, or stops at it until it is whole, and then
// takes it with its new page.
TEST_F(ImportFeed, ATiffCaughtWhilePagesAreAppendedToItIsNoOtherFile)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(const QByteArray &)> meanwhile;
        bool takenAsItIs;
    };
    const QList<Case> cases = {
        {"its new page's data after its end", [](const QByteArray &listed) { return listed + QByteArray(5000, 'Z'); },
         true},
        {"being written anew", [](const QByteArray &) { return tiffOfPages({6, 7}).left(200); }, false},
    };
    for (const bool onlyWhole : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (onlyWhole ? ", only whole files" : ", every file"));
        ASSERT_NO_FATAL_FAILURE(fresh());
        feeder.setTakeOnlyWhole(onlyWhole);
        for (int i = 1; i <= 5; ++i)
            put(QStringLiteral("%1.png").arg(i));
        const QString tif = QDir(root).filePath(QStringLiteral("6.tif"));
        const QByteArray listed = put(QStringLiteral("6.tif"), tiffOfPages({6}));
        feed(1, [&] { feeder.stop(); });
        ASSERT_LT(fed.size(), 6);
        ASSERT_FALSE(record().entry(5).complete());
        ASSERT_TRUE(writeFile(tif, c.meanwhile(listed)));
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        feed();
        if (c.takenAsItIs) {
            EXPECT_TRUE(failed.isEmpty()) << failed.value(0).value(1).toString().toStdString();
            EXPECT_EQ(fed.size(), 6);
            EXPECT_TRUE(record().done());
            continue;
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), tif);
        EXPECT_NE(failed.at(0).at(1).toString(), FolderFeeder::replacedText());
        EXPECT_TRUE(failed.at(0).at(1).toString().startsWith(QStringLiteral("文件不完整")))
            << failed.at(0).at(1).toString().toStdString();
        EXPECT_EQ(fed.size(), 5);
        // Written whole, with its page appended.
        ASSERT_TRUE(writeFile(tif, tiffOfPages({6, 7})));
        feed();
        EXPECT_EQ(failed.size(), 1);
        EXPECT_EQ(fed.size(), 7) << "both pages taken";
        EXPECT_EQ(record().entry(5).pages, 2);
        EXPECT_TRUE(record().done());
    }
    feeder.setTakeOnlyWhole(false);
}

// A damaged TIFF whose thousand directories each name one strip the size
// of the file: what its bytes are is read with the file read at most
// about twice over, not once for each directory.
TEST(FileBytesOfATiff, AreReadWithinABoundWhateverItsDirectoriesName)
{
    class CountingBuffer : public QBuffer
    {
    public:
        using QBuffer::QBuffer;
        qint64 bytesRead = 0;

    protected:
        qint64 readData(char *data, qint64 max) override
        {
            const qint64 n = QBuffer::readData(data, max);
            bytesRead += std::max<qint64>(n, 0);
            return n;
        }
    };
    const int directories = 1000;
    const int size = 256 * 1024;
    QByteArray bytes("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](quint16 v) { bytes += char(v & 0xff); bytes += char(v >> 8); };
    const auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
    const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(quint16(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    for (int d = 0; d < directories; ++d) {
        u16(8);
        entry(256, 3, 1);               // width
        entry(257, 3, 1);               // height
        entry(258, 3, 8);               // bits per sample
        entry(259, 3, 1);               // no compression
        entry(262, 3, 1);               // black is zero
        entry(273, 4, 0);               // its strip: from the file's start...
        entry(278, 3, 1);               // rows per strip
        entry(279, 4, quint32(size));   // ...to its end
        u32(d + 1 < directories ? quint32(bytes.size() + 4) : 0);
    }
    ASSERT_LT(bytes.size(), size);
    bytes += QByteArray(size - bytes.size(), '\0');

    CountingBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QList<QByteArray> keys;
    EXPECT_FALSE(pm::tiffDataKeys(device, &keys)) << "no TIFF whose pages' data lie side by side";
    EXPECT_LE(device.bytesRead, 3 * qint64(size));
    device.bytesRead = 0;
    const pm::FileBytes read = pm::FileBytes::of(device);
    EXPECT_TRUE(read.readable());
    EXPECT_FALSE(read.known());
    EXPECT_LE(device.bytesRead, 5 * qint64(size));
}

// Sheets that come into the folder while its import runs belong to the
// stack being imported: once the feed has taken what it listed it looks at
// the folder again, and again until nothing new came in, and takes what
// came in into the same import, after what it listed, in the folder's
// order among themselves (also a sheet whose name sorts before a sheet
// taken already, and a sheet in a sub-folder made meanwhile); what is no
// image is named once. The record lists them, and the import is done.
TEST_F(ImportFeed, SheetsThatComeInWhileTheImportRunsAreTakenByItInTheFoldersOrder)
{
    for (const char *name : {"0001.png", "0002.png", "0003.png", "0004.png", "sub/0001.png"})
        put(QString::fromLatin1(name));
    int seen = 0;
    QMetaObject::Connection arrivals = QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder, [&] {
        ++seen;
        if (seen == 3) {
            // As the third sheet is taken: one whose name sorts before it,
            // two after the last, one beside a sub-folder's sheet, a new
            // sub-folder, a note.
            for (const char *name : {"0002b.png", "0005.png", "0006.png", "sub/0002.png", "new/0001.png"})
                put(QString::fromLatin1(name));
            put(QStringLiteral("notes.txt"), "scanned on Monday");
        } else if (fed.value(seen - 1) == QLatin1String("0006.png")) {
            put(QStringLiteral("0007.png")); // while what came in first is taken
        }
    });
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    feed();
    QObject::disconnect(arrivals);
    EXPECT_EQ(fed, (QStringList{"0001.png", "0002.png", "0003.png", "0004.png", "sub/0001.png", "0002b.png", "0005.png",
                                "0006.png", "sub/0002.png", "new/0001.png", "0007.png"}));
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(feeder.wentThroughAll());
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(0).toString(), QDir(root).filePath(QStringLiteral("notes.txt")));
    const ImportRecord r = judged();
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.takenCopies().size(), 11);
    int cameIn = 0;
    for (const ImportRecord::Entry &e : r.entries())
        cameIn += e.cameIn ? 1 : 0;
    EXPECT_EQ(cameIn, 7);

    // The import went through: a feed again takes nothing it took.
    fed.clear();
    taken = 0;
    feed();
    EXPECT_TRUE(fed.isEmpty()) << fed.join(' ').toStdString();
}

// Pages the scanning software appends to a TIFF while the import takes it
// are taken by the import, after the pages it listed.
TEST_F(ImportFeed, PagesAppendedToATiffBeingImportedAreTakenByTheImport)
{
    put(QStringLiteral("a.png"));
    put(QStringLiteral("b.tif"), tiffOfPages({1, 2}));
    put(QStringLiteral("c.png"));
    QList<QPair<QString, int>> pages;
    QMetaObject::Connection appended = QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder,
                                                        [&](int, const QString &copy) {
        const FeedSource from = feeder.feedSourceOf(copy);
        pages.append({from.name, from.page});
        if (from.name == QLatin1String("b.tif") && from.page == 0) {
            // Written in place, as the scanning software appends.
            QFile f(QDir(root).filePath(QStringLiteral("b.tif")));
            const QByteArray grown = tiffOfPages({1, 2, 3, 4, 5});
            ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
            ASSERT_EQ(f.write(grown), grown.size());
        }
    });
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    feed();
    QObject::disconnect(appended);
    const QList<QPair<QString, int>> expected = {{"a.png", -1}, {"b.tif", 0}, {"b.tif", 1}, {"c.png", -1},
                                                 {"b.tif", 2},  {"b.tif", 3}, {"b.tif", 4}};
    EXPECT_EQ(pages, expected);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(feeder.wentThroughAll());
    const ImportRecord r = judged();
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.entry(r.entryAt(QByteArray("b.tif"))).pages, 5);
    EXPECT_EQ(r.takenCopies().size(), 7);
}

// A sheet that came in and is not whole yet (a copy still being written)
// is waited for a moment; still not whole, it ends the import at it, also
// for a feed that takes sheets cut short of its listing: named, not taken,
// the sheets after it neither, the import not done. Fed again once it is
// whole, the import takes what it left, and only that.
TEST_F(ImportFeed, ASheetThatCameInNotWholeEndsTheImportAndIsTakenByItOnceWhole)
{
    feeder.setTakeOnlyWhole(false);
    for (const char *name : {"0001.png", "0002.png", "0003.png"})
        put(QString::fromLatin1(name));
    const QByteArray whole = pngBytes(40);
    bool copied = false;
    QMetaObject::Connection arrivals = QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder, [&] {
        if (copied)
            return;
        copied = true;
        put(QStringLiteral("0004.png"), whole.left(whole.size() - 12));
        put(QStringLiteral("0005.png"));
    });
    QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
    QSignalSpy incomplete(&feeder, &FolderFeeder::fileIncomplete);
    feed();
    QObject::disconnect(arrivals);
    const QString fourth = QDir(root).filePath(QStringLiteral("0004.png"));
    EXPECT_EQ(fed, (QStringList{"0001.png", "0002.png", "0003.png"}));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), fourth);
    EXPECT_TRUE(failed.at(0).at(1).toString().startsWith(QStringLiteral("文件不完整")))
        << failed.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(incomplete.isEmpty());
    EXPECT_FALSE(feeder.wentThroughAll());
    EXPECT_FALSE(record().done());
    EXPECT_EQ(record().notTaken(), (QStringList{fourth, QDir(root).filePath(QStringLiteral("0005.png"))}));

    put(QStringLiteral("0004.png"), whole);
    feed();
    EXPECT_TRUE(feeder.continuedImport());
    EXPECT_TRUE(feeder.wentThroughAll());
    EXPECT_EQ(fed, (QStringList{"0001.png", "0002.png", "0003.png", "0004.png", "0005.png"}));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(record().done());
}

// A scanner writes its stack a sheet at a time, a moment apart, into the
// folder being imported: a look between two of its sheets finds nothing
// new, and the feed still takes every sheet, in order, and goes through.
TEST_F(ImportFeed, SheetsThatComeInAMomentApartAreTakenByTheImport)
{
    for (const char *name : {"0001.png", "0002.png"})
        put(QString::fromLatin1(name));
    // Three feed ticks apart: more than the feed takes to look again.
    const int apart = 3 * FolderFeeder::TickMs;
    int next = 2;
    QTimer scanner;
    scanner.setInterval(apart);
    QObject::connect(&scanner, &QTimer::timeout, &feeder, [&] {
        put(QStringLiteral("%1.png").arg(++next, 4, 10, QLatin1Char('0')));
        if (next == 8)
            scanner.stop();
    });
    QMetaObject::Connection begins = QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder, [&] {
        if (!scanner.isActive() && next == 2)
            scanner.start();
    });
    feed();
    QObject::disconnect(begins);
    ASSERT_EQ(next, 8) << "the feed ended as the sheets were still coming";
    EXPECT_EQ(fed, (QStringList{"0001.png", "0002.png", "0003.png", "0004.png", "0005.png", "0006.png", "0007.png",
                                "0008.png"}));
    EXPECT_TRUE(feeder.wentThroughAll());
    EXPECT_TRUE(judged().done());
}

// Sheets that keep coming, look after look: the feed takes them for a
// while (LooksAgain looks), then names what came in after that, leaves it
// in the import's record not taken and ends before it went through; fed
// again, the import takes what it left.
TEST_F(ImportFeed, SheetsThatKeepComingAreNamedAfterAWhileAndTakenWhenTheImportGoesOn)
{
    put(QStringLiteral("0001.png"));
    int next = 0;
    bool keepComing = true;
    QMetaObject::Connection arrivals = QObject::connect(&feeder, &FolderFeeder::imgReady, &feeder, [&] {
        if (keepComing)
            put(QStringLiteral("late-%1.png").arg(++next, 2, 10, QLatin1Char('0')));
    });
    QSignalSpy rejected(&feeder, &FolderFeeder::fileRejected);
    feed();
    keepComing = false;
    QStringList expected{QStringLiteral("0001.png")};
    for (int n = 1; n <= FolderFeeder::LooksAgain; ++n)
        expected << QStringLiteral("late-%1.png").arg(n, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(fed, expected);
    const QString left = QDir(root).filePath(QStringLiteral("late-%1.png").arg(FolderFeeder::LooksAgain + 1));
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.at(0).at(0).toString(), left);
    EXPECT_EQ(rejected.at(0).at(1).toString(), FolderFeeder::keptComingText());
    EXPECT_FALSE(feeder.wentThroughAll());
    EXPECT_EQ(record().notTaken(), QStringList{left});
    EXPECT_TRUE(record().stoppedBy().startsWith(left)) << record().stoppedBy().toStdString();

    feed();
    QObject::disconnect(arrivals);
    EXPECT_TRUE(feeder.continuedImport());
    EXPECT_TRUE(feeder.wentThroughAll());
    EXPECT_EQ(fed, expected << QStringLiteral("late-%1.png").arg(FolderFeeder::LooksAgain + 1));
    EXPECT_TRUE(record().done());
}

// How a batch's last run ended, as the result page tells it: a run of this
// process is told by what stopped it, never as one a crash cut short, also
// when its folder's run record could not be rewritten (a full disk); after
// a restart the import's record says how much is left and why it stopped.
TEST(BatchRunEndOfAnImport, TheCauseThatStoppedItAndWhatIsLeft)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("scans"));
    const QString work = dir.filePath(QStringLiteral("batch"));
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(writeFile(QDir(root).filePath(QStringLiteral("%1.png").arg(i)), pngBytes(i)));
    ASSERT_TRUE(QDir().mkpath(work));
    const pm::FolderTree tree = pm::FolderTree::list(root, work);
    ImportRecord record;
    ASSERT_TRUE(ImportRecord::begin(work, tree, {}, &record, nullptr));
    ASSERT_TRUE(ImportRecord::appendTaken(work, 0, -1, QStringLiteral("000001.png.norvel.png")));
    ASSERT_TRUE(record.noteStop(work, QStringLiteral("%1/2.png（No space left on device）").arg(root)));
    // The run record still says running: the disk took no more of it.
    pm::BatchRunRecord run;
    run.state = pm::BatchRunRecord::Running;
    run.feederType = 1;
    run.sourceFolder = root;
    ASSERT_TRUE(pm::writeBatchRun(work, run));

    pm::BatchRunHere here;
    here.ran = true;
    here.stoppedBy = QStringLiteral("图片无法写入工作文件夹");
    pm::BatchRunEnd end = pm::batchRunEnd(work, 1, nullptr, here);
    EXPECT_EQ(end.kind, pm::BatchRunEnd::Stopped);
    EXPECT_EQ(end.why, here.stoppedBy);
    EXPECT_EQ(end.notRead, 3);

    // After a restart the import's record tells what stopped its feed,
    // whatever the run record could still be written then (it says the run
    // is running).
    end = pm::batchRunEnd(work, 1, nullptr);
    EXPECT_EQ(end.kind, pm::BatchRunEnd::Stopped);
    EXPECT_EQ(end.why, QStringLiteral("%1/2.png（No space left on device）").arg(root));
    EXPECT_EQ(end.notRead, 3);
    // A run that ended, its import not done: stopped, as the record says.
    run.state = pm::BatchRunRecord::Ended;
    ASSERT_TRUE(pm::writeBatchRun(work, run));
    end = pm::batchRunEnd(work, 1, nullptr);
    EXPECT_EQ(end.kind, pm::BatchRunEnd::Stopped);
    EXPECT_EQ(end.why, QStringLiteral("%1/2.png（No space left on device）").arg(root));
    EXPECT_EQ(end.notRead, 3);
    // A feed that went on with the import since, and was killed: what
    // stopped the earlier feed is past, the run record tells the kill.
    ASSERT_TRUE(record.noteFeed(work));
    run.state = pm::BatchRunRecord::Running;
    ASSERT_TRUE(pm::writeBatchRun(work, run));
    end = pm::batchRunEnd(work, 1, nullptr);
    EXPECT_EQ(end.kind, pm::BatchRunEnd::CutByKill);
    EXPECT_EQ(end.notRead, 3);
    run.state = pm::BatchRunRecord::Ended;
    ASSERT_TRUE(pm::writeBatchRun(work, run));
    // A run of this process that took everything ended complete.
    for (int i = 1; i < 4; ++i)
        ASSERT_TRUE(ImportRecord::appendTaken(work, i, -1, QStringLiteral("%1.png.norvel.png").arg(i + 1, 6, 10, QLatin1Char('0'))));
    here.stoppedBy.clear();
    EXPECT_EQ(pm::batchRunEnd(work, 1, nullptr, here).kind, pm::BatchRunEnd::Complete);
}

} // namespace

namespace {

// An import of images numbered 1..images in root (added to what root holds)
// into work whose run ended after it took its first image.
void importEndedAfterItsFirstImage(const QString &root, const QString &work, int images)
{
    for (int i = 1; i <= images; ++i)
        ASSERT_TRUE(writeFile(QDir(root).filePath(QStringLiteral("%1.png").arg(i)), pngBytes(i)));
    ASSERT_TRUE(QDir().mkpath(work));
    ImportRecord record;
    ASSERT_TRUE(ImportRecord::begin(work, pm::FolderTree::list(root, work), {}, &record, nullptr));
    ASSERT_TRUE(ImportRecord::appendTaken(work, 0, -1, QStringLiteral("000001.png.norvel.png")));
    pm::BatchRunRecord run;
    run.state = pm::BatchRunRecord::Ended;
    run.feederType = 1;
    run.sourceFolder = root;
    ASSERT_TRUE(pm::writeBatchRun(work, run));
}

// A folder of the import that cannot be listed now (a share not mounted)
// is named as such, its images not known; it is never counted as empty.
TEST(BatchRunEndOfAnImport, AFolderThatCannotBeListedIsNamedNotCountedAsEmpty)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("scans"));
    const QString work = dir.filePath(QStringLiteral("batch"));
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::link(share, QDir(root).filePath(QStringLiteral("sub"))));
    ASSERT_NO_FATAL_FAILURE(importEndedAfterItsFirstImage(root, work, 2));

    pm::BatchRunEnd end = pm::batchRunEnd(work, 1, nullptr);
    EXPECT_EQ(end.kind, pm::BatchRunEnd::Stopped);
    EXPECT_EQ(end.notRead, 1);
    EXPECT_EQ(end.foldersNotRead, QStringList{QDir(root).filePath(QStringLiteral("sub"))});
    QStringList unknown;
    EXPECT_EQ(pm::imagesLeftOf(ImportRecord::read(work), &unknown), 1);
    EXPECT_EQ(unknown, QStringList{QDir(root).filePath(QStringLiteral("sub"))});

    // The share is there again: its images are counted.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(writeFile(QDir(share).filePath(QStringLiteral("%1.png").arg(i)), pngBytes(10 + i)));
    end = pm::batchRunEnd(work, 1, nullptr);
    EXPECT_EQ(end.notRead, 4);
    EXPECT_TRUE(end.foldersNotRead.isEmpty());
}

// A batch's own records (its import's record, the record of its copies'
// sources, the list of images kept, the run's record) are read only as
// plain files of the size such a record has: a pipe in the place of one is
// not waited on, a link to a device that never ends is not read without
// end; each reads as a record that cannot be read.
TEST(BatchRecords, AreReadOnlyAsPlainFilesOfABoundedSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString batch = dir.filePath(QStringLiteral("batch"));
    struct Reader
    {
        const char *file;
        std::function<bool()> readsAsNone; // read, and nothing of it taken for a record
    };
    const QList<Reader> readers = {
        {"import.jsonl", [&] { return ImportRecord::read(batch).isNull(); }},
        {"sources.tsv",
         [&] {
             QStringList problems;
             return pm::readImageSources(batch, &problems).isEmpty() && !problems.isEmpty();
         }},
        {"kept-images.txt", [&] { return pm::BatchEngine::keptImages(batch, 1, nullptr).isEmpty(); }},
        {"run.json", [&] { return pm::readBatchRun(batch).state == pm::BatchRunRecord::None; }},
    };
    for (const Reader &r : readers)
        for (const bool pipe : {true, false}) {
            SCOPED_TRACE(std::string(r.file) + (pipe ? " a pipe" : " a link to /dev/zero"));
            QDir(batch).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(batch));
            const QString path = QDir(batch).filePath(QString::fromLatin1(r.file));
            if (pipe) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
            }
            // The read runs on a thread of its own: a reader that waits on
            // the pipe is let go by a writer the test opens, and fails.
            std::atomic_bool done{false};
            bool none = false;
            std::thread reader([&] {
                none = r.readsAsNone();
                done = true;
            });
            const bool ended = waitUntil([&] { return done.load(); }, 10000);
            if (!ended && pipe) {
                QFile writer(path);
                writer.open(QIODevice::WriteOnly);
            }
            reader.join();
            EXPECT_TRUE(ended) << "the read waited on the file";
            EXPECT_TRUE(none);
        }
}

// A batch's import record or list of kept images that is there and cannot
// be read (larger than any such file, a pipe, a link to /dev/zero or to
// nothing, a folder, not readable to its user, an import record that is
// empty) is read as unknown, naming the file and why, never as none: what
// the batch took is not known. Nothing there is none. A kept list that is
// empty is unknown too: the list is made with its first line and only
// gains lines, so one emptied says nothing of the copies the batch keeps.
TEST(BatchRecords, ARecordThatIsThereAndCannotBeReadIsUnknownNeverNone)
{
    using tallmark::test::Unreadable;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Open to every user: only the file itself is not readable to one.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    const QString root = dir.filePath(QStringLiteral("scans"));
    const QString batch = dir.filePath(QStringLiteral("batch"));
    ASSERT_TRUE(writeFile(QDir(root).filePath(QStringLiteral("1.png")), pngBytes(1)));
    ASSERT_TRUE(writeFile(QDir(root).filePath(QStringLiteral("2.png")), pngBytes(2)));
    ASSERT_TRUE(QDir().mkpath(batch));
    ImportRecord begun;
    ASSERT_TRUE(ImportRecord::begin(batch, pm::FolderTree::list(root, batch), {}, &begun, nullptr));
    ASSERT_TRUE(ImportRecord::appendTaken(batch, 0, -1, QStringLiteral("000001.png.norvel.png")));
    ASSERT_TRUE(writeFile(QDir(batch).filePath(QStringLiteral("000002.png.norvel.png")), pngBytes(2)));
    ASSERT_TRUE(pm::BatchWorker::addKeptImage(batch, 2, QStringLiteral("000002.png.norvel.png"), nullptr));
    const QString recordFile = ImportRecord::fileIn(batch);
    const QString keptFile = pm::BatchEngine::keptListIn(batch);
    const QByteArray record = bytesOf(recordFile);
    const QByteArray kept = bytesOf(keptFile);
    ASSERT_FALSE(ImportRecord::read(batch).isNull());
    ASSERT_EQ(pm::BatchEngine::keptImagesOf(batch, 1, nullptr).images.size(), 1);

    // What each read gives: whether it is unknown, naming which file, and
    // whether it read as none.
    struct Read
    {
        bool unknown = false;
        QString file;
        QString why;
        bool none = false;
    };
    const auto readRecord = [&] {
        const ImportRecord r = ImportRecord::read(batch);
        const ImportRecord judged = pm::judgedImport(batch, 1, nullptr);
        EXPECT_EQ(judged.isUnknown(), r.isUnknown());
        return Read{r.isUnknown(), r.unknownFile(), r.unknownWhy(), r.isNull() && !r.isUnknown()};
    };
    const auto readKept = [&] {
        const pm::BatchEngine::Kept k = pm::BatchEngine::keptImagesOf(batch, 1, nullptr);
        return Read{k.isUnknown(), k.isUnknown() ? keptFile : QString(), k.unknown,
                    !k.isUnknown() && k.images.isEmpty()};
    };
    struct File
    {
        QString path;
        QByteArray bytes;
        qint64 bound;
        std::function<Read()> read;
    };
    const QList<File> files = {{recordFile, record, 256LL * 1024 * 1024, readRecord},
                               {keptFile, kept, 64LL * 1024 * 1024, readKept}};
    for (const File &f : files) {
        for (const Unreadable kind : tallmark::test::everyUnreadable()) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QFileInfo(f.path).fileName(), QString::fromLatin1(nameOf(kind)))
                             .toStdString());
            QString why;
            ASSERT_TRUE(tallmark::test::makeUnreadable(f.path, kind, f.bound, f.bytes, &why)) << why.toStdString();
            // On a thread of its own: a reader that waits on the pipe is
            // let go by a writer the test opens, and fails. A file without
            // the right to read it is read as a user without the right to
            // pass file permissions by.
            std::atomic_bool done{false};
            bool rightsDropped = true;
            Read read;
            std::thread reader([&] {
                std::unique_ptr<tallmark::test::WithoutRightsToPassBy> user;
                if (kind == Unreadable::NoRightToRead) {
                    user = std::make_unique<tallmark::test::WithoutRightsToPassBy>();
                    rightsDropped = user->ok();
                }
                read = f.read();
                done = true;
            });
            const bool ended = waitUntil([&] { return done.load(); }, 10000);
            if (!ended && kind == Unreadable::Pipe) {
                QFile writer(f.path);
                writer.open(QIODevice::WriteOnly);
            }
            reader.join();
            ASSERT_TRUE(rightsDropped);
            EXPECT_TRUE(ended) << "the read waited on the file";
            {
                EXPECT_TRUE(read.unknown);
                EXPECT_FALSE(read.none);
                EXPECT_EQ(read.file, f.path);
                EXPECT_FALSE(read.why.isEmpty());
                if (kind == Unreadable::NoRightToRead) {
                    EXPECT_EQ(read.why, QString::fromLocal8Bit(std::strerror(EACCES)));
                }
                if (kind == Unreadable::Empty) {
                    EXPECT_EQ(read.why, QStringLiteral("it is empty"));
                }
            }
            ASSERT_TRUE(tallmark::test::putBack(f.path, f.bytes));
        }
        // Nothing there is none.
        ASSERT_TRUE(QFile::remove(f.path));
        const Read none = f.read();
        EXPECT_FALSE(none.unknown) << none.why.toStdString();
        EXPECT_TRUE(none.none);
        ASSERT_TRUE(tallmark::test::putBack(f.path, f.bytes));
        EXPECT_FALSE(f.read().unknown);
    }
}

// A feed into a batch whose import record is there and cannot be read
// takes nothing into it, leaves the record as it is and names it: taken
// for none, the record would have the batch store again what it took.
TEST_F(ImportFeed, ABatchWhoseRecordCannotBeReadTakesNothingAndKeepsItsRecord)
{
    using tallmark::test::Unreadable;
    // Open to every user: only the record is not readable to one.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    for (int i = 1; i <= 4; ++i)
        put(QStringLiteral("%1.png").arg(i));
    feed(2, [&] { feeder.stop(); });
    const int first = fed.size();
    ASSERT_GE(first, 2);
    ASSERT_FALSE(record().done());
    const QString recordFile = ImportRecord::fileIn(work);
    const QByteArray bytes = bytesOf(recordFile);
    for (const Unreadable kind : {Unreadable::Pipe, Unreadable::Folder, Unreadable::NoRightToRead, Unreadable::Empty}) {
        SCOPED_TRACE(nameOf(kind));
        ASSERT_TRUE(tallmark::test::makeUnreadable(recordFile, kind, 0, bytes));
        QSignalSpy failed(&feeder, &FolderFeeder::sourceFailed);
        QSignalSpy none(&feeder, &FolderFeeder::noimage);
        {
            // The feed reads the record as it starts, on this thread.
            std::unique_ptr<tallmark::test::WithoutRightsToPassBy> user;
            if (kind == Unreadable::NoRightToRead) {
                user = std::make_unique<tallmark::test::WithoutRightsToPassBy>();
                ASSERT_TRUE(user->ok());
            }
            feed();
        }
        EXPECT_EQ(fed.size(), first) << "nothing taken";
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), recordFile);
        EXPECT_TRUE(failed.at(0).at(1).toString().startsWith(QStringLiteral("本批次的导入记录无法读取："))) 
            << failed.at(0).at(1).toString().toStdString();
        EXPECT_TRUE(none.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath(QStringLiteral("import.2.jsonl")))) << "no record begun";
        ASSERT_TRUE(tallmark::test::putBack(recordFile, bytes));
    }
    feed();
    EXPECT_EQ(fed, (QStringList{"1.png", "2.png", "3.png", "4.png"})) << "each taken once";
    EXPECT_TRUE(judged().done());
}

// An import cut short whose folder was moved away and another made at its
// path (another scan under the names it listed) cannot go on from the
// folder there now: its end says so, with what it listed and did not take,
// the folder there not counted. With nothing at the path (moved away only)
// and with its own folder back, it says nothing of the kind.
TEST(BatchRunEndOfAnImport, AnotherFolderAtItsPathIsToldUntilItsOwnIsBack)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("scans"));
    const QString away = dir.filePath(QStringLiteral("scans-away"));
    const QString work = dir.filePath(QStringLiteral("batch"));
    ASSERT_NO_FATAL_FAILURE(importEndedAfterItsFirstImage(root, work, 4));

    struct Case
    {
        const char *what;
        std::function<bool()> make; // the path as the case has it
        bool replaced;
        int notRead;
    };
    const Case cases[] = {
        {"its own folder", [] { return true; }, false, 3},
        {"moved away, nothing in its place", [&] { return QDir().rename(root, away); }, false, 3},
        // Another scan under names the import listed: a sheet, one the
        // scanner is still writing (nothing a feed would take), one more.
        // The three its own folder holds are what is left.
        {"another folder at its path",
         [&] {
             return writeFile(QDir(root).filePath(QStringLiteral("2.png")), pngBytes(22))
                    && writeFile(QDir(root).filePath(QStringLiteral("3.png")), QByteArray())
                    && writeFile(QDir(root).filePath(QStringLiteral("5.png")), pngBytes(25));
         },
         true, 3},
        {"its own folder back",
         [&] { return QDir(root).removeRecursively() && QDir().rename(away, root); }, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        const pm::BatchRunEnd end = pm::batchRunEnd(work, 1, nullptr);
        EXPECT_EQ(end.kind, pm::BatchRunEnd::Stopped);
        EXPECT_EQ(end.replacedFolder, c.replaced ? root : QString());
        EXPECT_EQ(end.notRead, c.notRead);
        EXPECT_TRUE(end.foldersNotRead.isEmpty());
    }
}

} // namespace
