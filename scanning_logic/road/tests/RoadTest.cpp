// A day of the demo exam without the windows, on the stand-in server: the
// workspace is opened through the program's facade, both subjects are
// loaded, the scans of every kind are imported, the paper model shows each
// paper in the state its sheets were drawn for, an exception is resolved
// with the batch operations, the papers are submitted and the uploads end
// with the server holding exactly the truth.
#include "RoadTestSupport.h"

#include "RawNames.h"
#include "WaitUntil.h"
#include "WriteFailures.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "os/FolderNames.h"
#include "result/SurfaceStatus.h"
#include "road/HeadlessRoad.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

using namespace roadtest;
using pm::road::HeadlessRoad;
using pm::road::PaperRow;

// The stored paper of each sheet of a folder (surfaces are stored in the
// folder's file order) and its student.
struct StoredSheet
{
    int paper = 0;
    QString student;
    int status = 0;
};

QList<StoredSheet> storedSheets(const QSharedPointer<pm::ExamEngine> &exam, int batchNo)
{
    QList<StoredSheet> out;
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    EXPECT_TRUE(q.exec(QStringLiteral("select ifnull(paper_id,0), ifnull(student_id,''), surface_status from "
                                      "student_surface where batch_no=%1 order by batch_surface_no")
                           .arg(batchNo)));
    while (q.next())
        out << StoredSheet{q.value(0).toInt(), q.value(1).toString(), q.value(2).toInt()};
    return out;
}

class RoadDay : public RoadFixture
{
protected:
    // The road's workspace opened, the demo's first subject loaded and its
    // import folder imported into a new batch: the subject's exam engine,
    // null (the case failed) when a step did not end so.
    QSharedPointer<pm::ExamEngine> firstSubjectImported(HeadlessRoad &road, const QStringList &log)
    {
        if (!road.openWorkspace(workspace.path())) {
            ADD_FAILURE() << log.join('\n').toStdString();
            return {};
        }
        const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
        if (!exam || !road.importFolder(exam, demoFolders(scans->path()).first(), 600000)) {
            ADD_FAILURE() << log.join('\n').toStdString();
            return {};
        }
        return exam;
    }
    // The first value the query gives on the exam's database; -1 when it
    // gives none.
    static int examScalar(const QSharedPointer<pm::ExamEngine> &exam, const QString &sql)
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
};

TEST_F(RoadDay, ScansOfEveryKindEndOnTheServerAsTheTruthSays)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    const QList<QJsonObject> subjects = demoSubjects();
    const QStringList folders = demoFolders(scans->path());

    // Morning: the workspace and both subjects, template and roster loaded.
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    EXPECT_TRUE(pm::EnginePublic::curInstance()->isEnabled());
    QList<QSharedPointer<pm::ExamEngine>> exams;
    for (const QJsonObject &s : subjects) {
        exams << road.openSubject(s, 60000);
        ASSERT_TRUE(exams.last()) << log.join('\n').toStdString();
        EXPECT_EQ(exams.last()->getSurfaceCount(), 2);
    }

    // The scans: each folder into a batch of its subject.
    QList<QSharedPointer<pm::BatchEngine>> batches;
    for (int i = 0; i < exams.size(); ++i) {
        batches << road.importFolder(exams[i], folders[i], 600000);
        ASSERT_TRUE(batches.last()) << log.join('\n').toStdString();
    }

    // Every sheet is stored in its paper with its student; the paper model
    // shows every paper in the state of the truth, and a sheet of no paper
    // (truth paper 0) is a blank page without a paper.
    for (int i = 0; i < exams.size(); ++i) {
        const Truth truth = readTruth(folders[i]);
        const QList<StoredSheet> sheets = storedSheets(exams[i], batches[i]->batchNo());
        ASSERT_EQ(sheets.size(), truth.sheets.size()) << folders[i].toStdString();
        const QList<PaperRow> rows = road.papers(exams[i], 30000);
        QMap<int, PaperRow> rowOfPaper;
        for (const PaperRow &r : rows)
            rowOfPaper.insert(r.paperId, r);
        QSet<int> papersSeen;
        for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend(); ++it) {
            const TruthSheet &first = truth.sheets.at(it.value().first());
            const std::string what = (first.file + QLatin1Char(' ') + first.kind).toStdString();
            if (it.key() == 0) {
                for (int s : it.value()) {
                    EXPECT_TRUE(sheets.at(s).status & pm::DONT_MARK) << what << std::hex << " status " << sheets.at(s).status;
                    EXPECT_FALSE(rowOfPaper.contains(sheets.at(s).paper) && sheets.at(s).paper > 0) << what;
                }
                continue;
            }
            const int paper = sheets.at(it.value().first()).paper;
            const int status = sheets.at(it.value().first()).status;
            for (int s : it.value()) {
                EXPECT_EQ(sheets.at(s).paper, paper) << what << ": the sheets of a paper are one paper";
                if (!first.student.isEmpty() && first.status != QStringLiteral("考生未找到")) {
                    EXPECT_EQ(sheets.at(s).student, HeadlessRoad::examineeOf(exams[i], first.student)) << what;
                }
            }
            EXPECT_FALSE(papersSeen.contains(paper)) << what << ": two papers of the truth are one";
            papersSeen.insert(paper);
            ASSERT_TRUE(rowOfPaper.contains(paper)) << what << std::hex << " status " << status;
            EXPECT_EQ(pm::road::paperStateName(rowOfPaper.value(paper).status), first.status)
                << what << std::hex << " status " << rowOfPaper.value(paper).status;
        }
        EXPECT_EQ(rows.size(), papersSeen.size());
    }

    // Resolving: the paper of the student who is not in the roster goes to
    // a roster student; the other subject's page is thrown away.
    const QString assigned = HeadlessRoad::examineeOf(exams[0], assignedStudentNumber());
    ASSERT_FALSE(assigned.isEmpty());
    int resolved = 0, toResolve = 0;
    const Truth firstTruth = readTruth(folders[0]);
    for (auto it = firstTruth.sheetsOfPaper.cbegin(); it != firstTruth.sheetsOfPaper.cend(); ++it) {
        const QString state = it.key() > 0 ? firstTruth.sheets.at(it.value().first()).status : QString();
        toResolve += state == QStringLiteral("考生未找到") || state == QStringLiteral("识别失败");
    }
    for (const PaperRow &r : road.papers(exams[0], 30000)) {
        const QString state = pm::road::paperStateName(r.status);
        if (state == QStringLiteral("考生未找到")) {
            EXPECT_TRUE(road.assignStudent(exams[0], r, assigned));
            ++resolved;
        } else if (state == QStringLiteral("识别失败")) {
            EXPECT_TRUE(road.deleteSurfaces(exams[0], r));
            ++resolved;
        }
    }
    ASSERT_EQ(resolved, toResolve);
    ASSERT_GE(resolved, 2);
    {
        QMap<QString, int> states;
        for (const PaperRow &r : road.papers(exams[0], 30000)) {
            ++states[pm::road::paperStateName(r.status)];
            if (r.student == assigned) {
                EXPECT_EQ(pm::road::paperStateName(r.status), QStringLiteral("normal"));
            }
        }
        EXPECT_EQ(states.value(QStringLiteral("考生未找到")), 0);
        EXPECT_EQ(states.value(QStringLiteral("识别失败")), 0);
        EXPECT_EQ(states.value(QStringLiteral("normal")), 5);
        EXPECT_EQ(states.value(QStringLiteral("absent")), 1);
    }

    // Submitting: the papers without an exception; the uploads then send
    // every image and result.
    const QList<ExpectedPost> expected = expectedPosts(scans->path());
    int submitted = 0;
    for (const auto &exam : exams) {
        const int n = road.submitReady(exam, 30000);
        ASSERT_GE(n, 0);
        submitted += n;
    }
    EXPECT_EQ(submitted, expected.size());
    ASSERT_TRUE(road.waitForUploads(exams, 300000)) << log.join('\n').toStdString();
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
    // Submitted papers are marked so in the model; the rest still wait.
    for (const auto &exam : exams)
        for (const PaperRow &r : road.papers(exam, 30000))
            EXPECT_EQ(bool(r.status & pm::PAPER_COMMIT), !pm::isExceptionPaper(r.status)) << r.paperId;
    if (HasFailure())
        std::printf("%s\n", qPrintable(log.join('\n')));
}

