// The batch worker through its batch engine: copies named by image count,
// sheet and image numbers, the hand-over to the result handler, the end of
// a run (stoped once, after the last surface), a second run in the same batch
// folder, and own cards recognised and stored on the pool.
#include "BatchTestSupport.h"
#include "LogCapture.h"
#include "UnreadableFiles.h"
#include "WaitUntil.h"

#include "batch/BatchRun.h"
#include "batch/BatchWorker.h"
#include "batch/FolderFeeder.h"
#include "batch/FolderTree.h"
#include "batch/ImageIntake.h"
#include "batch/ImportRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QMutex>
#include <QProcess>
#include <QWaitCondition>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

using namespace pm;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

namespace {

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

QMap<QString, QByteArray> digests(const QString &dir)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : QDir(dir).entryList(QDir::Files))
        out[name] = digest(QDir(dir).filePath(name));
    return out;
}

void writeSmallImage(const QString &path, int seed)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(qRgb(seed * 30 % 256, 0, 0));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(img.save(&f, "PNG"));
}

// When (ms after it was made) log lines with given texts were written, for
// as long as it exists; the lines still reach the previous handler.
class LineTimes
{
public:
    explicit LineTimes(QStringList needles)
    {
        const QMutexLocker lock(&s_mutex);
        s_needles = std::move(needles);
        s_times.clear();
        s_clock.start();
        s_previous = qInstallMessageHandler(record);
    }
    ~LineTimes() { qInstallMessageHandler(s_previous); }
    std::vector<qint64> of(const QString &needle) const
    {
        const QMutexLocker lock(&s_mutex);
        return s_times.value(needle);
    }

private:
    static void record(QtMsgType t, const QMessageLogContext &c, const QString &m)
    {
        {
            const QMutexLocker lock(&s_mutex);
            for (const QString &needle : qAsConst(s_needles))
                if (m.contains(needle))
                    s_times[needle].push_back(s_clock.elapsed());
        }
        if (s_previous)
            s_previous(t, c, m);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_needles;
    static inline QHash<QString, std::vector<qint64>> s_times;
    static inline QElapsedTimer s_clock;
    static inline QtMessageHandler s_previous = nullptr;
};

// Parsers whose recognitions wait until the test lets the image numbers up
// to a limit through.
class GatedParsers : public ParserFactory
{
public:
    explicit GatedParsers(QSharedPointer<ParserFactory> inner)
        : m_inner(std::move(inner))
    {
    }
    ~GatedParsers() override { letThrough(std::numeric_limits<int>::max()); }
    void letThrough(int upToImage)
    {
        const QMutexLocker lock(&m_gate->mutex);
        m_gate->limit = upToImage;
        m_gate->changed.wakeAll();
    }
    QSharedPointer<IParser> create() override { return QSharedPointer<IParser>(new Parser(m_inner->create(), m_gate)); }

private:
    struct Gate
    {
        QMutex mutex;
        QWaitCondition changed;
        int limit = 0;
    };
    class Parser : public IParser
    {
    public:
        Parser(QSharedPointer<IParser> inner, QSharedPointer<Gate> gate)
            : m_inner(std::move(inner))
            , m_gate(std::move(gate))
        {
        }
        bool parse(QSharedPointer<AutoParseRequest> r, QSharedPointer<ParseOutcome> *o) override
        {
            {
                const QMutexLocker lock(&m_gate->mutex);
                while (r->batchSurfaceNo > m_gate->limit)
                    m_gate->changed.wait(&m_gate->mutex);
            }
            return m_inner->parse(r, o);
        }
        bool parseWithMarkers(QSharedPointer<MarkerParseRequest> r, QSharedPointer<ParseOutcome> *o) override
        {
            return m_inner->parseWithMarkers(r, o);
        }
        bool parseWithSurface(QSharedPointer<SurfaceParseRequest> r, QSharedPointer<ParseOutcome> *o) override
        {
            return m_inner->parseWithSurface(r, o);
        }

