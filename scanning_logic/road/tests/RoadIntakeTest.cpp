// Sheets nobody prepared the day for, through the road's program: a late
// first side after a lone second side and a blank sheet, sheets named as
// other scanners name them (numbers not padded, a dotted date), a second
// side found after the day, a folder of TIFF scans run again and again (a
// page appended to one of them between runs, the records of an earlier
// version), a batch folder that takes no file, and a damaged record of
// where the stored images came from. Every sheet lands in its own
// student's paper, once, and what could not be stored is named.
#include "ChildPrograms.h"
#include "RoadTestSupport.h"

#include "batch/BatchRun.h"
#include "batch/ImageIntake.h"
#include "result/SurfaceStatus.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace roadtest;

// The record files of the batch folders of a subject in a workspace.
QStringList sourceRecords(const QString &workspace, int subjectIndex)
{
    QStringList out;
    QDirIterator it(QFileInfo(subjectDatabase(workspace, subjectIndex)).absolutePath(),
                    {QStringLiteral("sources.tsv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The papers a subject stores in a workspace, each as the names of the
// files (in their folder) its pages were fed from, as its batches recorded
// them: "batch <n>: a.jpg + b.jpg", a line each, sorted. A page whose
// source no record names counts as "?".
std::string papersBySource(const QString &workspace, int subjectIndex)
{
    QMap<QPair<int, int>, QStringList> papers;
    const QString name = QStringLiteral("road-papers-reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(subjectDatabase(workspace, subjectIndex));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QHash<QString, QHash<QString, pm::FeedSource>> records;
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("select batch_no, paper_id, local_path from student_surface where "
                                               "ifnull(paper_id,0)>0 and (surface_status&%1)=0")
                                    .arg(pm::INACTIVE_MASK)))
            while (q.next()) {
                const QFileInfo copy(QDir(workspace).absoluteFilePath(q.value(2).toString()));
                auto record = records.find(copy.absolutePath());
                if (record == records.end())
                    record = records.insert(copy.absolutePath(), pm::readImageSources(copy.absolutePath()));
                const pm::FeedSource from = record->value(copy.fileName());
                papers[qMakePair(q.value(0).toInt(), q.value(1).toInt())]
                    << (from.isKnown() ? QFileInfo(from.name).fileName() : QStringLiteral("?"));
            }
    }
    QSqlDatabase::removeDatabase(name);
    QStringList out;
    for (auto it = papers.begin(); it != papers.end(); ++it) {
        it.value().sort();
        out << QStringLiteral("batch %1: %2").arg(it.key().first).arg(it.value().join(QStringLiteral(" + ")));
    }
    out.sort();
    return out.join(QLatin1Char('\n')).toStdString();
}

// The papers the truth of a demo folder makes of its sheets, in one batch,
// as papersBySource gives them, the files named as nameOf says.
std::string truthPapers(const Truth &truth, const std::function<QString(const QString &)> &nameOf)
{
    QStringList out;
    for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend(); ++it) {
        if (it.key() <= 0)
            continue; // a blank sheet belongs to no paper
        QStringList names;
        for (int s : it.value())
            names << nameOf(truth.sheets.at(s).file);
        names.sort();
        out << QStringLiteral("batch 1: %1").arg(names.join(QStringLiteral(" + ")));
    }
    out.sort();
    return out.join(QLatin1Char('\n')).toStdString();
}

class RoadIntake : public RoadFixture
{
protected:
    // Runs the road's program to its end; its output is kept for a failure.
    int run(const QString &scanRoot, const QString &what)
    {
        QByteArray out;
        int exitCode = -1;
        runRoadProgram(scanRoot, 900000, out, exitCode);
        last = QString::fromUtf8(out);
        log += QStringLiteral("==== %1 (exit %2)\n").arg(what).arg(exitCode) + last;
        return exitCode;
    }
    void TearDown() override
    {
        if (HasFailure() || qEnvironmentVariableIsSet("ROAD_VERBOSE"))
            std::printf("%s\n", log.toUtf8().constData());
    }
    QString last; // what the last run printed
    QString log;  // what every run printed
};

class RoadLateSide : public RoadIntake
{
};

// The demo's import folder ends with a lone second side (its first side
// cannot be read) and a blank sheet; one more sheet after them, another
// student's first side, is that student's paper alone: no post carries the
// lone second side, and nothing is posted for the late first side, whose
// paper lacks its second page.
TEST_F(RoadLateSide, AFirstSideAfterALoneSecondSideAndABlankSheetIsAPaperOfItsOwn)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    ASSERT_EQ(folders.size(), 2);
    const QString loneSecond = QDir(folders[0]).filePath(QStringLiteral("0020.jpg")); // the second sides are alike
    const QString late = QDir(folders[0]).filePath(QStringLiteral("0022.jpg"));
    ASSERT_TRUE(QFile::copy(QDir(folders[1]).filePath(QStringLiteral("0001.jpg")), late));

    EXPECT_EQ(run(root.path(), QStringLiteral("the day")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), 22);
    // Sheets 20 and 22 are two papers.
    const QList<int> papers = subjectNumbers(
        workspace.path(), 0,
        QStringLiteral("select ifnull(paper_id,0) from student_surface where batch_surface_no in (20,22) order by "
                       "batch_surface_no"));
    ASSERT_EQ(papers.size(), 2);
    EXPECT_NE(papers[0], papers[1]);
    // The server holds the demo's normal and absent papers, each once, and
    // nothing else: no paper of the late sheet's student in this subject.
    const QList<ExpectedPost> expected = expectedPosts(root.path(), false);
    for (const ExpectedPost &post : expected)
        ASSERT_FALSE(post.files.contains(late) || post.files.contains(loneSecond));
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
}