// The submit step on a disk full for the workspace database while the
// exam's database still has room in its log: the papers are not submitted
// without their upload task, and the step fails naming the full disk. Once
// there is room the step submits them with their task, and the uploads post
// each once.
TEST_F(RoadDay, ASubmitWhoseUploadTaskCannotBeStoredIsNotStoredAndIsDoneOnceThereIsRoom)
{
    using tallmark::test::SqliteDiskFull;
    ASSERT_TRUE(SqliteDiskFull::install());
    struct Room
    {
        ~Room() { SqliteDiskFull::free(); }
    } room;
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    const QSharedPointer<pm::ExamEngine> exam = firstSubjectImported(road, log);
    ASSERT_TRUE(exam);
    const QSharedPointer<pm::EngineDao> workspaceDao = pm::EnginePublic::curInstance()->engine()->engineDao();
    auto count = [](const QSharedPointer<pm::BaseDao> &dao, const QString &sql) {
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    };
    const QString submitted = QStringLiteral("select count(distinct paper_id) from student_surface where commit_id "
                                             "is not null or (surface_status&%1)!=0")
                                  .arg(pm::PAPER_COMMIT);

    SqliteDiskFull::fillDatabase(workspaceDao->name());
    EXPECT_EQ(road.submitReady(exam, 30000), -1);
    EXPECT_TRUE(road.lastFailure().contains(QStringLiteral(" were not submitted: 磁盘空间已满")))
        << road.lastFailure().toStdString();
    EXPECT_EQ(count(exam->examDao(), submitted), 0);
    EXPECT_EQ(count(workspaceDao, QStringLiteral("select count(*) from upload_task")), 0);

    SqliteDiskFull::free();
    const int n = road.submitReady(exam, 30000);
    ASSERT_GT(n, 0) << log.join('\n').toStdString();
    EXPECT_EQ(count(exam->examDao(), submitted), n);
    EXPECT_GE(count(workspaceDao, QStringLiteral("select count(*) from upload_task where status=0")), 1);
    ASSERT_TRUE(road.waitForUploads({exam}, 300000)) << log.join('\n').toStdString();
    EXPECT_EQ(results->postCount(), n);
}

// The platform drops a student (20240003) from the roster after the day's
// clean-up before the submit: his paper is submitted, and the uploads meet
// it without a roster student as they begin. The day deletes it then as
// step 4 does (as the window deletes it), naming him and his sheets, and
// does not wait for it: every other paper is posted and the wait ends done,
// long before its time runs out.
TEST_F(RoadDay, AStudentDroppedAsTheUploadsBeginIsDeletedAsAtStepFourAndNotWaitedFor)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    const QSharedPointer<pm::ExamEngine> exam = firstSubjectImported(road, log);
    ASSERT_TRUE(exam);
    const auto count = [&exam](const QString &sql) { return examScalar(exam, sql); };
    const QString dropped = QStringLiteral("20240003");
    const QString his = QStringLiteral("select count(*) from student_surface where student_id='%1' and "
                                       "(surface_status&%2)=0")
                            .arg(dropped)
                            .arg(pm::ExamDao::kNotUploadedMask);
    ASSERT_GT(count(his), 0);
    ASSERT_EQ(road.clearDroppedStudents(exam), 0) << log.join('\n').toStdString();

    dropFromRoster(demoSubjects().first().value(QStringLiteral("examSubjectID")).toString(), dropped);
    ASSERT_TRUE(tallmark::test::waitUntil(
        [&] { return count(QStringLiteral("select count(*) from student where examineeID='%1'").arg(dropped)) == 0; },
        60000))
        << "the roster's reload dropped him";
    ASSERT_GT(road.submitReady(exam, 30000), 0) << log.join('\n').toStdString();
    ASSERT_GT(count(his + QStringLiteral(" and commit_id>0")), 0) << "his paper is submitted";

    // A short wait: one that waited for his paper would run out.
    EXPECT_TRUE(road.waitForUploads({exam}, 120000)) << road.uploadsEndLine().toStdString();
    EXPECT_EQ(road.uploadsEndLine().toStdString(), "done: everything submitted is on the server");
    const QRegularExpression named(QStringLiteral("^  examinee %1 is no longer on the roster of %2: his paper \\d+ of "
                                                  "batch \\d+ \\(.+\\) is deleted, as the window deletes it")
                                       .arg(dropped, exam->scanExamId()));
    EXPECT_EQ(log.filter(named).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(count(his), 0) << "his paper is deleted";
    for (const standin::PostedResult &post : results->record())
        EXPECT_NE(post.examinationNum(), dropped);
    EXPECT_GT(results->record().size(), 0);
}

