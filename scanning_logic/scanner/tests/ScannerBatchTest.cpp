// Scan batches fed by the scanner feeder through our daemon: SANE's test
// device scanned into an own-card exam, generated sheets "scanned" by the
// folder back-end against the folder import of the same sheets, and daemons
// that are killed or hang in the middle of a run.
#include "BatchTestSupport.h"
#include "RawNames.h"
#include "ScannerTestSupport.h"
#include "WaitUntil.h"

#include "batch/FolderFeeder.h"
#include "cards/TemplatePages.h"
#include "result/SurfaceStatus.h"
#include "scanner/TwainFeeder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

using pm::TwainFeeder;
using tallmark::test::waitUntil;

namespace {

QByteArray fileDigest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

// What a batch left in its exam: each surface with every stored column but
// its image's name and time (paths relative to the batch folder), the batch
// sheet numbers apart, the stored pages' bytes, the readings and the batch's
// counts.
struct Outcome
{
    std::vector<QStringList> surfaces;
    QList<int> sheets;
    QList<int> images; // batch_surface_no
    QList<int> papers;
    QStringList students;
    QStringList localPaths;
    QList<QByteArray> pages;
    QStringList readings;
    QString batch;
};

// A stored text with the batch folder, the page's own file name and the
// sheet number in its crops' folder ("<surface>/<sheet>_<n>/") put aside.
QString normalised(QString text, const QString &batchDir, const QString &imageName)
{
    text.replace(batchDir, QStringLiteral("<batch>"));
    static const QRegularExpression cropFolder(QStringLiteral("<batch>/(\\d+)/\\d+_"));
    text.replace(cropFolder, QStringLiteral("<batch>/\\1/<sheet>_"));
    if (!imageName.isEmpty())
        text.replace(imageName, QStringLiteral("<image>"));
    return text;
}

Outcome collect(rtest::ExamDb &db, const QString &batchDir)
{
    Outcome out;
    PM_DB_HELPER(h, db.dao);
    QSqlQuery q(h.database());
    EXPECT_TRUE(q.exec(QStringLiteral("select * from student_surface order by surface_id")));
    std::map<int, QString> imageNames; // surface -> its image's file name
    while (q.next()) {
        const QSqlRecord r = q.record();
        const QString local = r.value(QStringLiteral("local_path")).toString();
        const QString name = QFileInfo(local).fileName();
        imageNames[r.value(QStringLiteral("surface_id")).toInt()] = name;
        out.localPaths << local;
        out.pages << fileDigest(local);
        out.sheets << r.value(QStringLiteral("batch_sheet_no")).toInt();
        out.images << r.value(QStringLiteral("batch_surface_no")).toInt();
        out.papers << r.value(QStringLiteral("paper_id")).toInt();
        out.students << r.value(QStringLiteral("student_id")).toString();
        QStringList row;
        for (int i = 0; i < r.count(); ++i) {
            const QString column = r.fieldName(i);
            if (column == QLatin1String("local_path") || column == QLatin1String("create_time")
                || column == QLatin1String("batch_sheet_no"))
                continue;
            row << column + QLatin1Char('=') + normalised(r.value(i).toString(), batchDir, name);
        }
        out.surfaces.push_back(row);
    }
    EXPECT_TRUE(q.exec(QStringLiteral("select * from student_surface_result order by surface_id, type, identifier, "
                                      "value1, value2, value3")));
    while (q.next()) {
        const QSqlRecord r = q.record();
        QStringList row;
        for (int i = 0; i < r.count(); ++i)
            row << r.value(i).toString();
        const auto name = imageNames.find(r.value(QStringLiteral("surface_id")).toInt());
        out.readings << normalised(row.join(QLatin1Char('|')), batchDir,
                                   name != imageNames.end() ? name->second : QString());
    }
    EXPECT_TRUE(q.exec(QStringLiteral(
        "select total_count, commit_count, exception_count, batch_status from batch where batch_id=1")));
    if (q.next())
        out.batch = QStringLiteral("%1 %2 %3 %4")
                        .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                             q.value(3).toString());
    return out;
}

// One exam with one batch in a folder of its own, run by the test.
struct ExamRun
{
    ExamRun(const QStringList &students, QSharedPointer<const pm::SchemaBase> schema)
        : db(students, {1})
        , exam(QSharedPointer<btest::TestExam>::create(db.dao, schema))
        , batch(btest::makeBatch(exam, root.path()))
        , stoped(batch.data(), &pm::Service::stoped)
    {
    }