    private:
        QSharedPointer<IParser> m_inner;
        QSharedPointer<Gate> m_gate;
    };
    QSharedPointer<ParserFactory> m_inner;
    QSharedPointer<Gate> m_gate = QSharedPointer<Gate>::create();
};

const QString kHandOver = QStringLiteral("开始处理识别结果");
const QString kRunEnd = QStringLiteral("本次扫描共扫描(");

TEST(BatchWorkerNames, CopyNameTable)
{
    const std::vector<std::tuple<int, QString, QString>> table = {
        {3, "/in/IMG_0007.JPG", "000003.JPG"},
        {1, "a.png", "000001.png"},
        {999999, "x.jpg", "999999.jpg"},
        {1000000, "x.jpg", "1000000.jpg"},
        {5, "/in/noext", "000005."},
        {3, "/b/000003.jpg.norvel.png", "000003.jpg.norvel.png"},
        {12, "scan.tar.gz", "000012.tar.gz"},
    };
    for (const auto &[n, source, name] : table)
        EXPECT_EQ(BatchWorker::copyName(n, source), name) << source.toStdString();
}

TEST(BatchWorkerNames, HighestNumberedFile)
{
    QTemporaryDir dir;
    EXPECT_EQ(BatchWorker::highestNumberedFile(dir.path()), 0);
    for (const char *name : {"000002.jpg", "000017.jpg.norvel.png", "12abc.png", "notes.txt", "000009."})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("000099"); // a surface folder, not an image
    EXPECT_EQ(BatchWorker::highestNumberedFile(dir.path()), 17);
    EXPECT_EQ(BatchWorker::highestNumberedFile(QString()), 0);
}

class BatchWorkerRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        exam = QSharedPointer<btest::TestExam>::create(db.dao, kit.schema());
        batch = btest::makeBatch(exam, root.path());
    }

    // Starts a run, feeds it small images by hand and ends the feed at once.
    void runFedByHand(int images)
    {
        auto feeder = QSharedPointer<btest::ManualFeeder>::create();
        batch->setFeeder(feeder);
        batch->start();
        ASSERT_TRUE(waitUntil([&] { return feeder->running.load(); }));
        for (int i = 1; i <= images; ++i) {
            const QString path = source.filePath(QStringLiteral("%1.png").arg(i));
            writeSmallImage(path, i);
            emit feeder->imgReady(i, path);
        }
        feeder->finish();
    }

    // Four sheets in the source folder, fed to the batch by a folder feed.
    void feedFourSheets(QSharedPointer<FolderFeeder> *feeder)
    {
        for (int i = 1; i <= 4; ++i) {
            QFile f(source.filePath(QStringLiteral("%1.png").arg(i)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(btest::seededPng(i));
        }
        *feeder = QSharedPointer<FolderFeeder>::create();
        (*feeder)->setRootDir(source.path());
        batch->setFeeder(*feeder);
    }

    struct StoredRow
    {
        int sheet = 0;
        int image = 0;
        QString local;
        QString remote;
        QString student;
    };
    std::map<int, StoredRow> rows()
    {
        std::map<int, StoredRow> out;
        PM_DB_HELPER(h, db.dao);
        QSqlQuery q(h.database());
        EXPECT_TRUE(q.exec("select surface_id, batch_sheet_no, batch_surface_no, local_path, remote_path, student_id "
                           "from student_surface"));
        while (q.next())
            out[q.value(0).toInt()] = {q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString(),
                                       q.value(4).toString(), q.value(5).toString()};
        return out;
    }

    btest::OwnCardKit kit;
    QTemporaryDir root;
    QTemporaryDir source;
    rtest::ExamDb db{{"20240001", "20240002", "20240003", "20240004"}, {1}};
    QSharedPointer<btest::TestExam> exam;
    QSharedPointer<BatchEngine> batch;
};

TEST_F(BatchWorkerRun, SheetAndImageNumbersCopiesAndOneStopAfterTheLastSurface)
{
    auto feeder = QSharedPointer<btest::ManualFeeder>::create();
    batch->setFeeder(feeder);
    EXPECT_EQ(batch->getFeederType(), 2);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    LogCapture log;
    batch->start();
    EXPECT_EQ(feeder->workDir, batch->fullDir());
    ASSERT_TRUE(waitUntil([&] { return feeder->running.load(); }));

    const QString dir = batch->fullDir();
    writeSmallImage(source.filePath("front.png"), 1);
    writeSmallImage(source.filePath("back.png"), 2);
    writeSmallImage(source.filePath("noext"), 3);
    // An image the daemon already wrote into the batch folder under the very
    // name the worker gives it: it is not copied onto itself.
    writeSmallImage(QDir(dir).filePath("000004.png"), 4);
    const QByteArray inPlace = digest(QDir(dir).filePath("000004.png"));
    emit feeder->imgReady(7, source.filePath("front.png"));
    emit feeder->imgReady(7, source.filePath("back.png"));  // same sheet
    emit feeder->imgReady(8, source.filePath("noext"));
    emit feeder->imgReady(9, QDir(dir).filePath("000004.png"));
    emit feeder->imgReady(9, source.filePath("missing.png")); // cannot be read: queued all the same
    ASSERT_TRUE(waitUntil([&] { return batch->worker() && batch->worker()->processedCount() == 5; }, 30000));
    EXPECT_EQ(stoped.count(), 0); // the feeder still runs
    feeder->finish();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 30000));
    EXPECT_FALSE(waitUntil([&] { return stoped.count() > 1; }, 1200));

    const auto r = rows();
    ASSERT_EQ(r.size(), 5u);
    std::vector<std::pair<int, int>> numbers;
    QStringList names;
    for (const auto &[id, row] : r) {
        numbers.push_back({row.sheet, row.image});
        names << QFileInfo(row.local).fileName();
        EXPECT_EQ(QFileInfo(row.local).absolutePath(), QFileInfo(dir).absoluteFilePath());
        EXPECT_EQ(row.remote, QStringLiteral("b1/") + QFileInfo(row.local).fileName());
    }
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}};
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(names, (QStringList{"000001.png", "000002.png", "000003.", "000004.png", "000005.png"}));
    EXPECT_EQ(digest(QDir(dir).filePath("000001.png")), digest(source.filePath("front.png")));
    EXPECT_EQ(digest(QDir(dir).filePath("000003.")), digest(source.filePath("noext")));
    EXPECT_EQ(digest(QDir(dir).filePath("000004.png")), inPlace);
    EXPECT_FALSE(QFile::exists(QDir(dir).filePath("000005.png")));
    EXPECT_EQ(log.count(QStringLiteral("新添加一张题卡进入处理队列当前队列大小为：")), 5);
    EXPECT_EQ(log.count(QStringLiteral("识别耗时(0页)：")), 5); // nothing recognisable in these
    EXPECT_TRUE(log.contains(QStringLiteral("本次扫描共扫描(5)页，总用时(")));
    // Parse tasks only reach the pool of the batch's worker; it has one
    // thread per processor.
    EXPECT_EQ(batch->worker()->threadPool()->maxThreadCount(), QThread::idealThreadCount());
    EXPECT_EQ(db.count("select batch_status from batch where batch_id=1"), 2);
}