// The demo's import sheets under the names other scanners give them, in
// their order, without a truth.json: the road feeds the folder in the order
// of its names as a file manager shows them, so every paper holds its own
// student's sheets and each normal and absent paper is posted with them.
struct Naming
{
    const char *what;
    const char *name;    // of the case
    const char *pattern; // %1 the sheet's number, from 1
    int width;           // to which the number is padded with zeros
    const char *from10;  // the pattern of sheets 10 on, when another
};

void PrintTo(const Naming &naming, std::ostream *out) { *out << naming.what; }

class RoadNames : public RoadIntake, public ::testing::WithParamInterface<Naming>
{
};

TEST_P(RoadNames, EveryPaperHoldsItsOwnStudentsSheets)
{
    const Naming naming = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The import folder's sheets renamed; the scanner folder empty.
    const QStringList folders = demoFolders(root.path());
    for (const QString &folder : folders)
        ASSERT_TRUE(QDir().mkpath(folder));
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    QHash<QString, QString> renamed; // demo file -> its copy
    for (int i = 0; i < truth.sheets.size(); ++i) {
        const char *const pattern = naming.from10 && i + 1 >= 10 ? naming.from10 : naming.pattern;
        const QString copy =
            QDir(folders[0]).filePath(QString::fromUtf8(pattern).arg(i + 1, naming.width, 10, QLatin1Char('0')));
        ASSERT_TRUE(QFile::copy(truth.sheets[i].file, copy)) << copy.toStdString();
        renamed.insert(truth.sheets[i].file, copy);
    }

    EXPECT_EQ(run(root.path(), QString::fromUtf8(naming.what)), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("\ndone: everything submitted is on the server\n")));
    // Every paper holds the sheets the truth gives it: the second sides,
    // alike on every paper, are each with their own first side.
    EXPECT_EQ(papersBySource(workspace.path(), 0),
              truthPapers(truth, [&](const QString &file) { return QFileInfo(renamed.value(file)).fileName(); }));
    QList<ExpectedPost> expected;
    const QString subject = demoSubjects().first().value(QStringLiteral("examSubjectID")).toString();
    for (ExpectedPost post : expectedPosts(scans->path(), false)) {
        if (post.subjectId != subject)
            continue;
        for (QString &file : post.files)
            file = renamed.value(file);
        expected << post;
    }
    ASSERT_EQ(expected.size(), 5);
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
}

INSTANTIATE_TEST_SUITE_P(
    Scanners, RoadNames,
    ::testing::Values(Naming{"unpadded numbers", "Unpadded", "scan%1.jpg", 0, nullptr},
                      Naming{"a dotted date", "DottedDate", "2024.12.16 %1.jpg", 0, nullptr},
                      Naming{"a dotted date, padded", "DottedDatePadded", "2024.12.16 %1.jpg", 4, nullptr},
                      Naming{"mixed case", "MixedCase", "img_%1.jpg", 0, "IMG_%1.JPG"}),
    [](const ::testing::TestParamInfo<Naming> &info) { return std::string(info.param.name); });