// The platform re-keys the roster (its students come without their id
// type: named by platform ids) after the clean-up before the submit: the
// uploads meet the submitted papers without a roster student. No one was
// dropped: nothing is deleted, nothing is posted under the new key, and
// the day ends not done, naming the key change as why.
TEST_F(RoadDay, ARosterReKeyedAsTheUploadsBeginDeletesNothingAndIsNamedAsWhy)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    const QSharedPointer<pm::ExamEngine> exam = firstSubjectImported(road, log);
    ASSERT_TRUE(exam);
    const auto count = [&exam](const QString &sql) { return examScalar(exam, sql); };
    const QString stored = QStringLiteral("select count(*) from student_surface where (surface_status&256)=0");
    const int before = count(stored);
    ASSERT_GT(before, 0);
    ASSERT_EQ(road.clearDroppedStudents(exam), 0) << log.join('\n').toStdString();

    const QString subject = demoSubjects().first().value(QStringLiteral("examSubjectID")).toString();
    serveRoster(subject, QStringLiteral("2"), false);
    ASSERT_TRUE(tallmark::test::waitUntil(
        [&] { return count(QStringLiteral("select count(*) from student where examineeID='20240003'")) == 0; }, 60000))
        << "the roster's reload re-keyed him";
    ASSERT_GT(road.submitReady(exam, 30000), 0) << log.join('\n').toStdString();

    EXPECT_FALSE(road.waitForUploads({exam}, 120000)) << road.uploadsEndLine().toStdString();
    const QString end = road.uploadsEndLine();
    EXPECT_TRUE(end.contains(QStringLiteral("the examinee key of %1 changed").arg(exam->scanExamId())))
        << end.toStdString();
    EXPECT_FALSE(end.contains(QStringLiteral("as this run did"))) << end.toStdString();
    EXPECT_EQ(count(stored), before) << "nothing deleted";
    for (const standin::PostedResult &post : results->record())
        EXPECT_TRUE(post.examinationNum().startsWith(QStringLiteral("2024"))) << post.examinationNum().toStdString();
}

// The road names every file it does not import, with the reason, and run
// again on the same folder it imports nothing twice.
TEST_F(RoadDay, FilesLeftOutAreNamedWithTheirReasonsAndARunAgainImportsNothingTwice)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
    ASSERT_TRUE(exam) << log.join('\n').toStdString();

    // Two sheets of the demo, and what is no sheet to import.
    QTemporaryDir folder;
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    const QList<int> firstPaper = truth.sheetsOfPaper.value(truth.sheets.first().paper);
    for (int s : firstPaper)
        ASSERT_TRUE(QFile::copy(truth.sheets.at(s).file, folder.filePath(QFileInfo(truth.sheets.at(s).file).fileName())));
    {
        QFile gif(folder.filePath(QStringLiteral("photo.gif")));
        ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
        gif.write("GIF89a");
        QFile dot(folder.filePath(QStringLiteral("dot.png")));
        ASSERT_TRUE(dot.open(QIODevice::WriteOnly));
        QImage(1, 1, QImage::Format_Grayscale8).save(&dot, "PNG");
    }
    ASSERT_TRUE(QFile::link(folder.path(), folder.filePath(QStringLiteral("back"))));

    ASSERT_TRUE(road.importOrResume(exam, folder.path(), 120000)) << log.join('\n').toStdString();
    const QString all = log.join('\n');
    for (const QString &expected : {QStringLiteral("not imported: %1 (不支持的图像格式（.gif）)").arg(folder.filePath("photo.gif")),
                                    QStringLiteral("not imported: %1 (图像尺寸过小").arg(folder.filePath("dot.png")),
                                    QStringLiteral("not imported: %1 (文件夹链接指向它的上级文件夹，不再进入)").arg(folder.filePath("back"))})
        EXPECT_TRUE(all.contains(expected)) << expected.toStdString() << "\n" << all.toStdString();
    const auto surfaces = [&] {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        return q.exec(QStringLiteral("select count(*) from student_surface")) && q.next() ? q.value(0).toInt() : -1;
    };
    EXPECT_EQ(surfaces(), firstPaper.size());

    log.clear();
    ASSERT_TRUE(road.importOrResume(exam, folder.path(), 120000));
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("all %1 images of %2 are stored already").arg(firstPaper.size()).arg(folder.path())))
        << log.join('\n').toStdString();
    EXPECT_EQ(surfaces(), firstPaper.size());
}