TEST_F(BatchWorkerRun, OwnCardsRecognisedStoredAndHandedOverAtLeast300msApart)
{
    const int sheets = 4;
    int n = 0;
    for (int s = 0; s < sheets; ++s)
        for (int side = 0; side < kit.sides(); ++side)
            kit.writeSide(source.filePath(QStringLiteral("scan%1.jpg").arg(++n, 3, 10, QLatin1Char('0'))),
                          "2024000" + std::to_string(s + 1), side, s % 2 ? 3 : 1);
    auto feeder = QSharedPointer<FolderFeeder>::create();
    feeder->setRootDir(source.path());
    batch->setFeeder(feeder);

    // Hand-overs are timed from the log lines that announce them.
    std::vector<qint64> flushTimes;
    {
        const LineTimes times({kHandOver});
        QSignalSpy stoped(batch.data(), &Service::stoped);
        batch->start();
        const bool ended = waitUntil([&] { return stoped.count() == 1; }, 120000);
        flushTimes = times.of(kHandOver);
        ASSERT_TRUE(ended);
    }

    const auto r = rows();
    ASSERT_EQ(int(r.size()), n);
    int i = 0;
    for (const auto &[id, row] : r) {
        EXPECT_EQ(row.student, QStringLiteral("2024000%1").arg(i / kit.sides() + 1)) << id;
        EXPECT_EQ(QFileInfo(row.local).fileName(),
                  QStringLiteral("%1.jpg.norvel.png").arg(i + 1, 6, 10, QLatin1Char('0')));
        ++i;
    }
    // The folder feeder's copies were taken as they were: no second copy.
    EXPECT_EQ(QDir(batch->fullDir()).entryList({"*.jpg"}, QDir::Files).size(), 0);
    ASSERT_FALSE(flushTimes.empty());
    for (size_t k = 1; k < flushTimes.size(); ++k)
        EXPECT_GE(flushTimes[k] - flushTimes[k - 1], BatchWorker::FlushSpacingMs - 5) << k;
}