// A finished day of six sheets: 20240002 both sides, 20240003 the first
// side only, 20240004 both sides, 20240005 the first side only. The school
// then finds 20240003's second side and scans it, under a name beside its
// first side or after all the others. The run again takes it into a batch
// of its own, where it has no partner and waits for the exception pages:
// 20240005 is never posted with it, nothing of 20240003 or 20240005 is
// posted, and the two complete papers are posted once.
class RoadLatePage : public RoadIntake, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(RoadLatePage, AFinishedImportTakesNoLatePageIntoItsLastPaper)
{
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    ASSERT_GE(truth.sheets.size(), 7);
    // The demo's sheets: two sides each for its first four students.
    for (int s = 0; s < 8; s += 2)
        ASSERT_EQ(truth.sheets[s].student, truth.sheets[s + 1].student) << s;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList folders = demoFolders(root.path());
    for (const QString &folder : folders)
        ASSERT_TRUE(QDir().mkpath(folder));
    const QList<int> day = {0, 1, 2, 4, 5, 6}; // the demo's sheets fed, in this order
    QStringList files;
    for (int i = 0; i < day.size(); ++i) {
        files << QDir(folders[0]).filePath(QStringLiteral("%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(QFile::copy(truth.sheets[day[i]].file, files.last()));
    }
    QList<ExpectedPost> expected;
    const QString subject = demoSubjects().first().value(QStringLiteral("examSubjectID")).toString();
    expected << ExpectedPost{subject, truth.sheets[0].student, false, {files[0], files[1]}}
             << ExpectedPost{subject, truth.sheets[4].student, false, {files[3], files[4]}};

    EXPECT_EQ(run(root.path(), QStringLiteral("the day")), 0);
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), 6);
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
    ASSERT_FALSE(HasFailure());

    const QString late = QDir(folders[0]).filePath(QString::fromUtf8(GetParam()));
    ASSERT_TRUE(QFile::copy(truth.sheets[3].file, late));
    EXPECT_EQ(run(root.path(), QStringLiteral("with %1 found later").arg(QFileInfo(late).fileName())), 0);
    const QJsonObject subjectOfDay = demoSubjects().first();
    EXPECT_TRUE(last.contains(QStringLiteral("import %1 into a new batch of %2_%3: 1 of 7 images not stored yet (%4); "
                                             "they join no paper of an earlier batch\n")
                                  .arg(folders[0], subjectOfDay.value(QStringLiteral("examID")).toString(), subject, late)))
        << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("continue batch")));
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), 7);
    // The late page is a paper of its own in a batch of its own, left for
    // the exception pages; the papers of the day are as they were.
    const QList<int> lateStatus = subjectNumbers(
        workspace.path(), 0, QStringLiteral("select surface_status from student_surface where batch_no=2"));
    ASSERT_EQ(lateStatus.size(), 1);
    EXPECT_TRUE(pm::isExceptionPaper(lateStatus.first())) << std::hex << lateStatus.first();
    const auto name = [](const QString &path) { return QFileInfo(path).fileName(); };
    EXPECT_EQ(papersBySource(workspace.path(), 0),
              (QStringList{QStringLiteral("batch 1: %1 + %2").arg(name(files[0]), name(files[1])),
                           QStringLiteral("batch 1: %1").arg(name(files[2])),
                           QStringLiteral("batch 1: %1 + %2").arg(name(files[3]), name(files[4])),
                           QStringLiteral("batch 1: %1").arg(name(files[5])),
                           QStringLiteral("batch 2: %1").arg(name(late))})
                  .join(QLatin1Char('\n'))
                  .toStdString());
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
}

INSTANTIATE_TEST_SUITE_P(Names, RoadLatePage, ::testing::Values("0003b.jpg", "0007.jpg"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.index == 0 ? "BesideItsFirstSide" : "AfterTheOthers");
                         });

class RoadTiff : public RoadIntake
{
};