// Sheets whose names are in another encoding (GBK, as a Windows machine or a
// USB stick gives them to a school, and a name with stray bytes) are
// imported like the others: every sheet is stored, each paper reads as its
// truth, and a run again on the same folder finds every image stored.
TEST_F(RoadDay, SheetsNamedInAnotherEncodingAreImportedLikeTheOthers)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
    ASSERT_TRUE(exam) << log.join('\n').toStdString();

    const Truth truth = readTruth(demoFolders(scans->path()).first());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const tallmark::test::RawNamesCleanup cleanup(folder.path());
    // The sheets under their names, two of them renamed: "0005考生答题卡.jpg"
    // in GBK, and "0012" with two bytes that are no UTF-8.
    const QMap<QString, QByteArray> renamed = {{QStringLiteral("0005.jpg"), QByteArray("0005\xbf\xbc\xc9\xfa\xb4\xf0\xcc\xe2\xbf\xa8.jpg")},
                                               {QStringLiteral("0012.jpg"), QByteArray("0012\xff\xfe.jpg")}};
    for (const TruthSheet &sheet : truth.sheets) {
        const QString name = QFileInfo(sheet.file).fileName();
        const QByteArray target = QFile::encodeName(folder.path()) + '/' + renamed.value(name, QFile::encodeName(name));
        ASSERT_EQ(::link(QFile::encodeName(sheet.file).constData(), target.constData()), 0) << name.toStdString();
    }

    const QSharedPointer<pm::BatchEngine> batch = road.importOrResume(exam, folder.path(), 600000);
    ASSERT_TRUE(batch) << log.join('\n').toStdString();
    const QString all = log.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("batch %1: %2 surfaces stored").arg(batch->batchNo()).arg(truth.sheets.size())))
        << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("not imported"))) << all.toStdString();
    const QList<StoredSheet> sheets = storedSheets(exam, batch->batchNo());
    ASSERT_EQ(sheets.size(), truth.sheets.size());
    // Each paper of the truth in its state, with its student.
    QMap<int, PaperRow> rowOfPaper;
    for (const PaperRow &r : road.papers(exam, 30000))
        rowOfPaper.insert(r.paperId, r);
    for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend(); ++it) {
        if (it.key() == 0)
            continue;
        const TruthSheet &first = truth.sheets.at(it.value().first());
        const int paper = sheets.at(it.value().first()).paper;
        ASSERT_TRUE(rowOfPaper.contains(paper)) << first.file.toStdString();
        EXPECT_EQ(pm::road::paperStateName(rowOfPaper.value(paper).status), first.status) << first.file.toStdString();
        for (int s : it.value()) {
            EXPECT_EQ(sheets.at(s).paper, paper) << truth.sheets.at(s).file.toStdString();
            if (!first.student.isEmpty() && first.status != QStringLiteral("考生未找到")) {
                EXPECT_EQ(sheets.at(s).student, HeadlessRoad::examineeOf(exam, first.student)) << truth.sheets.at(s).file.toStdString();
            }
        }
    }

    log.clear();
    ASSERT_TRUE(road.importOrResume(exam, folder.path(), 120000));
    EXPECT_TRUE(log.join('\n').contains(
        QStringLiteral("all %1 images of %2 are stored already").arg(truth.sheets.size()).arg(folder.path())))
        << log.join('\n').toStdString();
}

// On the demo folder, which its truth.json describes, the road resolves
// only what that truth makes certain: the page of another subject's card
// (no student's) is thrown away; the paper of a student in no roster and
// the side that only the template laid by hand reads stay, with the reason.
// Where the truth draws a roster student on a paper whose student was not
// found, the paper goes to that student.
TEST_F(RoadDay, OnTheDemoFolderOnlyWhatItsTruthMakesCertainIsResolved)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    const QSharedPointer<pm::ExamEngine> exam = firstSubjectImported(road, log);
    ASSERT_TRUE(exam);
    const QString folder = demoFolders(scans->path()).first();
    const QMap<QString, int> before = pm::road::exceptionsByState(road.papers(exam, 30000));
    ASSERT_EQ(before.value(QStringLiteral("考生未找到")), 1);
    ASSERT_EQ(before.value(QStringLiteral("识别失败")), 2);

    log.clear();
    EXPECT_EQ(road.resolveExceptions(exam, folder, 30000), 1);
    QString all = log.join('\n');
    EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral("paper \\d+ \\(识别失败\\) of batch 1: 1 of 1 surfaces deleted"))))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral(
        "paper \\d+ of batch 1 \\(考生未找到\\) left for the exception pages: its sheets are those of 20991234, who is in "
        "no roster of the subject"))))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral(
        "paper \\d+ of batch 1 \\(识别失败\\) left for the exception pages: its truth.json names the student on it "))))
        << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("given to"))) << all.toStdString();
    QMap<QString, int> after = pm::road::exceptionsByState(road.papers(exam, 30000));
    EXPECT_EQ(after.value(QStringLiteral("考生未找到")), 1);
    EXPECT_EQ(after.value(QStringLiteral("识别失败")), 1);
    EXPECT_EQ(after.value(QStringLiteral("试卷重复")), before.value(QStringLiteral("试卷重复")));
    EXPECT_EQ(after.value(QStringLiteral("题卡缺页")), before.value(QStringLiteral("题卡缺页")));

    // The same sheets under a truth that draws a roster student on the
    // paper whose student was not found.
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(folder).filePath(name), copy.filePath(name)));
    QFile truthFile(copy.filePath(QStringLiteral("truth.json")));
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
    QJsonObject doc = QJsonDocument::fromJson(truthFile.readAll()).object();
    truthFile.close();
    QJsonArray sheets = doc.value(QStringLiteral("sheets")).toArray();
    for (int i = 0; i < sheets.size(); ++i) {
        QJsonObject sheet = sheets.at(i).toObject();
        if (sheet.value(QStringLiteral("status")).toString() == QStringLiteral("考生未找到"))
            sheet.insert(QStringLiteral("student"), assignedStudentNumber());
        sheets[i] = sheet;
    }
    doc.insert(QStringLiteral("sheets"), sheets);
    ASSERT_TRUE(truthFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    truthFile.write(QJsonDocument(doc).toJson());
    truthFile.close();
    log.clear();
    EXPECT_EQ(road.resolveExceptions(exam, copy.path(), 30000), 1);
    all = log.join('\n');
    const QString examinee = HeadlessRoad::examineeOf(exam, assignedStudentNumber());
    ASSERT_FALSE(examinee.isEmpty());
    EXPECT_TRUE(all.contains(QStringLiteral("(考生未找到) given to %1").arg(examinee))) << all.toStdString();
    after = pm::road::exceptionsByState(road.papers(exam, 30000));
    EXPECT_EQ(after.value(QStringLiteral("考生未找到")), 0);
    bool found = false;
    for (const PaperRow &r : road.papers(exam, 30000))
        if (r.student == examinee) {
            found = true;
            EXPECT_EQ(pm::road::paperStateName(r.status), QStringLiteral("normal"));
        }
    EXPECT_TRUE(found);
}