// A paper submitted with its first side only; its second side comes in a
// later run of the batch and joins it. The run takes the paper's submission
// back, since that page has no commit to upload it with, and says so (the
// result page shows it in a box).
TEST_F(BatchWorkerRun, ASideThatJoinsASubmittedPaperTakesItsSubmissionBackAndIsTold)
{
    kit.writeSide(source.filePath(QStringLiteral("s0.jpg")), "20240001", 0);
    auto feeder = QSharedPointer<FolderFeeder>::create();
    feeder->setRootDir(source.path());
    batch->setFeeder(feeder);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    QSignalSpy errors(batch.data(), &BatchEngine::errord);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 60000));
    ASSERT_EQ(rows().size(), size_t(1));
    db.exec(QStringLiteral("update student_surface set surface_status=surface_status|3145728, commit_id=10001, "
                           "paper_upload_status=2"));
    const int paper = db.count("select paper_id from student_surface");

    ASSERT_TRUE(QFile::remove(source.filePath(QStringLiteral("s0.jpg"))));
    kit.writeSide(source.filePath(QStringLiteral("s1.jpg")), "20240001", 1);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 2 && !errors.isEmpty(); }, 60000));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).at(0).toInt(), int(BatchEngine::SubmissionWithdrawn));
    EXPECT_TRUE(errors.at(0).at(1).toString().contains(QString::number(paper))) << errors.at(0).at(1).toString().toStdString();
    EXPECT_EQ(db.count("select count(*) from student_surface where paper_id=" + QString::number(paper)), 2);
    EXPECT_EQ(db.count("select count(*) from student_surface where commit_id is not null or (surface_status&1048576)!=0 "
                       "or paper_upload_status<>0"),
              0);
}