// A folder of TIFF scans (one of them the two sides of a paper, one side
// turned), run three times: each page is stored once and every paper
// posted once. A workspace whose records an earlier version wrote (every
// page of a feed's TIFFs under the first TIFF's hash) is known the same.
// A page the scanning software appended to a stored TIFF is the only page
// a run after it takes in.
TEST_F(RoadTiff, AFolderOfTiffScansIsStoredOnceAndAnAppendedPageIsTheOnlyOneTakenIn)
{
    const TiffScans tiff(scans->path());
    ASSERT_EQ(tiff.tiffs.size(), 20);
    const QStringList &folders = tiff.folders;
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(run(tiff.root.path(), QStringLiteral("run %1").arg(r)), 0);
        for (int i = 0; i < folders.size(); ++i) {
            EXPECT_EQ(subjectStoredSurfaces(workspace.path(), i), tiff.images[i]) << "run " << r;
            if (r > 1) {
                EXPECT_TRUE(last.contains(
                    QStringLiteral("all %1 images of %2 are stored already").arg(tiff.images[i]).arg(folders[i])))
                    << "run " << r;
            }
        }
        ASSERT_FALSE(HasFailure());
    }
    expectServerRecordEquals(tiff.expected, QStringLiteral("teacher01"), tiff.tiffs);

    // The records as an earlier version wrote them: every page of a TIFF
    // under the SHA-256 of the first TIFF of the feed.
    const QStringList records = sourceRecords(workspace.path(), 0);
    ASSERT_EQ(records.size(), 1);
    const QByteArray current = tallmark::test::fileBytes(records.first());
    {
        QByteArray old;
        QByteArray firstTiffHash;
        for (const QByteArray &line : current.split('\n')) {
            QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 4 && fields[2].toInt() >= 0) {
                if (firstTiffHash.isEmpty())
                    firstTiffHash = pm::sha256OfFile(QDir(folders[0]).filePath(QString::fromUtf8(fields[3]))).toHex();
                fields[1] = firstTiffHash;
            }
            old += fields.join('\t') + '\n';
        }
        old.chop(1);
        ASSERT_FALSE(firstTiffHash.isEmpty());
        ASSERT_TRUE(writeFile(records.first(), old));
    }
    EXPECT_EQ(run(tiff.root.path(), QStringLiteral("over the records of an earlier version")), 0);
    EXPECT_TRUE(last.contains(
        QStringLiteral("all %1 images of %2 are stored already").arg(tiff.images[0]).arg(folders[0])));
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), tiff.images[0]);
    ASSERT_TRUE(writeFile(records.first(), current));

    // A page appended to the first paper's TIFF: the file is written anew,
    // its earlier pages as they were.
    std::vector<cv::Mat> pages;
    ASSERT_TRUE(cv::imreadmulti(tiff.firstPaper.toStdString(), pages, cv::IMREAD_UNCHANGED));
    ASSERT_EQ(pages.size(), 2u);
    pages.push_back(cv::Mat(pages.front().size(), pages.front().type(), cv::Scalar::all(255)));
    ASSERT_TRUE(cv::imwrite(tiff.firstPaper.toStdString(), pages));
    EXPECT_EQ(run(tiff.root.path(), QStringLiteral("after a page was appended")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("import %1 into a new batch of 1002_100201: 1 of %2 images not stored yet "
                                             "(%3, page 3); they join no paper of an earlier batch\n")
                                  .arg(folders[0])
                                  .arg(tiff.images[0] + 1)
                                  .arg(tiff.firstPaper)))
        << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("submitted again")));
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), tiff.images[0] + 1);
    expectServerRecordEquals(tiff.expected, QStringLiteral("teacher01"), tiff.tiffs);
}

class RoadUnwritable : public RoadIntake
{
};

// A day whose import of the second subject stopped at its last sheet, a
// link to a share that was not mounted; once the share is there, that
// batch's folder takes no file. The run that goes on with the import tells
// the failure as it is (no folder "without images"), names the sheet as not
// stored in its last lines and ends non-zero; once the folder can be
// written again, the next run stores the sheet once, in that batch.
TEST_F(RoadUnwritable, AnImageTheBatchFolderCannotTakeIsNamedAndTheDayIsNotDone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    ASSERT_EQ(folders.size(), 2);
    const int sheets = readTruth(folders[1]).sheets.size();
    // A blank sheet more in the scanner's folder (nothing of a paper).
    const QString more = QDir(folders[1]).filePath(QStringLiteral("0013.jpg"));
    const QString share = root.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QFile::link(QDir(share).filePath(QStringLiteral("0013.jpg")), more));
    EXPECT_EQ(run(root.path(), QStringLiteral("the day, its last sheet on a share not mounted")), 1);
    EXPECT_TRUE(last.contains(QStringLiteral("the day stopped at step 3 (import the scans): 1 image(s) of %1 were not "
                                             "stored: error 12 图像无法读取，导入已停止：%2（链接指向的文件不存在）")
                                  .arg(folders[1], more)))
        << last.toStdString();
    ASSERT_EQ(subjectStoredSurfaces(workspace.path(), 1), sheets);

    const QStringList records = sourceRecords(workspace.path(), 1);
    ASSERT_EQ(records.size(), 1);
    const QString batchFolder = QFileInfo(records.first()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(QFile::copy(QDir(folders[0]).filePath(QStringLiteral("0021.jpg")), QDir(share).filePath(QStringLiteral("0013.jpg"))));
    Immutable frozen(batchFolder);
    if (!frozen.ok())
        GTEST_SKIP() << "the immutable attribute cannot be set here (a file system without it, or not root)";

    EXPECT_NE(run(root.path(), QStringLiteral("into a folder that takes no file")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("error 9 ")));
    EXPECT_FALSE(last.contains(QStringLiteral("文件夹中没有可识别的图像")));
    const QString notStored =
        QStringLiteral("not stored: 1 image(s) of %1: %2; the day is not done").arg(folders[1], more);
    EXPECT_TRUE(last.contains(QStringLiteral("\n") + notStored));
    EXPECT_TRUE(last.trimmed().section(QLatin1Char('\n'), -1).startsWith(notStored)) << "named in its last line";
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 1), sheets);

    frozen.release();
    EXPECT_EQ(run(root.path(), QStringLiteral("once the folder takes files again")), 0);
    EXPECT_TRUE(last.contains(
        QStringLiteral("continue batch 1 of 1002_100202 with %1: 1 not taken yet, from %2\n").arg(folders[1], more)));
    EXPECT_FALSE(last.contains(QStringLiteral("not stored:")));
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 1), sheets + 1);
    EXPECT_EQ(subjectNumbers(workspace.path(), 1, QStringLiteral("select count(*) from batch")), QList<int>{1});
    expectServerRecordEquals(expectedPosts(root.path(), false), QStringLiteral("teacher01"));
}