// Papers the road cannot read (here its paper model no longer agrees with
// the exam database: a status changed behind it) are no papers: submitting
// them is a failure, not a submit of none, and so is resolving them; each
// says why.
TEST_F(RoadDay, PapersThatCannotBeReadAreAFailureNotNone)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    const QSharedPointer<pm::ExamEngine> exam = firstSubjectImported(road, log);
    ASSERT_TRUE(exam);
    const QString folder = demoFolders(scans->path()).first();
    bool read = false;
    ASSERT_FALSE(road.papers(exam, 30000, &read).isEmpty());
    ASSERT_TRUE(read);
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("update student_surface set surface_status=surface_status|%1 where "
                                          "surface_id=(select min(surface_id) from student_surface where paper_id>0)")
                               .arg(pm::PAPER_ABSENT)));
    }
    log.clear();
    EXPECT_TRUE(road.papers(exam, 1000, &read).isEmpty());
    EXPECT_FALSE(read);
    const QString why = QStringLiteral("the papers of %1 cannot be read: its paper model does not agree with its "
                                       "database")
                            .arg(exam->scanExamId());
    EXPECT_EQ(road.lastFailure(), why);
    EXPECT_EQ(road.submitReady(exam, 1000), -1) << "nothing read is nothing submitted, not none";
    EXPECT_EQ(road.resolveExceptions(exam, folder, 1000), -1);
    EXPECT_EQ(road.lastFailure(), why);
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("papers submitted"))) << log.join('\n').toStdString();
    PM_DB_HELPER(helper, exam->examDao());
    QSqlQuery q(helper.database());
    ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from student_surface where commit_id>0")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

// A resumed import reaches a sheet whose name a QString cannot hold through a
// link of the process's own; when no such link can be made (here the link
// folder is a file, as a read-only or full file system would refuse it
// too), the sheet is left out with its name and the reason, as every other
// file left out is.
TEST_F(RoadDay, AResumedImportNamesASheetNoLinkCanReach)
{
    QStringList log;
    HeadlessRoad road([&log](const QString &line) { log << line; });
    ASSERT_TRUE(road.openWorkspace(workspace.path()));
    const QSharedPointer<pm::ExamEngine> exam = road.openSubject(demoSubjects().first(), 60000);
    ASSERT_TRUE(exam) << log.join('\n').toStdString();

    // A paper imported, then a sheet under a GBK name beside it.
    const Truth truth = readTruth(demoFolders(scans->path()).first());
    const QList<int> firstPaper = truth.sheetsOfPaper.value(truth.sheets.first().paper);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const tallmark::test::RawNamesCleanup cleanup(folder.path());
    for (int s : firstPaper)
        ASSERT_TRUE(QFile::copy(truth.sheets.at(s).file, folder.filePath(QFileInfo(truth.sheets.at(s).file).fileName())));
    ASSERT_TRUE(road.importOrResume(exam, folder.path(), 120000)) << log.join('\n').toStdString();
    const QByteArray gbk("0099\xbf\xbc\xc9\xfa.jpg"); // "0099考生.jpg"
    ASSERT_EQ(::link(QFile::encodeName(truth.sheets.at(firstPaper.size()).file).constData(),
                     (QFile::encodeName(folder.path()) + '/' + gbk).constData()),
              0);

    // The process's link folder (made by a listing of such a name) replaced
    // by a file for the resume, and put back after it.
    {
        QTemporaryDir other;
        const tallmark::test::RawNamesCleanup otherCleanup(other.path());
        ASSERT_TRUE(tallmark::test::writeUnderRawName(other.path(), "\xff.jpg", "x"));
        QList<platform::FolderEntry> entries;
        ASSERT_TRUE(platform::listFolder(other.path(), &entries));
    }
    const QByteArray links = QFile::encodeName(platform::linkFolder());
    ASSERT_FALSE(links.isEmpty());
    const QByteArray aside = links + ".aside";
    ASSERT_EQ(::rename(links.constData(), aside.constData()), 0);
    const bool blocked = tallmark::test::writeAtRawPath(links, "not a folder");
    log.clear();
    const QSharedPointer<pm::BatchEngine> batch = road.importOrResume(exam, folder.path(), 120000);
    ::unlink(links.constData());
    ASSERT_EQ(::rename(aside.constData(), links.constData()), 0);
    ASSERT_TRUE(blocked);
    ASSERT_TRUE(batch) << log.join('\n').toStdString();

    const QString all = log.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("not imported: %1 (文件名无法转换，也无法建立链接：")
                                 .arg(folder.filePath(QStringLiteral("0099考生.jpg")))))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("all %1 images of %2 are stored already").arg(firstPaper.size()).arg(folder.path())))
        << all.toStdString();
}