TEST_F(BatchWorkerRun, ASecondRunNumbersCopiesAndSheetsAfterTheFirstAndOverwritesNothing)
{
    for (int side = 0; side < kit.sides(); ++side)
        kit.writeSide(source.filePath(QStringLiteral("s%1.jpg").arg(side)), "20240001", side);
    auto feeder = QSharedPointer<FolderFeeder>::create();
    feeder->setRootDir(source.path());
    batch->setFeeder(feeder);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 60000));
    QMap<QString, QByteArray> first = digests(batch->fullDir());
    ASSERT_EQ(rows().size(), size_t(kit.sides()));
    // The run record is each run's own (where its images begin), and the
    // record of the images' sources grows by the second run's; every image
    // of the first run stays as it was.
    ASSERT_EQ(first.remove(QStringLiteral("run.json")), 1);
    ASSERT_EQ(first.remove(QStringLiteral("sources.tsv")), 1);
    // So is the import's record: the second import keeps the first one's
    // aside and begins its own.
    ASSERT_EQ(first.remove(QStringLiteral("import.jsonl")), 1);
    const QHash<QString, FeedSource> firstSources = readImageSources(batch->fullDir());
    ASSERT_EQ(firstSources.size(), kit.sides());

    // The second run's worker is new: its own count starts at 0, but the
    // copies go after the first run's. A new scan in the same files (no two
    // scans are the same bytes): the same images would not be taken into
    // the batch again.
    for (int side = 0; side < kit.sides(); ++side)
        kit.writeSide(source.filePath(QStringLiteral("s%1.jpg").arg(side)), "20240002", side, 1, true, 7 + side);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 2; }, 60000));
    const QMap<QString, QByteArray> second = digests(batch->fullDir());
    for (auto it = first.begin(); it != first.end(); ++it)
        EXPECT_EQ(second.value(it.key()), it.value()) << it.key().toStdString();
    // Each copy is recorded as the file it was made of, with that file's
    // bytes as the run read them; the first run's lines stay.
    const QHash<QString, FeedSource> sources = readImageSources(batch->fullDir());
    ASSERT_EQ(sources.size(), 2 * kit.sides());
    for (auto it = firstSources.cbegin(); it != firstSources.cend(); ++it) {
        EXPECT_EQ(sources.value(it.key()).name, it.value().name) << it.key().toStdString();
        EXPECT_EQ(sources.value(it.key()).sha256, it.value().sha256) << it.key().toStdString();
    }
    for (int side = 0; side < kit.sides(); ++side) {
        const QString name = QStringLiteral("s%1.jpg").arg(side);
        QList<QByteArray> recorded;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            if (it.value().name == name && it.value().page == -1 && !firstSources.contains(it.key()))
                recorded << it.value().sha256;
        EXPECT_EQ(recorded, QList<QByteArray>{sha256OfFile(source.filePath(name))}) << name.toStdString();
    }
    // The side that carries the exam number was written anew: the first
    // run's line keeps the bytes that run read.
    for (auto it = firstSources.cbegin(); it != firstSources.cend(); ++it)
        if (it.value().name == QStringLiteral("s0.jpg")) {
            EXPECT_NE(it.value().sha256, sha256OfFile(source.filePath(QStringLiteral("s0.jpg"))));
        }
    const auto r = rows();
    ASSERT_EQ(r.size(), size_t(2 * kit.sides()));
    QSet<QString> paths;
    for (const auto &[id, row] : r)
        paths.insert(row.local);
    EXPECT_EQ(paths.size(), 2 * kit.sides());
    const std::vector<StoredRow> ordered = [&] {
        std::vector<StoredRow> v;
        for (const auto &[id, row] : r)
            v.push_back(row);
        return v;
    }();
    EXPECT_EQ(QFileInfo(ordered.back().local).fileName(),
              QStringLiteral("%1.jpg.norvel.png").arg(2 * kit.sides(), 6, 10, QLatin1Char('0')));
    EXPECT_EQ(ordered.back().student, "20240002");
    // Sheet and image numbers go on after the first run's: no two sheets of
    // the batch share a number.
    for (size_t k = 1; k < ordered.size(); ++k) {
        EXPECT_EQ(ordered[k].sheet, ordered[k - 1].sheet + 1) << k;
        EXPECT_EQ(ordered[k].image, ordered[k - 1].image + 1) << k;
    }
    EXPECT_EQ(ordered.front().student, "20240001");
}

// A copy whose line the import's record does not take (its disk full) is
// not taken in: nothing of it is stored, and the run ends. Every copy the
// batch stores is one the record says was taken, so the import taken up
// again takes each sheet once.
TEST_F(BatchWorkerRun, ACopyWhoseLineTheImportsRecordDoesNotTakeIsNotStored)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        GTEST_SKIP() << "no /dev/full here to stand for a full disk";
    QSharedPointer<FolderFeeder> feeder;
    ASSERT_NO_FATAL_FAILURE(feedFourSheets(&feeder));
    const QString record = ImportRecord::fileIn(batch->fullDir());
    QByteArray before;
    // As the third image is handed over, the record's disk fills: what is
    // written to it goes nowhere.
    QObject::connect(
        feeder.data(), &IFeeder::imgReady, feeder.data(),
        [&](int n, const QString &) {
            if (n != 3)
                return;
            QFile f(record);
            if (f.open(QIODevice::ReadOnly))
                before = f.readAll();
            f.close();
            QFile::remove(record);
            QFile::link(QStringLiteral("/dev/full"), record);
        },
        Qt::DirectConnection);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    QSignalSpy errors(batch.data(), &BatchEngine::errord);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 60000));
    ASSERT_FALSE(before.isEmpty());
    bool told = false;
    for (const QList<QVariant> &e : qAsConst(errors))
        told = told || e.at(0).toInt() == BatchEngine::WriteFailed;
    EXPECT_TRUE(told) << "the run ends, saying why";
    // Room again: the record as the disk kept it.
    ASSERT_TRUE(QFile::remove(record));
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const QSet<QString> recorded = [&] {
        const QStringList copies = ImportRecord::read(batch->fullDir()).takenCopies();
        return QSet<QString>(copies.cbegin(), copies.cend());
    }();
    const auto storedRows = rows();
    EXPECT_LT(storedRows.size(), size_t(4));
    for (const auto &[id, row] : storedRows)
        EXPECT_TRUE(recorded.contains(QFileInfo(row.local).fileName()))
            << row.local.toStdString() << " is stored, and the import's record does not know it was taken";

    // The import goes on: each sheet is stored once.
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 2; }, 60000));
    const QHash<QString, FeedSource> sources = readImageSources(batch->fullDir());
    QMap<QString, int> storedOf;
    for (const auto &[id, row] : rows())
        ++storedOf[sources.value(QFileInfo(row.local).fileName()).name];
    EXPECT_EQ(storedOf, (QMap<QString, int>{{"1.png", 1}, {"2.png", 1}, {"3.png", 1}, {"4.png", 1}}));
}