    // Runs the batch once more with the feeder; true when the run ended.
    bool run(const QSharedPointer<pm::IFeeder> &feeder, int timeoutMs = 300000)
    {
        const int before = stoped.count();
        batch->setFeeder(feeder);
        batch->start();
        return waitUntil([&] { return stoped.count() > before; }, timeoutMs);
    }

    Outcome outcome() { return collect(db, batch->fullDir()); }

    rtest::ExamDb db;
    QTemporaryDir root;
    QSharedPointer<btest::TestExam> exam;
    QSharedPointer<pm::BatchEngine> batch;
    QSignalSpy stoped;
};

QStringList students(int count)
{
    QStringList s;
    for (int i = 1; i <= count; ++i)
        s << QStringLiteral("2031%1").arg(i, 4, 10, QLatin1Char('0'));
    return s;
}

class ScannerBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("source"));
        ASSERT_TRUE(QDir().mkpath(source));
        pidFile = dir.filePath(QStringLiteral("tolvrith.pid"));
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        TwainFeeder::setCallTimeoutMs(10000);
        TwainFeeder::setPipeWaitTries(200);
        TwainFeeder::setDaemonProgram(QString());
    }
    void TearDown() override
    {
        stest::forgetDaemonConfig();
        // A daemon a test stopped is not left behind.
        for (qint64 pid : held)
            if (stest::isDaemon(pid)) {
                ::kill(pid_t(pid), SIGKILL);
                ::kill(pid_t(pid), SIGCONT);
            }
    }

    void configure(QJsonObject config)
    {
        if (!config.contains(QStringLiteral("source")) && !config.contains(QStringLiteral("backend")))
            config.insert(QStringLiteral("source"), source);
        config.insert(QStringLiteral("pidFile"), pidFile);
        ASSERT_FALSE(stest::configureDaemon(dir.path(), config).isEmpty());
    }

    QTemporaryDir dir;
    QString source;
    QString pidFile;
    QList<qint64> held;
};