// The headless road's program (what `scripts/run --headless` runs) over scans
// whose names are partly in another encoding: the day ends as with plain
// names, every sheet stored and every paper on the server as its truth says.
TEST_F(RoadDay, TheRoadProgramEndsTheDayWithSheetsNamedInAnotherEncoding)
{
    QTemporaryDir named;
    ASSERT_TRUE(named.isValid());
    const tallmark::test::RawNamesCleanup cleanup(named.path());
    const QStringList demo = demoFolders(scans->path());
    const QStringList folders = demoFolders(named.path());
    const QMap<QString, QByteArray> renamed = {{QStringLiteral("0005.jpg"), QByteArray("0005\xbf\xbc\xc9\xfa\xb4\xf0\xcc\xe2\xbf\xa8.jpg")},
                                               {QStringLiteral("0012.jpg"), QByteArray("0012\xff\xfe.jpg")}};
    for (int i = 0; i < demo.size(); ++i) {
        ASSERT_TRUE(QDir().mkpath(folders[i]));
        for (const QString &name : QDir(demo[i]).entryList(QDir::Files)) {
            const QByteArray target = QFile::encodeName(folders[i]) + '/'
                                      + (i == 0 ? renamed.value(name, QFile::encodeName(name)) : QFile::encodeName(name));
            ASSERT_EQ(::link(QFile::encodeName(QDir(demo[i]).filePath(name)).constData(), target.constData()), 0)
                << name.toStdString();
        }
    }
    const int sheets = readTruth(demo.first()).sheets.size();
    // The scanner folder without its truth, as a user's own folder is.
    ASSERT_TRUE(QFile::remove(QDir(folders.last()).filePath(QStringLiteral("truth.json"))));

    QByteArray out;
    int exitCode = -1;
    ASSERT_NO_FATAL_FAILURE(runRoadProgram(named.path(), 900000, out, exitCode));
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    const QString text = QString::fromUtf8(out);
    static const QRegularExpression storedLine(QStringLiteral("batch \\d+: (\\d+) surfaces stored"));
    EXPECT_EQ(storedLine.match(text).captured(1).toInt(), sheets) << out.toStdString();
    // Every sheet is imported; the only file passed over is the truth.
    EXPECT_EQ(text.count(QStringLiteral("not imported")), 1) << out.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("  not imported: %1 (不是图像文件)").arg(QDir(folders.first()).filePath(QStringLiteral("truth.json")))))
        << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("done: everything submitted is on the server"))) << out.toStdString();
    // Neither folder is compared with a truth that does not describe it:
    // the import folder's truth names files under other names, the scanner
    // folder has none; the run says so, step by step and at its end.
    EXPECT_FALSE(text.contains(QStringLiteral("truth.json expects"))) << out.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("  not compared with a truth: %1 is not the folder its truth.json describes (files it does not "
                       "name: 0005考生答题卡.jpg, 0012\\xFF\\xFE.jpg; named there and missing: 0005.jpg, 0012.jpg)")
            .arg(folders.first())))
        << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("  not compared with a truth: %1 has no truth.json").arg(folders.last())))
        << out.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("the papers of %1 and %2 were imported as the folder is and not compared with a truth (step 4 says why)\n")
            .arg(folders.first(), folders.last())))
        << out.toStdString();

    // Nor are its exceptions resolved: every exception paper stays for the
    // exception pages; the normal and absent papers are on the server.
    EXPECT_FALSE(text.contains(QStringLiteral("given to"))) << out.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("surfaces deleted"))) << out.toStdString();
    expectServerRecordEquals(expectedPosts(scans->path(), false), QStringLiteral("teacher01"));
}

// Sheets come out of a feeder turned; the intake stores them upright, in
// other bytes than the folder's. Run again and again on one workspace, the
// day knows them by what it recorded when it stored them: each sheet is
// stored once, nothing is imported twice and every normal paper is posted
// once.
TEST_F(RoadDay, SheetsTurnedInTheFeederAreStoredOnceHoweverOftenTheDayIsRun)
{
    const TurnedScans turnedScans(scans->path());
    ASSERT_EQ(turnedScans.turned.size(), 2);
    const QStringList &folders = turnedScans.folders;
    const QList<int> &sheets = turnedScans.sheets;
    // The workspace is the account's folder in a work folder, as the
    // window lays one out.
    const QString ws = QDir(workspace.path()).filePath(QStringLiteral("teacher01"));
    QString left;
    for (int run = 1; run <= 3; ++run) {
        QByteArray out;
        int exitCode = -1;
        ASSERT_NO_FATAL_FAILURE(runRoadProgram(turnedScans.root.path(), 900000, out, exitCode, ws));
        const QString text = QString::fromUtf8(out);
        EXPECT_EQ(exitCode, 0) << "run " << run << "\n" << out.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("done: everything submitted is on the server"))) << out.toStdString();
        for (int i = 0; i < folders.size(); ++i) {
            EXPECT_EQ(subjectStoredSurfaces(ws, i), sheets[i]) << "run " << run << "\n" << out.toStdString();
            if (run > 1) {
                EXPECT_TRUE(text.contains(QStringLiteral("all %1 images of %2 are stored already").arg(sheets[i]).arg(folders[i])))
                    << "run " << run << "\n" << out.toStdString();
            }
        }
        // The same papers are left for the window after every run.
        static const QRegularExpression leftLine(
            QStringLiteral("papers left for the exception pages of the window: (none|\\d+ \\([^)]*\\))"));
        const QString leftNow = leftLine.match(text).captured(1);
        EXPECT_FALSE(leftNow.isEmpty()) << out.toStdString();
        if (run == 1)
            left = leftNow;
        EXPECT_EQ(leftNow, left) << "run " << run;
        // The last line says where they are and how the window opens them.
        EXPECT_TRUE(text.trimmed().endsWith(
            QStringLiteral("papers left for the exception pages of the window: %1, in this road's workspace %2; the "
                           "window shows them once it opens that workspace: log in to the account whose platform id "
                           "is teacher01, open 扫描题卡 and set its 存储路径 (修改) to %3, then choose 2024学年第一学期月考 "
                           "and the subject 英语")
                .arg(left, ws, QDir(workspace.path()).absolutePath())))
            << out.toStdString();
        if (HasFailure())
            break;
    }
    expectServerRecordEquals(expectedPosts(turnedScans.root.path(), false), QStringLiteral("teacher01"),
                             turnedScans.turned);
}

// A workspace an earlier version left after a sheet was stored twice: the
// last page of a posted paper marked submitted without a commit, and an
// upload task of that commit-less group, with nothing to send. Run again,
// the day takes that paper's submission back, submits it again with every
// page and ends at once, exit 0, its last lines true; no task is left
// without a commit.
TEST_F(RoadDay, ADayRunAgainOverPagesMarkedSubmittedWithoutACommitEndsWithTrueLines)
{
    QByteArray out;
    int exitCode = -1;
    ASSERT_NO_FATAL_FAILURE(runRoadProgram(scans->path(), 900000, out, exitCode));
    ASSERT_EQ(exitCode, 0) << out.toStdString();
    const QList<int> posted = subjectNumbers(workspace.path(), 0,
                                             QStringLiteral("select paper_id from student_surface where commit_id>=10001 "
                                                            "and paper_upload_status=2 order by surface_id limit 1"));
    ASSERT_EQ(posted.size(), 1);
    const int paper = posted.first();
    ASSERT_TRUE(execOnDatabase(subjectDatabase(workspace.path(), 0),
                               QStringLiteral("update student_surface set commit_id=null, paper_upload_status=0, "
                                              "image_upload_status=0 where surface_id=(select max(surface_id) from "
                                              "student_surface where paper_id=%1)")
                                   .arg(paper)));
    ASSERT_TRUE(execOnDatabase(QDir(workspace.path()).filePath(QStringLiteral("all.db")),
                               QStringLiteral("insert into upload_task(upload_task_id,scanexam_id,batch_id,commit_id,"
                                              "status,upload_count,total_count) values('1002_100201_0','1002_100201',1,"
                                              "0,32,0,1)")));

    // The run has ten minutes; waiting on the task would take fifteen.
    out.clear();
    ASSERT_NO_FATAL_FAILURE(runRoadProgram(scans->path(), 600000, out, exitCode));
    const QString text = QString::fromUtf8(out);
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("  paper %1 of batch 1 is submitted again: it was submitted before and its "
                                             "submission was taken back since\n")
                                  .arg(paper)))
        << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\ndone: everything submitted is on the server\n"))) << out.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("did not finish"))) << out.toStdString();
    // Every page of the paper is in a commit and posted; no task is left
    // without one.
    EXPECT_EQ(subjectNumbers(workspace.path(), 0,
                             QStringLiteral("select count(*) from student_surface where paper_id=%1 and (commit_id is "
                                            "null or paper_upload_status<>2 or image_upload_status<>2)")
                                 .arg(paper)),
              QList<int>{0});
    QList<int> commitless;
    {
        const QString name = QStringLiteral("road-test-tasks");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QDir(workspace.path()).filePath(QStringLiteral("all.db")));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from upload_task where ifnull(commit_id,0)<=0")) && q.next());
            commitless << q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(name);
    }
    EXPECT_EQ(commitless, QList<int>{0});
}