class RoadRecord : public RoadIntake
{
};

// The record of where the stored images came from, damaged (a line cut
// short, a garbled hash, lines of garbage) and then one that cannot be
// written: each run names the record and what of it could not be read or
// written, and stores no sheet twice. The import of the day stopped at one
// more sheet, a link to a share not mounted, which it goes on with.
TEST_F(RoadRecord, ADamagedOrUnwritableRecordIsNamedInTheRunsLines)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList folders = copyScans(scans->path(), root.path());
    ASSERT_EQ(folders.size(), 2);
    const int sheets = readTruth(folders[0]).sheets.size();
    // One more sheet (a blank one) on a share not mounted.
    const QString more = QDir(folders[0]).filePath(QStringLiteral("0022.jpg"));
    const QString share = root.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QFile::link(QDir(share).filePath(QStringLiteral("0022.jpg")), more));
    EXPECT_EQ(run(root.path(), QStringLiteral("the day, its last sheet on a share not mounted")), 1);
    ASSERT_EQ(subjectStoredSurfaces(workspace.path(), 0), sheets);
    const QStringList records = sourceRecords(workspace.path(), 0);
    ASSERT_EQ(records.size(), 1);
    const QString record = records.first();

    QList<QByteArray> lines = tallmark::test::fileBytes(record).split('\n');
    ASSERT_EQ(lines.size(), sheets + 1);
    ASSERT_TRUE(lines.last().isEmpty());
    QList<QByteArray> third = lines[2].split('\t');
    third[1] = QByteArray(64, 'z');
    lines[2] = third.join('\t');
    lines[sheets - 1].truncate(lines[sheets - 1].size() / 2); // the last line, cut short
    lines.removeLast();
    lines.insert(5, "garbage without a tab");
    ASSERT_TRUE(writeFile(record, lines.join('\n')));

    EXPECT_EQ(run(root.path(), QStringLiteral("over a damaged record, the share still not mounted")), 1);
    const QRegularExpression named(
        QStringLiteral("the record of where the stored images came from, %1, cannot be read in full: ([^\n]*)")
            .arg(QRegularExpression::escape(record)));
    const QString problems = named.match(last).captured(1);
    EXPECT_TRUE(problems.contains(QStringLiteral("line 3 (000003.jpg.norvel.png) has no SHA-256"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("line 6 is no line of the record"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("line %1 is cut short").arg(sheets + 1))) << problems.toStdString();
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), sheets) << "no sheet stored twice";

    // The share mounted, while the record takes no line.
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(QFile::copy(QDir(folders[0]).filePath(QStringLiteral("0021.jpg")), QDir(share).filePath(QStringLiteral("0022.jpg"))));
    Immutable frozen(record);
    if (!frozen.ok())
        GTEST_SKIP() << "the immutable attribute cannot be set here (a file system without it, or not root)";
    EXPECT_EQ(run(root.path(), QStringLiteral("with a record that takes no line")), 0);
    EXPECT_TRUE(last.contains(QStringLiteral("  where %1 came from cannot be written into %2 (").arg(more, record)))
        << last.toStdString();
    EXPECT_EQ(subjectStoredSurfaces(workspace.path(), 0), sheets + 1);
}

} // namespace