// An import cut short whose batch keeps the copy of its fourth sheet for a
// re-run (not stored), its list of kept images there and unreadable (a
// pipe, a link to /dev/zero or to nothing, a folder, larger than any such
// list, not readable to the batch's user, emptied): what the batch keeps is not
// known, so the import goes on removing none of its copies and taking
// none of its sheets again. Read as empty, the list would have the kept
// copy removed as one no run took in, and its sheet stored again.
TEST_F(BatchWorkerRun, AnImportGoesOnRemovingNoCopyWhileItsKeptListCannotBeRead)
{
    using tallmark::test::Unreadable;
    int batchNo = 10;
    for (const Unreadable kind : {Unreadable::Pipe, Unreadable::LinkToDevZero, Unreadable::LinkToNowhere,
                                  Unreadable::Folder, Unreadable::BeyondItsBound, Unreadable::NoRightToRead,
                                  Unreadable::Empty}) {
        SCOPED_TRACE(nameOf(kind));
        if (kind == Unreadable::NoRightToRead && ::geteuid() == 0) {
            // The batch reads on a thread of its own, which root's right to
            // pass file permissions by reaches.
            std::printf("not tried as root: a kept list without the right to read it\n");
            continue;
        }
        batch = btest::makeBatch(exam, root.path(), ++batchNo);
        QTemporaryDir scans;
        ASSERT_TRUE(scans.isValid());
        for (int i = 1; i <= 4; ++i) {
            QFile f(scans.filePath(QStringLiteral("%1.png").arg(i)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(btest::seededPng(i));
        }
        auto feeder = QSharedPointer<FolderFeeder>::create();
        feeder->setRootDir(scans.path());
        batch->setFeeder(feeder);
        QSignalSpy stoped(batch.data(), &Service::stoped);
        batch->start();
        ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 60000));
        const QString dir = batch->fullDir();
        const ImportRecord first = ImportRecord::read(dir);
        QMap<QByteArray, QString> copyOf;
        for (const ImportRecord::Entry &e : first.entries())
            copyOf.insert(first.relOf(e), e.outcomes.value(-1).text);
        ASSERT_EQ(copyOf.size(), 4);
        const QString kept = copyOf.value("4.png");
        ASSERT_FALSE(kept.isEmpty());
        // The fourth sheet's copy is kept for a re-run, not stored.
        {
            PM_DB_HELPER(h, db.dao);
            QSqlQuery q(h.database());
            const QString ofKept = QStringLiteral("select surface_id from student_surface where batch_no=%1 and "
                                                  "local_path like '%%2'")
                                       .arg(batch->batchNo())
                                       .arg(kept);
            ASSERT_TRUE(
                q.exec(QStringLiteral("delete from student_surface_result where surface_id in (%1)").arg(ofKept)));
            ASSERT_TRUE(q.exec(QStringLiteral("delete from student_surface where surface_id in (%1)").arg(ofKept)));
        }
        ASSERT_TRUE(BatchWorker::addKeptImage(dir, 4, kept, nullptr));
        bool known = false;
        ASSERT_TRUE(copiesHeld(dir, batch->batchNo(), db.dao, &known).contains(kept));
        ASSERT_TRUE(known);
        // The import was cut short before a fifth sheet: it goes on.
        {
            QFile f(scans.filePath(QStringLiteral("5.png")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(btest::seededPng(5));
        }
        ImportRecord cut;
        ASSERT_TRUE(ImportRecord::begin(dir, FolderTree::list(scans.path(), dir), {}, &cut, nullptr));
        for (const ImportRecord::Entry &e : cut.entries()) {
            if (copyOf.contains(cut.relOf(e))) {
                ASSERT_TRUE(ImportRecord::appendTaken(dir, e.id, -1, copyOf.value(cut.relOf(e))));
            }
        }
        ASSERT_FALSE(ImportRecord::read(dir).done());

        const QString list = QDir(dir).filePath(QString::fromLatin1(BatchWorker::kKeptList));
        QByteArray listed;
        {
            QFile f(list);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            listed = f.readAll();
        }
        ASSERT_TRUE(tallmark::test::makeUnreadable(list, kind, 64LL * 1024 * 1024, listed));
        copiesHeld(dir, batch->batchNo(), db.dao, &known);
        EXPECT_FALSE(known) << "what the batch keeps is not known";
        feeder = QSharedPointer<FolderFeeder>::create();
        feeder->setRootDir(scans.path());
        batch->setFeeder(feeder);
        batch->start();
        ASSERT_TRUE(waitUntil([&] { return stoped.count() == 2; }, 60000));
        EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath(kept))) << "the kept copy stays";
        copiesHeld(dir, batch->batchNo(), db.dao, &known);
        EXPECT_FALSE(known) << "the list as it was";
        const QHash<QString, FeedSource> sources = readImageSources(dir);
        QMap<QString, int> storedOf;
        {
            PM_DB_HELPER(h, db.dao);
            QSqlQuery q(h.database());
            ASSERT_TRUE(q.exec(
                QStringLiteral("select local_path from student_surface where batch_no=%1").arg(batch->batchNo())));
            while (q.next())
                ++storedOf[sources.value(QFileInfo(q.value(0).toString()).fileName()).name];
        }
        EXPECT_EQ(storedOf, (QMap<QString, int>{{"1.png", 1}, {"2.png", 1}, {"3.png", 1}, {"5.png", 1}}))
            << "the kept sheet is not taken again";
        ASSERT_TRUE(tallmark::test::putBack(list, listed));
        batch.reset();
    }
}