// A folder of the user's own, which no truth describes, holding a paper of
// a student in no roster and a page that cannot be read: the road resolves
// neither (nobody knows whose they are but the user), posts nothing for
// them and deletes nothing; it names them with their states, and its end
// counts the papers left for the window's exception pages.
TEST_F(RoadDay, OnAFolderOfTheUsersOwnNoExceptionIsResolved)
{
    const QStringList demo = demoFolders(scans->path());
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QStringList folders = demoFolders(own.path());
    // A normal paper of each subject, and in the first the two sheets of the
    // student in no roster and the page of another subject's card.
    QList<ExpectedPost> expected;
    int sheets = 0;
    for (int i = 0; i < demo.size(); ++i) {
        ASSERT_TRUE(QDir().mkpath(folders[i]));
        const Truth truth = readTruth(demo[i]);
        const auto copy = [&](int sheet) {
            const QString file = truth.sheets.at(sheet).file;
            ASSERT_TRUE(QFile::copy(file, QDir(folders[i]).filePath(QFileInfo(file).fileName())));
            sheets += i == 0;
        };
        for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend(); ++it) {
            const TruthSheet &first = truth.sheets.at(it.value().first());
            if (first.status == QLatin1String("normal") && expected.size() == i) {
                ExpectedPost post;
                post.subjectId = demoSubjects().at(i).value(QStringLiteral("examSubjectID")).toString();
                post.examinationNum = first.student;
                for (int s : it.value()) {
                    copy(s);
                    post.files << truth.sheets.at(s).file;
                }
                expected << post;
            } else if (i == 0 && (first.status == QStringLiteral("考生未找到") || first.kind == QLatin1String("other subject"))) {
                for (int s : it.value())
                    copy(s);
            }
        }
    }
    ASSERT_EQ(expected.size(), 2);
    ASSERT_EQ(sheets, 5);

    QByteArray out;
    int exitCode = -1;
    ASSERT_NO_FATAL_FAILURE(runRoadProgram(own.path(), 600000, out, exitCode));
    const QString text = QString::fromUtf8(out);
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("done: everything submitted is on the server"))) << out.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("given to"))) << out.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("surfaces deleted"))) << out.toStdString();
    for (const char *state : {"考生未找到", "识别失败"}) {
        const QRegularExpression left(QStringLiteral("paper \\d+ of batch 1 \\(%1\\) left for the exception pages")
                                          .arg(QString::fromUtf8(state)));
        EXPECT_TRUE(left.match(text).hasMatch()) << state << "\n" << out.toStdString();
    }
    // They are in the road's own workspace, which the window cannot open
    // (it opens a workspace as the account's folder in a work folder): the
    // last line says so.
    EXPECT_TRUE(text.trimmed().endsWith(
        QStringLiteral("\npapers left for the exception pages of the window: 2 (1 考生未找到, 1 识别失败), in this road's "
                       "workspace %1, which the window cannot open (it opens a workspace only as a folder named after "
                       "the account, teacher01, inside the work folder it is given)")
            .arg(QDir(workspace.path()).absolutePath())))
        << out.toStdString();
    // Every sheet is stored, none deleted; only the normal papers are posted.
    EXPECT_EQ(firstSubjectStoredSurfaces(workspace.path()), sheets);
    EXPECT_EQ(firstSubjectNumbers(workspace.path(), QStringLiteral("select count(*) from student_surface where "
                                                                  "(surface_status&%1)!=0")
                                                        .arg(pm::DELETED)),
              QList<int>{0});
    expectServerRecordEquals(expected, QStringLiteral("teacher01"));
}