// Every page that SANE's test device feeds arrives with the duplex sheet
// numbers, is copied into the batch, stored as a surface of its sheet and
// accounted for: its test pattern is no answer card, so each surface is
// blank or not recognised, with no student.
TEST_F(ScannerBatchTest, EveryPageOfTheSaneTestDeviceIsStoredAndAccountedFor)
{
    stest::SaneTestDevice sane(dir.filePath(QStringLiteral("sane")));
    ASSERT_TRUE(sane.ok());
    configure({{QStringLiteral("backend"), QStringLiteral("sane")},
               {QStringLiteral("saneResolution"), 50},
               {QStringLiteral("duplex"), true},
               {QStringLiteral("maxPages"), 6}});
    TwainFeeder::setCallTimeoutMs(30000);
    stest::Collector seen;
    auto feeder = QSharedPointer<TwainFeeder>::create();
    ASSERT_TRUE(feeder->isConnected());
    const QStringList scanners = feeder->scannerList();
    ASSERT_TRUE(scanners.contains(QStringLiteral("test:0"))) << qPrintable(scanners.join(QLatin1Char(',')));
    feeder->setCurrentScanner(QStringLiteral("test:0"));
    EXPECT_EQ(feeder->currentScanner(), QStringLiteral("test:0"));
    seen.watch(*feeder);

    btest::OwnCardKit kit;
    ExamRun exam(students(3), kit.schema());
    ASSERT_TRUE(exam.run(feeder, 120000));
    EXPECT_TRUE(seen.failures.isEmpty()) << qPrintable(seen.failures.join(QLatin1Char(';')));
    EXPECT_FALSE(feeder->isRunning());

    ASSERT_EQ(seen.pages.size(), 6);
    QList<int> announced;
    for (const auto &p : seen.pages)
        announced << p.first;
    EXPECT_EQ(announced, (QList<int>{1, 1, 2, 2, 3, 3}));

    const Outcome stored = exam.outcome();
    ASSERT_EQ(stored.surfaces.size(), 6u);
    EXPECT_EQ(stored.sheets, (QList<int>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(stored.images, (QList<int>{1, 2, 3, 4, 5, 6}));
    const QString batchDir = QFileInfo(exam.batch->fullDir()).canonicalFilePath();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The surface's image is the page the daemon delivered, in the batch.
        EXPECT_EQ(QFileInfo(stored.localPaths[i]).canonicalPath(), batchDir);
        EXPECT_EQ(stored.pages[i], fileDigest(seen.pages[i].second));
        EXPECT_FALSE(QImage(stored.localPaths[i]).isNull());
    }
    PM_DB_HELPER(h, exam.db.dao);
    QSqlQuery q(h.database());
    ASSERT_TRUE(q.exec(QStringLiteral("select surface_status, ifnull(student_id,'') from student_surface")));
    int rows = 0;
    while (q.next()) {
        ++rows;
        const int status = q.value(0).toInt();
        EXPECT_NE(status & (pm::DONT_MARK | pm::PRASE_FAIL), 0) << std::hex << status;
        EXPECT_TRUE(q.value(1).toString().isEmpty());
    }
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(exam.db.count(QStringLiteral("select batch_status from batch where batch_id=1")), 2);
}

// The sheets of both roads, written in name order, their numbers not padded
// ("p9.jpg", "p10.jpg"), as some scanners name them: students' two-sided sheets
// in every turn, one student's sheet twice, a sheet whose number no student
// has, a blank sheet, and a sheet of another layout whose back is a file cut
// off. Returns the number of pages.
int writeSheets(const btest::OwnCardKit &kit, const QString &folder, const QStringList &names)
{
    int n = 0;
    auto next = [&](const char *suffix) {
        return QDir(folder).filePath(QStringLiteral("p%1.%2").arg(++n).arg(suffix));
    };
    auto sheet = [&](const std::string &number, int turn) {
        for (int side = 0; side < 2; ++side) {
            const QString path = next("jpg");
            kit.writeSide(path, number, side, turn, true, std::uint64_t(n));
        }
    };
    for (int i = 0; i < names.size(); ++i)
        sheet(names[i].toStdString(), i % 4 + 1);
    sheet(names[1].toStdString(), 1);
    sheet("20319999", 2);
    const cv::Mat white(1240, 877, CV_8U, cv::Scalar(255));
    cv::imwrite(next("png").toStdString(), white);
    cv::imwrite(next("png").toStdString(), white);
    const auto pages = tallmark::test::makeTemplatePages(1);
    cv::imwrite(next("png").toStdString(), tallmark::test::scanTemplatePage(pages[0], {}).image);
    // The back: a JPEG cut off after its headers and a part of its data, as
    // a transfer that broke off leaves it (whose header the folder import
    // reads, so both roads take it in).
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", tallmark::test::scanTemplatePage(pages[0], {}).image, jpeg);
    QFile corrupt(next("jpg"));
    if (corrupt.open(QIODevice::WriteOnly))
        corrupt.write(reinterpret_cast<const char *>(jpeg.data()), qint64(jpeg.size() * 3 / 10));
    return n;
}

// Sheets "scanned" through the daemon's folder back-end end exactly as the
// folder import of the same files: the same surfaces with the same pages,
// students, papers, statuses and readings, and the same batch counts. Only
// the sheet numbers follow the scanner: one per page, or one per two pages
// when it scans both sides. Scanned on both sides, the two sides of a sheet
// that identify no student stay together in one paper, where the import
// (which knows no sheets) makes one paper of each.
TEST_F(ScannerBatchTest, ScannedSheetsEndAsTheFolderImportOfTheSameSheets)
{
    btest::OwnCardKit kit;
    const QStringList names = students(6);
    const int pages = writeSheets(kit, source, names);
    ASSERT_EQ(pages, 20);

    ExamRun imported(names, kit.schema());
    auto folder = QSharedPointer<pm::FolderFeeder>::create();
    folder->setRootDir(source);
    ASSERT_TRUE(imported.run(folder));
    const Outcome expected = imported.outcome();
    ASSERT_EQ(int(expected.surfaces.size()), pages);
    QList<int> onePerPage;
    for (int i = 1; i <= pages; ++i)
        onePerPage << i;
    EXPECT_EQ(expected.sheets, onePerPage);
    // The pages are taken in the order they were written, "p9" before
    // "p10": each student's two sides are a paper of that student.
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(expected.students.value(2 * i), names[i]) << i;
        EXPECT_EQ(expected.students.value(2 * i + 1), names[i]) << i;
    }
    // The fixture holds what it should: recognised sheets, exceptions, and
    // pages that are no sheet at all.
    EXPECT_NE(expected.batch.split(QLatin1Char(' ')).value(2), QStringLiteral("0")) << qPrintable(expected.batch);

    const struct
    {
        const char *name;
        bool duplex;
    } cases[] = {{"one side", false}, {"both sides", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        configure({{QStringLiteral("duplex"), c.duplex}});
        stest::Collector seen;
        auto feeder = QSharedPointer<TwainFeeder>::create();
        ASSERT_TRUE(feeder->isConnected());
        seen.watch(*feeder);
        ExamRun scanned(names, kit.schema());
        ASSERT_TRUE(scanned.run(feeder));
        EXPECT_TRUE(seen.failures.isEmpty());
        ASSERT_EQ(seen.pages.size(), pages);
        const Outcome got = scanned.outcome();
        ASSERT_EQ(got.surfaces.size(), expected.surfaces.size());
        for (size_t i = 0; i < got.surfaces.size(); ++i) {
            QStringList mine = got.surfaces[i], theirs = expected.surfaces[i];
            if (c.duplex && got.students[int(i)].isEmpty()) {
                mine.removeAll(QStringLiteral("paper_id=%1").arg(got.papers[int(i)]));
                theirs.removeAll(QStringLiteral("paper_id=%1").arg(expected.papers[int(i)]));
            }
            EXPECT_EQ(mine.join(QLatin1Char(' ')), theirs.join(QLatin1Char(' '))) << "surface " << i;
        }
        EXPECT_EQ(got.pages, expected.pages);
        EXPECT_EQ(got.images, expected.images);
        EXPECT_EQ(got.readings, expected.readings);
        if (!c.duplex) {
            EXPECT_EQ(got.batch, expected.batch);
        } else {
            // The last sheet: a card of another layout with a cut-off back.
            EXPECT_EQ(got.papers[pages - 2], got.papers[pages - 1]);
            EXPECT_NE(expected.papers[pages - 2], expected.papers[pages - 1]);
            const QStringList mine = got.batch.split(QLatin1Char(' '));
            const QStringList theirs = expected.batch.split(QLatin1Char(' '));
            ASSERT_EQ(mine.size(), 4);
            ASSERT_EQ(theirs.size(), 4);
            EXPECT_EQ(mine[0].toInt(), theirs[0].toInt() - 1); // papers
            EXPECT_EQ(mine[1], theirs[1]);
            EXPECT_EQ(mine[2].toInt(), theirs[2].toInt() - 1); // exception papers
            EXPECT_EQ(mine[3], theirs[3]);
        }
        QList<int> sheets;
        for (int i = 0; i < pages; ++i)
            sheets << (c.duplex ? i / 2 + 1 : i + 1);
        EXPECT_EQ(got.sheets, sheets);
    }
}

// Pages whose file names are in another encoding (GBK, as a Windows machine
// or a USB stick gives them, or with a stray byte) are scanned from the
// daemon's folder like any other, in the order of their names as shown.
TEST_F(ScannerBatchTest, TheFolderSourceScansPagesNamedInAnotherEncoding)
{
    const tallmark::test::RawNamesCleanup cleanup(source);
    const QList<QByteArray> names = {QByteArray("1.png"), QByteArray("2\xbf\xbc\xc9\xfa.png"), QByteArray("3\xff\xfe.png")};
    QList<QByteArray> digests;
    for (int i = 0; i < names.size(); ++i) {
        QImage page(300, 420, QImage::Format_Grayscale8);
        page.fill(40 * (i + 1));
        const QString plain = dir.filePath(QStringLiteral("page.png"));
        ASSERT_TRUE(page.save(plain, "PNG"));
        digests << fileDigest(plain);
        ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), (QFile::encodeName(source) + '/' + names.at(i)).constData()), 0);
    }
    configure({});
    stest::Collector seen;
    auto feeder = QSharedPointer<TwainFeeder>::create();
    ASSERT_TRUE(feeder->isConnected());
    seen.watch(*feeder);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    feeder->setWorkDir(work.path());
    feeder->start();
    ASSERT_TRUE(waitUntil([&] { return seen.stops > 0; }, 60000));
    EXPECT_TRUE(seen.failures.isEmpty()) << qPrintable(seen.failures.join(QLatin1Char(';')));
    ASSERT_EQ(seen.pages.size(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(fileDigest(seen.pages[i].second), digests[i]) << names[i].toHex().toStdString();
}

// A daemon that dies (SIGKILL) or hangs (SIGSTOP, then the user stops) in the
// middle of a run: the feeder reports the failure and the run ends within the
// call time-out, every page received before is stored, and the next run of
// the batch starts a new daemon that scans the whole stack.
TEST_F(ScannerBatchTest, ADaemonKilledOrHungMidScanEndsTheRunAndKeepsItsPages)
{
    btest::OwnCardKit kit;
    const QStringList names = students(4);
    for (int i = 0; i < names.size(); ++i)
        for (int side = 0; side < 2; ++side)
            kit.writeSide(QDir(source).filePath(QStringLiteral("s%1_%2.jpg").arg(i).arg(side)),
                          names[i].toStdString(), side);
    const int stack = 2 * int(names.size());
    constexpr int kTimeoutMs = 3000;

    const struct
    {
        const char *name;
        int signal;
        bool userStops;
    } cases[] = {{"killed", SIGKILL, false}, {"hung", SIGSTOP, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pm::TwainFeederTestAccess::allowAnotherFeeder();
        TwainFeeder::setCallTimeoutMs(kTimeoutMs);
        configure({{QStringLiteral("duplex"), true}, {QStringLiteral("pageDelayMs"), 400}});
        stest::Collector seen;
        auto feeder = QSharedPointer<TwainFeeder>::create();
        ASSERT_TRUE(feeder->isConnected());
        const qint64 first = stest::daemonPid(pidFile);
        ASSERT_TRUE(stest::processAlive(first));
        held << first;
        seen.watch(*feeder);
        ExamRun exam(names, kit.schema());
        exam.batch->setFeeder(feeder);
        exam.batch->start();
        ASSERT_TRUE(waitUntil([&] { return seen.pages.size() >= 2; }, 60000));

        ASSERT_EQ(::kill(pid_t(first), c.signal), 0);
        QElapsedTimer sinceFault;
        sinceFault.start();
        if (c.userStops)
            exam.batch->stop();
        // Told once the call time-out set here has passed, never after the
        // default one (30 s): the deadline leaves room for a loaded machine,
        // whose slots run in the waiting call's event loop and hold its
        // timer back; the run then ends once the pages received are
        // recognised.
        ASSERT_LT(5 * kTimeoutMs, TwainFeeder::kDefaultCallTimeoutMs);
        ASSERT_TRUE(waitUntil([&] { return !seen.failures.isEmpty(); }, 5 * kTimeoutMs))
            << "after " << sinceFault.elapsed() << " ms";
        ASSERT_TRUE(waitUntil([&] { return exam.stoped.count() == 1; }, 60000));
        EXPECT_EQ(seen.failures.size(), 1) << qPrintable(seen.failures.join(QLatin1Char(';')));
        EXPECT_FALSE(feeder->isConnected());
        EXPECT_FALSE(feeder->isRunning());
        EXPECT_EQ(feeder->twainfeederStatus(), TwainFeeder::TWAINFEEDER_STATUS_IDLE);

        // The pages received are stored, each from the page the daemon wrote.
        const Outcome before = exam.outcome();
        const int received = seen.pages.size();
        ASSERT_GE(received, 2);
        ASSERT_EQ(int(before.surfaces.size()), received);
        for (int i = 0; i < received; ++i)
            EXPECT_EQ(before.pages[i], fileDigest(seen.pages[i].second)) << i;

        // The next run starts a new daemon and takes the whole stack in
        // after the pages kept.
        configure({{QStringLiteral("duplex"), true}});
        ASSERT_TRUE(exam.run(feeder, 120000));
        const qint64 second = stest::daemonPid(pidFile);
        EXPECT_NE(second, first);
        EXPECT_TRUE(feeder->isConnected());
        const Outcome after = exam.outcome();
        ASSERT_EQ(int(after.surfaces.size()), received + stack);
        // The pages kept are untouched (their statuses may change: the same
        // students' sheets come again).
        EXPECT_EQ(after.localPaths.mid(0, received), before.localPaths);
        EXPECT_EQ(after.pages.mid(0, received), before.pages);
        EXPECT_EQ(after.students.mid(0, received), before.students);
        QList<int> images;
        for (int i = 1; i <= received + stack; ++i)
            images << i;
        EXPECT_EQ(after.images, images);
        EXPECT_EQ(seen.pages.size(), received + stack);
    }
}

} // namespace