// A run a failure ended whose end the batch folder did not take (its run
// record and the import's record refuse every write, as on a full disk):
// once they take writes again, the end is written by itself, so that after
// a restart the batch is told as stopped by that failure, never as cut
// short by the program dying.
TEST_F(BatchWorkerRun, TheEndOfARunAFailureEndedIsWrittenOnceTheFolderTakesItAgain)
{
    QSharedPointer<FolderFeeder> feeder;
    ASSERT_NO_FATAL_FAILURE(feedFourSheets(&feeder));
    const QStringList records = {ImportRecord::fileIn(batch->fullDir()),
                                 QDir(batch->fullDir()).filePath(QStringLiteral("run.json"))};
    const auto chattr = [&](const char *flag) {
        bool all = true;
        for (const QString &path : records)
            all = QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), path}) == 0 && all;
        return all;
    };
    bool frozen = false;
    // As the third image is handed over, the folder's records take no more.
    QObject::connect(
        feeder.data(), &IFeeder::imgReady, feeder.data(), [&](int n, const QString &) { frozen = n == 3 ? chattr("+i") : frozen; },
        Qt::DirectConnection);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 60000));
    if (!frozen) {
        chattr("-i");
        GTEST_SKIP() << "chattr +i does not take here: no record can be made to refuse writes";
    }
    const QString failure = batch->runStoppedBy();
    EXPECT_FALSE(failure.isEmpty()) << "the run ended by a failure";
    EXPECT_EQ(readBatchRun(batch->fullDir()).state, BatchRunRecord::Running) << "the end was not written";
    ASSERT_TRUE(chattr("-i"));
    ASSERT_TRUE(waitUntil([&] { return readBatchRun(batch->fullDir()).state == BatchRunRecord::Ended; }, 30000))
        << "the end is written once the folder takes it";
    // As after a restart: nothing of this process's run is known.
    const BatchRunEnd end = batchRunEnd(batch->fullDir(), batch->batchNo(), db.dao);
    EXPECT_EQ(end.kind, BatchRunEnd::Stopped);
    EXPECT_EQ(end.why, failure);
    EXPECT_GE(end.notRead, 2);
    EXPECT_EQ(end.notRead, 4 - int(rows().size())) << "what is not stored is left";
}