// The day through a link to its workspace while the server refuses every
// result, then through the workspace's real path with the server accepting:
// the image paths the first run stored spell the link, yet every image a post
// names (the refused ones included) is an object its upload stored, never
// one climbing out with "..", and the accepted posts are the day's truth.
TEST_F(RoadDay, PostsNameTheStoredImagesWhenTheWorkspaceIsReachedThroughALinkAndThenItsRealPath)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString real = QDir(workspace.path()).canonicalPath();
    const QString link = elsewhere.filePath(QStringLiteral("workspace"));
    ASSERT_TRUE(QFile::link(real, link));

    results->setAnswer(standin::PostedResult::Refused);
    QByteArray out;
    int exitCode = -1;
    ASSERT_NO_FATAL_FAILURE(runRoadProgram(scans->path(), 900000, out, exitCode, link));
    EXPECT_EQ(exitCode, 1) << out.toStdString();
    const int refused = results->postCount();
    ASSERT_GT(refused, 0) << out.toStdString();
    results->setAnswer(standin::PostedResult::Accepted);
    out.clear();
    ASSERT_NO_FATAL_FAILURE(runRoadProgram(scans->path(), 900000, out, exitCode, real));
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("done: everything submitted is on the server")) << out.toStdString();

    QSet<QString> stored;
    const QString storage = serverData->filePath(QStringLiteral("storage"));
    QDirIterator it(QDir(storage).filePath(QStringLiteral("exam")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        stored.insert(QDir(storage).relativeFilePath(it.next()));
    static const QRegularExpression reference(QStringLiteral("norvel-cp@([^\"]*)"));
    const QString examObjects =
        QStringLiteral("exam/") + demoSubjects().first().value(QStringLiteral("examID")).toString() + QLatin1Char('/');
    QList<standin::PostedResult> accepted;
    QStringList wrong, notStored;
    int pages = 0;
    for (const standin::PostedResult &post : results->record()) {
        if (post.answer == standin::PostedResult::Accepted)
            accepted << post;
        for (QRegularExpressionMatchIterator m = reference.globalMatch(post.value(QStringLiteral("json"))); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (!name.startsWith(examObjects) || name.contains(QLatin1String("..")))
                wrong << name;
        }
        for (const QJsonValue &v : postedPaper(post).value(QStringLiteral("onePageImage")).toArray()) {
            const QString url = v.toObject().value(QStringLiteral("orgImageURL")).toString();
            if (!url.startsWith(QStringLiteral("norvel-cp@")) || !stored.contains(url.mid(10)))
                notStored << url;
            ++pages;
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " image names outside the exam's objects, as "
                                 << wrong.mid(0, 3).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(notStored.isEmpty()) << notStored.size() << " of " << pages << " page images named are no stored object, as "
                                     << notStored.mid(0, 3).join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(pages, refused + accepted.size()) << "every post names its pages";
    expectRecordEquals(accepted, serverData->path(), expectedPosts(scans->path(), false), QStringLiteral("teacher01"));
}

} // namespace

// A scan folder's truth counts only while it describes the folder: the demo
// folder as written has it; a folder without truth.json, with a file it does
// not name (under a GBK name too), without a file it names, or with a named
// file changed, has none, and why names the files.
TEST(RoadTruth, AFolderIsComparedWithItsTruthOnlyWhileTheTruthDescribesIt)
{
    QTemporaryDir scans;
    ASSERT_TRUE(scans.isValid());
    const tallmark::test::RawNamesCleanup cleanup(scans.path());
    QProcess demo;
    demo.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-demo-scans"), {scans.path()});
    ASSERT_TRUE(demo.waitForFinished(120000) && demo.exitCode() == 0);
    const QString written = scans.filePath(QStringLiteral("scanner"));
    QFile truthFile(QDir(written).filePath(QStringLiteral("truth.json")));
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
    const QJsonObject expected =
        QJsonDocument::fromJson(truthFile.readAll()).object().value(QStringLiteral("expected")).toObject();
    ASSERT_EQ(expected.value(QStringLiteral("papers")).toInt(), 6);

    const QByteArray gbk("0001\xbf\xbc\xc9\xfa.jpg");
    const struct
    {
        const char *name;
        std::function<void(const QString &folder)> change;
        QString why; // empty: compared
    } cases[] = {
        {"as written", [](const QString &) {}, QString()},
        {"a hidden file beside", [](const QString &f) { tallmark::test::writeUnderRawName(f, ".notes", "x"); }, QString()},
        {"no truth.json", [](const QString &f) { QFile::remove(QDir(f).filePath(QStringLiteral("truth.json"))); },
         QStringLiteral("%1 has no truth.json")},
        {"a sheet renamed to a GBK name",
         [&gbk](const QString &f) {
             ::rename(QFile::encodeName(QDir(f).filePath(QStringLiteral("0001.jpg"))).constData(),
                      (QFile::encodeName(f) + '/' + gbk).constData());
         },
         QStringLiteral("%1 is not the folder its truth.json describes (files it does not name: 0001考生.jpg; named "
                        "there and missing: 0001.jpg)")},
        {"a sheet of the user's beside",
         [](const QString &f) { tallmark::test::writeUnderRawName(f, "mine.jpg", "x"); },
         QStringLiteral("%1 is not the folder its truth.json describes (files it does not name: mine.jpg)")},
        {"a sheet changed",
         [](const QString &f) {
             QFile sheet(QDir(f).filePath(QStringLiteral("0003.jpg")));
             sheet.open(QIODevice::Append);
             sheet.write("x");
         },
         QStringLiteral("%1 is not the folder its truth.json describes (named there with other bytes: 0003.jpg)")},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = scans.filePath(QStringLiteral("case%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString &name : QDir(written).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(QDir(written).filePath(name), QDir(folder).filePath(name)));
        c.change(folder);
        QString why;
        const QJsonObject truth = pm::road::folderTruth(folder, &why);
        if (c.why.isEmpty()) {
            EXPECT_EQ(truth, expected) << why.toStdString();
        } else {
            EXPECT_TRUE(truth.isEmpty());
            EXPECT_EQ(why, c.why.arg(folder));
        }
    }
}

// The headless road keeps its settings beside its workspace: started without
// a settings folder, it writes nothing beside its own program.
TEST(RoadProgram, KeepsItsSettingsBesideItsWorkspace)
{
    QTemporaryDir programDir, work;
    ASSERT_TRUE(programDir.isValid() && work.isValid());
    const QString program = programDir.filePath(QStringLiteral("tallmark-road"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road"), program));
    const QString workspace = work.filePath(QStringLiteral("road/workspace"));
    QProcess road;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TALLMARK_PROGRAM_DIR"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    road.setProcessEnvironment(env);
    // A server that answers nothing: the road stops at loading, after its
    // settings are written.
    road.start(program, {QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--scans"),
                         work.filePath(QStringLiteral("scans")), QStringLiteral("--workspace"), workspace});
    ASSERT_TRUE(road.waitForStarted(30000));
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains("2. load") && !deadline.hasExpired() && road.state() == QProcess::Running)
        if (road.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            out += road.readAllStandardOutput();
    road.kill();
    road.waitForFinished(30000);
    EXPECT_TRUE(out.contains("1. open the workspace")) << out.toStdString();
    EXPECT_FALSE(QFile::exists(programDir.filePath(QStringLiteral("Application.ini"))));
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("road/program/Application.ini"))));
}