TEST_F(BatchWorkerRun, ACopyOfAnEarlierRunIsNeverOverwrittenEvenWhenTheCountsDisagree)
{
    auto feeder = QSharedPointer<btest::ManualFeeder>::create();
    batch->setFeeder(feeder);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return feeder->running.load(); }));
    // A file appears in the batch folder after the run started under the
    // name the next copy would take.
    const QString dir = batch->fullDir();
    writeSmallImage(QDir(dir).filePath("000001.png"), 9);
    const QByteArray foreign = digest(QDir(dir).filePath("000001.png"));
    writeSmallImage(source.filePath("a.png"), 1);
    emit feeder->imgReady(1, source.filePath("a.png"));
    ASSERT_TRUE(waitUntil([&] { return batch->worker()->processedCount() == 1; }, 30000));
    feeder->finish();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 30000));
    EXPECT_EQ(digest(QDir(dir).filePath("000001.png")), foreign);
    EXPECT_EQ(digest(QDir(dir).filePath("000002.png")), digest(source.filePath("a.png")));
    const auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(QFileInfo(r.begin()->second.local).fileName(), "000002.png");
}

TEST_F(BatchWorkerRun, ARunWhoseFeederHasEndedEndsWithItsLastHandOver)
{
    // Surfaces still being recognised when the feeder ends: the hand-over
    // that takes the last of them also ends the run, without waiting for a
    // repeat.
    const LineTimes times({kHandOver, kRunEnd});
    QSignalSpy stoped(batch.data(), &Service::stoped);
    ASSERT_NO_FATAL_FAILURE(runFedByHand(3));
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 30000));
    EXPECT_EQ(rows().size(), 3u);
    const std::vector<qint64> handOvers = times.of(kHandOver), ends = times.of(kRunEnd);
    ASSERT_FALSE(handOvers.empty());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_GE(ends.front(), handOvers.back());
    EXPECT_LT(ends.front() - handOvers.back(), BatchWorker::FlushRepeatMs);
}

TEST_F(BatchWorkerRun, OnceTheFeederHasEndedRecognisedSurfacesAreStoredWhileOthersAreStillRecognised)
{
    // The last hand-over may wait for the last recognitions, but not beyond
    // the longest spacing: what is recognised is stored meanwhile.
    auto gated = QSharedPointer<GatedParsers>::create(exam->parsers);
    exam->parsers = gated;
    QSignalSpy stoped(batch.data(), &Service::stoped);
    ASSERT_NO_FATAL_FAILURE(runFedByHand(3));
    gated->letThrough(1);
    const bool firstStored = waitUntil([&] { return rows().size() == 1; }, 30000);
    const size_t storedWhileRecognising = rows().size();
    gated->letThrough(3);
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 30000));
    EXPECT_TRUE(firstStored);
    EXPECT_EQ(storedWhileRecognising, 1u);
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(BatchWorkerRun, StopAsksTheFeederOnly)
{
    auto feeder = QSharedPointer<btest::ManualFeeder>::create();
    batch->setFeeder(feeder);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return feeder->running.load(); }));
    batch->stop();
    EXPECT_EQ(feeder->stopRequests, 1);
    EXPECT_TRUE(batch->isRunning());
    feeder->finish();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 10000));
    EXPECT_FALSE(batch->isRunning());
}

} // namespace

// The user's stop can reach a run before its thread has taken up the start
// (a loaded machine, a stop clicked at once): the run then ends without its
// feeder starting, instead of the feeder's start clearing the stop and the
// import or scan going on as if no stop had been asked.
TEST(BatchWorkerStop, AStopAskedBeforeTheRunBeganEndsItWithoutStartingTheFeeder)
{
    auto feeder = QSharedPointer<btest::ManualFeeder>::create();
    BatchWorker worker(1, nullptr);
    worker.setFeeder(feeder);
    QSignalSpy stoped(&worker, &BatchWorker::stoped);
    worker.stop();
    worker.dowork();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 10000));
    EXPECT_EQ(feeder->startRequests, 0);
    EXPECT_FALSE(feeder->running);
}
