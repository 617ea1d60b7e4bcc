// The whole road of a batch with exceptions, in the scan section's real
// pages: the result page's "立刻处理", each exception resolved in the paper
// editor as a user does it (a student picked by name, the absent mark, a
// page of another subject kept or deleted, a page read again under a
// template laid by hand), back, "点击上传", and the upload manager running
// the submitted papers against the stand-in server. The server's record must
// hold every kept paper once, under the student the user chose, with the
// absent mark the user set and its page images stored byte for byte.

#include "ExceptionRoadSupport.h"

#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "GroupedPaperModel.h"
#include "MyMessageBox.h"
#include "PaperImageMaskView.h"
#include "PaperOperateWidget.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "StudentRoutes.h"
#include "ScanPage.h"
#include "ScanResultModels.h"
#include "ScanResultPage.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"
#include "UploadProgressOperator.h"
#include "SmallWidgets.h"
#include "WaitUntil.h"

#include "DQGlobalVariableMgr.h"
#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

class ExceptionUploadRoad : public ExceptionRoadFixture
{
protected:
    void SetUp() override
    {
        ExceptionRoadFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The result endpoint and the object storage the uploader puts the
        // page images in, on the same stand-in server, and the student
        // endpoint the uploader asks whether the platform holds a result
        // sent without its acceptance.
        standin::ObjectStorage::install(*server);
        results = std::make_unique<standin::ResultEndpoint>(*server);
        students = std::make_unique<standin::StudentRoutes>(*server);
        // What the platform does with an accepted result (as the server
        // program wires it).
        results->addAcceptedListener(
            [this](const standin::PostedResult &post) { students->recordUpload(post, exams->data()); });
        qputenv("FERRANDEL_STORAGE_URL", (server->baseUrl() + QStringLiteral("/storage/")).toUtf8());
        qunsetenv("FERRANDEL_FAKE_MODE");
        qunsetenv("FERRANDEL_FAKE_MATCH");
        DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QString::fromLatin1(kLogin));
    }
    void TearDown() override
    {
        qunsetenv("FERRANDEL_STORAGE_URL");
        ExceptionRoadFixture::TearDown();
    }

    int paperOfFile(int fileNumber) const
    {
        return scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1")
                          .arg(surfaceOfFile(fileNumber)))
            .toInt();
    }
    // The source files of the n-th paper written (from 0), side by side.
    QStringList filesOfPaper(int n) const
    {
        QStringList out;
        for (int s = 0; s < sheets.sides(); ++s)
            out << source.filePath(QStringLiteral("%1.jpg").arg(n * sheets.sides() + s + 1, 4, 10, QLatin1Char('0')));
        return out;
    }
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The paper record of a posted result.
    static QJsonObject postedPaper(const standin::PostedResult &p)
    {
        return QJsonDocument::fromJson(p.value(QStringLiteral("json")).toUtf8())
            .object()
            .value(QStringLiteral("ParseResultList"))
            .toArray()
            .at(0)
            .toObject();
    }
    // The posted paper's page images, in page order, are these files' bytes.
    void expectPagesStored(const QJsonObject &paper, const QStringList &files, const std::string &what) const
    {
        static const QRegularExpression remote(QStringLiteral("^norvel-cp@(.+)$"));
        const QJsonArray pages = paper.value(QStringLiteral("onePageImage")).toArray();
        ASSERT_EQ(pages.size(), files.size()) << what;
        for (int i = 0; i < pages.size(); ++i) {
            const QRegularExpressionMatch m =
                remote.match(pages.at(i).toObject().value(QStringLiteral("orgImageURL")).toString());
            ASSERT_TRUE(m.hasMatch()) << what;
            const QByteArray stored =
                contents(standin::ObjectStorage::filePath(server->options().dataDir, m.captured(1)));
            EXPECT_FALSE(stored.isEmpty()) << what << " page " << i + 1;
            EXPECT_EQ(stored, contents(files.at(i))) << what << " page " << i + 1;
        }
    }
    // The saved editor shows the toast, and the paper leaves the list.
    static void expectSavedAndGone(ExHandlePage *page, int paperId)
    {
        EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
        EXPECT_TRUE(waitUntil([&] { return !page->groupedModel()->indexOfPaper(paperId).isValid(); }))
            << "paper " << paperId << " is still listed";
    }

    // The source folder emptied for the next batch's files.
    void freshSource()
    {
        QDir dir(source.path());
        for (const QString &name : dir.entryList(QDir::Files))
            ASSERT_TRUE(dir.remove(name));
        files = 0;
    }
    int commitOf(int paperId) const
    {
        return scalar(QStringLiteral("select max(commit_id) from student_surface where paper_id=%1").arg(paperId))
            .toInt();
    }
    int markedSubmitted(int paperId) const
    {
        return scalar(QStringLiteral("select count(*) from student_surface where paper_id=%1 and "
                                     "(commit_id is not null or (surface_status&1048576)!=0)")
                          .arg(paperId))
            .toInt();
    }
    // The upload dialog's state text of a task (empty when it is not listed).
    static QString stateOf(UploadProgressDlg *dlg, const QString &task)
    {
        UploadModel *m = dlg->uploadModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data(Qt::EditRole).toString() == task)
                return UploadStatusItemDelegate::stateText(m->index(r, 9).data().toInt());
        return QString();
    }
    // "点击上传" on the result page: inDialog runs in the upload dialog it
    // opens, which is closed afterwards.
    void submitFromResultPage(ScanSectionOnBatch &section, const std::function<void(UploadProgressDlg *)> &inDialog)
    {
        bool seen = false;
        whenShown<UploadProgressDlg>(section.scan.get(), [&](UploadProgressDlg *dlg) {
            seen = true;
            inDialog(dlg);
            dlg->reject();
        });
        ASSERT_TRUE(waitUntil([&] { return section.submit->isEnabled(); }));
        QTest::mouseClick(section.submit, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return seen && !section.scan->uploadDialogOpen(); }, 150000));
    }
    // Waits in the dialog until the task of the paper's commit has finished.
    void uploadToTheEnd(UploadProgressDlg *dlg, int paperId)
    {
        const QString task = exam->scanExamId() + QStringLiteral("_%1").arg(commitOf(paperId));
        const QSharedPointer<pm::UploadManager> uploads = pm::EnginePublic::curInstance()->engine()->uploadManager();
        bool kicked = false;
        EXPECT_TRUE(waitUntil(
            [&] {
                const QString state = stateOf(dlg, task);
                if (state == QStringLiteral("未开始") && !kicked) {
                    kicked = true;
                    QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
                }
                return state == QStringLiteral("已完成");
            },
            120000))
            << task.toStdString() << " " << stateOf(dlg, task).toStdString();
    }
    // The notice of papers whose submission was taken back, naming these
    // (student, paper) pairs.
    static QString withdrawnNotice(const QList<QPair<QString, int>> &papers)
    {
        QVector<pm::WithdrawnPaper> named;
        for (const auto &p : papers)
            named.append({p.second, p.first});
        return pm::BatchEngine::withdrawnText(named);
    }

    static constexpr const char *kLogin = "demo";
    // The student endpoint goes last: the result endpoint's listener uses it.
    std::unique_ptr<standin::StudentRoutes> students;
    std::unique_ptr<standin::ResultEndpoint> results;
};

TEST_F(ExceptionUploadRoad, ResolvedPapersReachTheServerWithTheChosenStudentsOnce)
{
    paper(studentNumber(1));               // 0: normal
    paper(QStringLiteral("20991234"));     // 1: not in the roster; given student 7
    paper(QStringLiteral("20991235"));     // 2: not in the roster; given student 8, absent
    otherSubjectPaper(studentNumber(2));   // 3: another subject's code; kept for student 9
    otherSubjectPaper(studentNumber(3));   // 4: another subject's code; deleted
    // 5: the first side printed without its locate marks: not recognised,
    // read again with the template laid over it by hand
    const tallmark::test::owncard::Sheet unmarked = sheets.side(studentNumber(4), 0, false, false);
    write(unmarked.image);
    for (int side = 1; side < sheets.sides(); ++side)
        write(sheets.side(studentNumber(4), side).image);
    importBatch();
    const int s = sheets.sides();
    const int normal = paperOfFile(1), unknown = paperOfFile(s + 1), absent = paperOfFile(2 * s + 1),
              kept = paperOfFile(3 * s + 1), dropped = paperOfFile(4 * s + 1), reread = paperOfFile(5 * s + 1);
    ASSERT_EQ(QSet<int>({normal, unknown, absent, kept, dropped, reread}).size(), 6);

    ScanSectionOnBatch section(batch);
    ScanPage &scan = *section.scan;
    ScanResultPage *result = section.result;
    QPushButton *submit = section.submit;
    ASSERT_TRUE(waitUntil([&] { return section.handle->isEnabled(); }));
    EXPECT_FALSE(submit->isEnabled()) << "exceptions are left";

    ExHandlePage *page = section.openExceptions();
    ExHandleKaohaoError *editor = page->editor();
    ASSERT_GT(editor->surfaceId(), 0);
    EXPECT_EQ(page->groupedModel()->rowCount(), 6)
        << "one row per exception paper (the unread sheet's two sides apart); the normal one is not listed";
    auto *save = editor->findChild<QPushButton *>(QStringLiteral("btnSave"));
    auto *drop = editor->findChild<QPushButton *>(QStringLiteral("btnDelete"));
    auto *absentBox = editor->findChild<QComboBox *>(QStringLiteral("cbxQuekao"));

    // a recognition failure: the side chosen, "蒙版", the template dragged
    // onto the page, "重新识别"
    openPaperFromList(page, reread);
    ASSERT_EQ(editor->surfaceId(), surfaceOfFile(5 * s + 1));
    PaperImageMaskView *view = editor->imageView();
    ASSERT_TRUE(waitUntil([&] { return !view->imageLoading() && !view->image().isNull(); }));
    editor->findChild<QComboBox *>(QStringLiteral("cbxMian"))->setCurrentIndex(0);
    QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
    ASSERT_TRUE(view->maskShown);
    EXPECT_LT(layTemplateOverSheet(view->drawingArea(), unmarked), 3.0);
    QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("识别成功")));
    EXPECT_EQ(scalar(QStringLiteral("select student_id from student_surface where surface_id=%1")
                         .arg(surfaceOfFile(5 * s + 1)))
                  .toString(),
              studentNumber(4))
        << "the student read from the page";
    // The sheet's other side, read without its first one, is a paper of its
    // own with no student: the user gives it the same student, and the two
    // sides make one whole paper.
    const int otherSide = paperOfFile(5 * s + 2);
    ASSERT_NE(otherSide, reread);
    openPaperFromList(page, otherSide);
    chooseStudentByName(editor, studentName(4));
    save->click();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
    ASSERT_TRUE(waitUntil([&] {
        return !page->groupedModel()->indexOfPaper(reread).isValid()
               && !page->groupedModel()->indexOfPaper(otherSide).isValid();
    })) << "the sheet is no longer an exception";
    EXPECT_EQ(paperOfFile(5 * s + 2), reread);

    // "考生未找到": the student found by a part of the name
    openPaperFromList(page, unknown);
    chooseStudentByName(editor, studentName(7));
    save->click();
    expectSavedAndGone(page, unknown);

    // another unknown student's paper, marked absent
    openPaperFromList(page, absent);
    chooseStudentByName(editor, studentName(8));
    absentBox->setCurrentIndex(1);
    save->click();
    expectSavedAndGone(page, absent);

    // a page with another subject's code: kept for a chosen student
    openPaperFromList(page, kept);
    EXPECT_EQ(save->text(), QStringLiteral("是,保存"));
    chooseStudentByName(editor, studentName(9));
    save->click();
    expectSavedAndGone(page, kept);

    // and one that is not this subject's: deleted
    openPaperFromList(page, dropped);
    EXPECT_EQ(drop->text(), QStringLiteral("不是，删除本页"));
    whenShown<MyMessageBox>(page->window(), [](MyMessageBox *box) { box->done(1); });
    drop->click();
    EXPECT_FALSE(toastTexts(page->window()).contains(QStringLiteral("删除失败")));
    // its other page is left alone, now a paper with a page missing: the
    // user deletes it as well
    if (editor->paperId() != dropped)
        openPaperFromList(page, dropped);
    ASSERT_TRUE(waitUntil([&] { return drop->text() == QStringLiteral("删除本页"); }));
    whenShown<MyMessageBox>(page->window(), [](MyMessageBox *box) { box->done(1); });
    drop->click();
    EXPECT_FALSE(toastTexts(page->window()).contains(QStringLiteral("删除失败")));
    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == 0; }));

    section.backToResult();
    ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); }));
    EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("labelshu2"))->text(), QStringLiteral("0"));

    // Submit: the upload dialog opens on the exam; the upload manager takes
    // the task and runs it to its end while the dialog is up.
    const QSharedPointer<pm::UploadManager> uploads = pm::EnginePublic::curInstance()->engine()->uploadManager();
    ASSERT_TRUE(uploads);
    const QString taskPrefix = exam->scanExamId() + QLatin1Char('_');
    QString endState;
    bool dialogSeen = false;
    whenShown<UploadProgressDlg>(&scan, [&](UploadProgressDlg *dlg) {
        dialogSeen = true;
        UploadModel *m = dlg->uploadModel();
        auto state = [&] {
            for (int r = 0; r < m->rowCount(); ++r)
                if (m->index(r, 0).data(Qt::EditRole).toString().startsWith(taskPrefix))
                    return UploadStatusItemDelegate::stateText(m->index(r, 9).data().toInt());
            return QString();
        };
        bool kicked = false;
        waitUntil(
            [&] {
                endState = state();
                if (endState == QStringLiteral("未开始") && !kicked) {
                    // taken now rather than at the worker's next round
                    kicked = true;
                    QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
                }
                return endState == QStringLiteral("已完成");
            },
            120000);
        dlg->reject();
    });
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogSeen && !scan.uploadDialogOpen(); }, 150000));
    ASSERT_EQ(endState, QStringLiteral("已完成"));

    // The stand-in's record: the four kept papers, each once, with the chosen
    // student and absent mark; nothing of the deleted paper.
    struct Expected
    {
        int paper;
        QString student;
        bool absent;
        int written; // position of the paper among the files written
    };
    const QList<Expected> expected = {{normal, studentNumber(1), false, 0},
                                      {unknown, studentNumber(7), false, 1},
                                      {absent, studentNumber(8), true, 2},
                                      {kept, studentNumber(9), false, 3},
                                      {reread, studentNumber(4), false, 5}};
    const QList<standin::PostedResult> posted = results->posted();
    EXPECT_EQ(posted.size(), expected.size()) << "every kept paper posted once, nothing else";
    EXPECT_EQ(posted.size(), 5);
    for (const Expected &e : expected) {
        const std::string what = e.student.toStdString();
        EXPECT_EQ(results->acceptedCount(e.student), 1) << what;
        QList<standin::PostedResult> mine;
        for (const standin::PostedResult &p : posted)
            if (p.examinationNum() == e.student)
                mine << p;
        ASSERT_EQ(mine.size(), 1) << what;
        const standin::PostedResult &p = mine.first();
        EXPECT_EQ(p.value(QStringLiteral("norvelID")), QString::fromLatin1(kLogin)) << what;
        EXPECT_EQ(p.value(QStringLiteral("examSubjectID")), QString::fromLatin1(standin::demo::kTermSubjectByClass));
        const QJsonObject posting = postedPaper(p);
        EXPECT_EQ(posting.value(QStringLiteral("absent")).toString(), e.absent ? QStringLiteral("1") : QStringLiteral("0"))
            << what;
        EXPECT_EQ(posting.value(QStringLiteral("norvelIDInfo")).toObject().value(QStringLiteral("norvelID")).toString(),
                  e.student);
        // its page images, as scanned, in page order
        expectPagesStored(posting, filesOfPaper(e.written), what);
    }
    EXPECT_EQ(results->acceptedCount(studentNumber(3)), 0) << "the deleted paper is not posted";
    EXPECT_EQ(results->acceptedCount(studentNumber(2)), 0) << "the kept page went to the chosen student";
}

// A paper submitted while the server fails: its upload ends unfinished, to
// be tried again. The same student's paper is scanned again in another
// batch: a duplicate of the submitted one. From the duplicate's strip the
// user opens "第1个（已提交）" and gives it to another student. Its
// submission is taken back and a box names it to be submitted again;
// nothing of it is posted when the upload is tried again, only once it is
// submitted again, under its new student; the paper scanned again is
// posted for its own student.
TEST_F(ExceptionUploadRoad, ASubmittedPaperGivenToAnotherStudentIsSentOnlyWhenSubmittedAgain)
{
    const int s = sheets.sides();
    paper(studentNumber(1));
    paper(studentNumber(2));
    importBatch();
    const QSharedPointer<pm::BatchEngine> first = batch;
    const int taken = paperOfFile(1), kept = paperOfFile(s + 1);
    QStringList takenImages;
    for (int f = 1; f <= s; ++f)
        takenImages << scalar(QStringLiteral("select local_path from student_surface where surface_id=%1")
                                  .arg(surfaceOfFile(f)))
                           .toString();
    ScanSectionOnBatch section(first);
    const QSharedPointer<pm::UploadManager> uploads = pm::EnginePublic::curInstance()->engine()->uploadManager();

    // Submitted while the server fails: the upload ends unfinished.
    results->setAnswer(standin::PostedResult::ServerError);
    QString task;
    submitFromResultPage(section, [&](UploadProgressDlg *dlg) {
        task = exam->scanExamId() + QStringLiteral("_%1").arg(commitOf(taken));
        QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
        EXPECT_TRUE(waitUntil([&] { return stateOf(dlg, task) == QStringLiteral("努力上传"); }, 60000))
            << stateOf(dlg, task).toStdString();
    });
    EXPECT_GT(results->postCount(), 0);
    for (const standin::PostedResult &p : results->posted())
        ASSERT_NE(p.answer, standin::PostedResult::Accepted);

    // The first student's paper scanned again, in a batch of its own.
    freshSource();
    paper(studentNumber(1));
    importBatch();
    const int again = paperOfFile(1);
    section.result->showBatch(batch);
    ASSERT_TRUE(waitUntil([&] { return section.handle->isEnabled(); })) << "a duplicate of the submitted paper";
    ExHandlePage *page = section.openExceptions();
    ExHandleKaohaoError *editor = page->editor();
    auto *strip = editor->findChild<QListView *>(QStringLiteral("listPici"));
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible() && strip->model()->rowCount() == 2; }));
    EXPECT_EQ(strip->model()->index(0, 5).data().toString(), QStringLiteral("第1个（已提交）"));
    EXPECT_EQ(strip->model()->index(1, 5).data().toString(), QStringLiteral("第2个"));
    const QModelIndex submitted = strip->model()->index(0, 5);
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier, strip->visualRect(submitted).center());
    auto paperShown = [&] {
        return scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(editor->surfaceId()))
            .toInt();
    };
    ASSERT_TRUE(waitUntil([&] { return paperShown() == taken; }));
    EXPECT_EQ(editor->findChild<QPushButton *>(QStringLiteral("btnDelete"))->text(), QStringLiteral("删除试卷"))
        << "pages that were submitted are handled as their whole paper";

    chooseStudentByName(editor, studentName(3));
    AnsweringBoxes boxes(page->window());
    editor->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); })) << "the take-back is told in a box";
    EXPECT_EQ(boxes.texts.first(), withdrawnNotice({{studentNumber(3), taken}}));
    EXPECT_EQ(markedSubmitted(taken), 0) << "nothing of it stays submitted";
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from student_surface where paper_id=%1 and student_id='%2'")
                         .arg(taken)
                         .arg(studentNumber(3)))
                  .toInt(),
              s);
    EXPECT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == 0; }))
        << "the paper scanned again is no duplicate any more";

    // Half a minute later the upload is tried again, the server answering:
    // the other submitted paper is posted, the taken-back one is not.
    results->setAnswer(standin::PostedResult::Accepted);
    {
        const QSharedPointer<pm::EngineDao> dao = pm::EnginePublic::curInstance()->engine()->engineDao();
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("update upload_task set task_last_run_time=datetime('now','localtime',"
                                          "'-31 seconds') where upload_task_id='%1'")
                               .arg(task)));
    }
    bool seen = false;
    whenShown<UploadProgressDlg>(section.scan.get(), [&](UploadProgressDlg *dlg) {
        seen = true;
        QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
        uploadToTheEnd(dlg, kept);
        dlg->reject();
    });
    QTest::mouseClick(section.scan->findChild<QPushButton *>(QStringLiteral("btnShangchuanjindu")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return seen && !section.scan->uploadDialogOpen(); }, 150000));
    EXPECT_EQ(results->acceptedCount(studentNumber(2)), 1);
    EXPECT_EQ(results->acceptedCount(studentNumber(3)), 0) << "a paper the user did not submit is not posted";
    EXPECT_EQ(results->acceptedCount(studentNumber(1)), 0);

    // Submitted again, each batch from the result page: each paper is
    // posted once, under its student.
    section.backToResult();
    section.result->showBatch(first);
    submitFromResultPage(section, [&](UploadProgressDlg *dlg) { uploadToTheEnd(dlg, taken); });
    section.result->showBatch(batch);
    submitFromResultPage(section, [&](UploadProgressDlg *dlg) { uploadToTheEnd(dlg, again); });
    EXPECT_EQ(results->acceptedCount(studentNumber(3)), 1);
    EXPECT_EQ(results->acceptedCount(studentNumber(1)), 1);
    EXPECT_EQ(results->acceptedCount(studentNumber(2)), 1);
    // the paper posted for the third student is the first one's pages
    for (const standin::PostedResult &p : results->record())
        if (p.examinationNum() == studentNumber(3) && p.answer == standin::PostedResult::Accepted)
            expectPagesStored(postedPaper(p), takenImages, "the third student's paper");
}

// Two posted papers of one batch, and the first student's sheet scanned
// again. The teacher gives the posted paper (the duplicate strip's first
// tab) the second student by mistake: the two posted papers become one, both
// submissions are taken back and named, and the box says that the first
// student's result stays on the platform. The teacher gives the first sheet
// back to the first student: only the sheets submitted with it move, so each
// student ends with their own sheets, posted under that student.
TEST_F(ExceptionUploadRoad, TwoPostedPapersGivenOneStudentAreSeparatedAgainByTheirSubmissions)
{
    const int s = sheets.sides();
    paper(studentNumber(1));
    paper(studentNumber(2));
    importBatch();
    const QSharedPointer<pm::BatchEngine> first = batch;
    const int p1 = paperOfFile(1), p2 = paperOfFile(s + 1);
    // The first batch's surfaces by file (a later batch numbers its own).
    QList<int> sheetSurface{0};
    for (int f = 1; f <= 2 * s; ++f)
        sheetSurface << surfaceOfFile(f);
    QStringList images1, images2;
    for (int f = 1; f <= s; ++f) {
        images1 << scalar(QStringLiteral("select local_path from student_surface where surface_id=%1")
                              .arg(surfaceOfFile(f)))
                       .toString();
        images2 << scalar(QStringLiteral("select local_path from student_surface where surface_id=%1")
                              .arg(surfaceOfFile(s + f)))
                       .toString();
    }
    ASSERT_EQ(first->submitPapers({p1, p2}), 2);
    const QSharedPointer<pm::UploadManager> uploads = pm::EnginePublic::curInstance()->engine()->uploadManager();
    QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil(
        [&] { return results->acceptedCount(studentNumber(1)) == 1 && results->acceptedCount(studentNumber(2)) == 1; },
        120000));

    // The first student's sheet again, in a batch of its own: a duplicate.
    freshSource();
    paper(studentNumber(1));
    importBatch();
    const int again = paperOfFile(1);
    ScanSectionOnBatch section(batch);
    ASSERT_TRUE(waitUntil([&] { return section.handle->isEnabled(); })) << "a duplicate of the posted paper";
    ExHandlePage *page = section.openExceptions();
    ExHandleKaohaoError *editor = page->editor();
    auto *strip = editor->findChild<QListView *>(QStringLiteral("listPici"));
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible() && strip->model()->rowCount() == 2; }));
    const QModelIndex submitted = strip->model()->index(0, 5);
    ASSERT_EQ(submitted.data().toString(), QStringLiteral("第1个（已提交）"));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier, strip->visualRect(submitted).center());
    const auto paperOfSurface = [&](int surface) {
        return scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(surface)).toInt();
    };
    ASSERT_TRUE(waitUntil([&] { return paperOfSurface(editor->surfaceId()) == p1; }));

    // The mistake: the posted paper given the second student.
    chooseStudentByName(editor, studentName(2));
    AnsweringBoxes boxes(page->window());
    auto *save = editor->findChild<QPushButton *>(QStringLiteral("btnSave"));
    save->click();
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); })) << "the take-back is told in a box";
    const QString told = boxes.texts.first();
    const QString second = studentNumber(2);
    EXPECT_TRUE(told.contains(QStringLiteral("%1（试卷编号%2）").arg(second).arg(p1))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("%1（试卷编号%2）").arg(second).arg(p2)))
        << "both submissions were taken back: " << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("请到平台上删除：%1（试卷编号%2）").arg(studentNumber(1)).arg(p1)))
        << "the first student's posted result stays on the platform: " << told.toStdString();
    EXPECT_EQ(markedSubmitted(p1) + markedSubmitted(p2), 0);
    const int merged = paperOfSurface(sheetSurface.at(1));
    ASSERT_EQ(paperOfSurface(sheetSurface.at(s + 1)), merged) << "the two papers are one now";

    // Undone on the first sheet: the teacher opens the merged paper from the
    // first batch's result page; the sheet goes back with the sheets it was
    // submitted with, and only with them.
    section.backToResult();
    section.result->showBatch(first);
    PaperOperateWidget *cell = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QTableView *table = section.result->table();
        for (int r = 0; r < section.result->queryModel()->rowCount(); ++r) {
            const QModelIndex id = section.result->queryModel()->index(r, 0);
            if (id.data(Qt::EditRole).toInt() != merged)
                continue;
            table->scrollTo(id);
            cell = qobject_cast<PaperOperateWidget *>(table->indexWidget(id.sibling(r, 10)));
        }
        return cell != nullptr;
    })) << "the merged paper is listed on the first batch's result page";
    QPushButton *open = cell->handleButton()->isVisibleTo(cell) ? cell->handleButton() : cell->viewButton();
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        ExHandlePage *front = qobject_cast<ExHandlePage *>(section.scan->stack()->currentWidget());
        if (!front || front->editor()->surfaceId() <= 0)
            return false;
        page = front;
        editor = front->editor();
        return paperOfSurface(editor->surfaceId()) == merged;
    })) << "the merged paper is shown in the editor";
    save = editor->findChild<QPushButton *>(QStringLiteral("btnSave"));
    PaperImageMaskView *view = editor->imageView();
    for (int i = 0; editor->surfaceId() != sheetSurface.at(1) && i < view->surfaceButtons().size(); ++i)
        view->surfaceButtons().at(i)->click();
    ASSERT_EQ(editor->surfaceId(), sheetSurface.at(1));
    chooseStudentByName(editor, studentName(1));
    save->click();
    const auto studentOfFile = [&](int f) {
        return scalar(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(sheetSurface.at(f)))
            .toString();
    };
    ASSERT_TRUE(waitUntil([&] { return studentOfFile(1) == studentNumber(1); }));
    for (int f = 1; f <= s; ++f) {
        EXPECT_EQ(studentOfFile(f), studentNumber(1)) << "file " << f;
        EXPECT_EQ(studentOfFile(s + f), second) << "file " << s + f << " stays with the second student";
        EXPECT_EQ(paperOfSurface(sheetSurface.at(f)), paperOfSurface(sheetSurface.at(1)));
        EXPECT_EQ(paperOfSurface(sheetSurface.at(s + f)), paperOfSurface(sheetSurface.at(s + 1)));
    }
    EXPECT_NE(paperOfSurface(sheetSurface.at(1)), paperOfSurface(sheetSurface.at(s + 1)));
    // the first student has two papers now (the sheet scanned again): the
    // copy is deleted
    ASSERT_TRUE(batch->delete_paper(again));

    // Submitted again: each student is posted with their own sheets.
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return section.scan->stack()->currentWidget() == section.result; }));
    section.result->showBatch(first);
    const int back1 = paperOfSurface(sheetSurface.at(1)), back2 = paperOfSurface(sheetSurface.at(s + 1));
    submitFromResultPage(section, [&](UploadProgressDlg *dlg) {
        uploadToTheEnd(dlg, back1);
        uploadToTheEnd(dlg, back2);
    });
    EXPECT_EQ(results->acceptedCount(studentNumber(1)), 2);
    EXPECT_EQ(results->acceptedCount(second), 2);
    QJsonObject last1, last2;
    for (const standin::PostedResult &p : results->record()) {
        if (p.answer != standin::PostedResult::Accepted)
            continue;
        if (p.examinationNum() == studentNumber(1))
            last1 = postedPaper(p);
        else if (p.examinationNum() == second)
            last2 = postedPaper(p);
    }
    expectPagesStored(last1, images1, "the first student's paper");
    expectPagesStored(last2, images2, "the second student's paper");
}

// "点击上传", then, in the upload dialog, the task paused and cancelled while
// two results are on their way (the platform has taken them, its answers are
// slow) and the third paper's image has not gone up. The two stay submitted
// and are recorded as posted when the answers come; only the third is taken
// back, and a box names it. Submitted again, it alone is posted: every
// student's result reaches the platform once.
TEST_F(ExceptionUploadRoad, ACancelledUploadKeepsWhatThePlatformTookAndNamesWhatItTakesBack)
{
    const int s = sheets.sides();
    paper(studentNumber(1));
    paper(studentNumber(2));
    paper(studentNumber(3));
    importBatch();
    const int p1 = paperOfFile(1), p2 = paperOfFile(s + 1), p3 = paperOfFile(2 * s + 1);
    const QString hung = QFileInfo(scalar(QStringLiteral("select remote_path from student_surface where surface_id=%1")
                                              .arg(surfaceOfFile(2 * s + 1)))
                                       .toString())
                             .baseName();
    ASSERT_FALSE(hung.isEmpty());
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    qputenv("FERRANDEL_FAKE_MATCH", (QLatin1Char('/') + hung).toUtf8());
    results->setAnswer(standin::PostedResult::Accepted, 4000);
    ScanSectionOnBatch section(batch);
    const QSharedPointer<pm::UploadManager> uploads = pm::EnginePublic::curInstance()->engine()->uploadManager();
    AnsweringBoxes boxes(section.scan->window());
    QString takenBack;
    submitFromResultPage(section, [&](UploadProgressDlg *dlg) {
        const QString task = exam->scanExamId() + QStringLiteral("_%1").arg(commitOf(p1));
        QMetaObject::invokeMethod(uploads->worker(), "startNextTask", Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return results->postCount() == 2; }, 60000)) << "two results on their way";
        UploadProgressOperator *op = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            op = dlg->operatorOf(task);
            return op && op->pauseButton()->isVisibleTo(op) && op->pauseButton()->isEnabled();
        }));
        QTest::mouseClick(op->pauseButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            op = dlg->operatorOf(task);
            return op && op->cancelButton()->isVisibleTo(op) && op->cancelButton()->isEnabled();
        }));
        QTest::mouseClick(op->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            for (const QString &text : boxes.texts)
                if (text.contains(QStringLiteral("其提交已撤回")))
                    takenBack = text;
            return !takenBack.isEmpty();
        }, 30000)) << "the papers taken back are named in a box";
        // The answers come while the dialog is open.
        ASSERT_TRUE(waitUntil([&] { return markedSubmitted(p1) == s && markedSubmitted(p2) == s &&
                                           scalar(QStringLiteral("select count(*) from student_surface where "
                                                                 "paper_upload_status=2")).toInt() == 2 * s; },
                              30000));
    });
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    EXPECT_TRUE(takenBack.contains(QStringLiteral("%1（试卷编号%2）").arg(studentNumber(3)).arg(p3)))
        << takenBack.toStdString();
    EXPECT_FALSE(takenBack.contains(QStringLiteral("试卷编号%1）").arg(p1))) << takenBack.toStdString();
    EXPECT_FALSE(takenBack.contains(QStringLiteral("试卷编号%1）").arg(p2))) << takenBack.toStdString();
    EXPECT_EQ(markedSubmitted(p3), 0);

    // "点击上传" again: only the paper taken back goes, and is posted.
    results->setAnswer(standin::PostedResult::Accepted);
    submitFromResultPage(section, [&](UploadProgressDlg *dlg) { uploadToTheEnd(dlg, p3); });
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(results->acceptedCount(studentNumber(n)), 1) << "student " << n << " is posted once";
}

// The duplicate strip's first tab, a paper submitted and posted, saved with
// the student it has (the teacher confirming the right one): nothing changes,
// it stays submitted and posted, and no box tells of a take-back.
TEST_F(ExceptionUploadRoad, SavingAPostedPaperWithItsOwnStudentChangesNothing)
{
    const int s = sheets.sides();
    paper(studentNumber(1));
    importBatch();
    const int posted = paperOfFile(1);
    ASSERT_EQ(batch->submitPapers({posted}), 1);
    QMetaObject::invokeMethod(pm::EnginePublic::curInstance()->engine()->uploadManager()->worker(), "startNextTask",
                              Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return results->acceptedCount(studentNumber(1)) == 1; }, 120000));
    const int commit = commitOf(posted);
    const auto unchanged = [&] {
        return scalar(QStringLiteral("select count(*) from student_surface where paper_id=%1 and commit_id=%2 and "
                                     "(surface_status&3145728)=3145728 and paper_upload_status=2 and student_id='%3'")
                          .arg(posted)
                          .arg(commit)
                          .arg(studentNumber(1)))
            .toInt();
    };
    ASSERT_TRUE(waitUntil([&] { return unchanged() == s; })) << "recorded as posted";

    freshSource();
    paper(studentNumber(1));
    importBatch();
    ScanSectionOnBatch section(batch);
    ASSERT_TRUE(waitUntil([&] { return section.handle->isEnabled(); }));
    ExHandlePage *page = section.openExceptions();
    ExHandleKaohaoError *editor = page->editor();
    auto *strip = editor->findChild<QListView *>(QStringLiteral("listPici"));
    ASSERT_TRUE(waitUntil([&] { return strip->isVisible() && strip->model()->rowCount() == 2; }));
    const QModelIndex first = strip->model()->index(0, 5);
    ASSERT_EQ(first.data().toString(), QStringLiteral("第1个（已提交）"));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier, strip->visualRect(first).center());
    ASSERT_TRUE(waitUntil([&] {
        return scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(editor->surfaceId()))
                   .toInt() == posted;
    }));
    AnsweringBoxes boxes(page->window());
    QTest::mouseClick(editor->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        for (const QString &t : toastTexts(page->window()))
            if (t.startsWith(QStringLiteral("保存成功")))
                return true;
        return false;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.texts, QStringList()) << "nothing was taken back";
    EXPECT_EQ(unchanged(), s) << "still submitted and posted, under its commit";
}

// The road's workspace: two papers submitted and posted, and in the same
// batch a lone second side. The user gives it the second student in the
// exception page: it joins that student's posted paper, whose submission is
// taken back (a box says so) and which is now a duplicate. The page that
// joined was never submitted: it is moved or deleted on its own, the posted
// sheets keep their student. The exception badge follows the count.
struct JoinedPageEnd
{
    const char *name;
    bool deleteIt; // else it is given to another student
};

class JoinedPage : public ExceptionUploadRoad, public ::testing::WithParamInterface<JoinedPageEnd>
{
};

TEST_P(JoinedPage, IsTakenOutAloneAndThePostedSheetsStay)
{
    const int s = sheets.sides();
    paper(studentNumber(1));
    paper(studentNumber(2));
    write(sheets.side(studentNumber(6), 1).image);
    importBatch();
    const int p1 = paperOfFile(1), p2 = paperOfFile(s + 1), lone = surfaceOfFile(2 * s + 1);
    // as the road does: the papers without an exception are submitted and uploaded
    ASSERT_EQ(batch->submitPapers({p1, p2}), 2);
    QMetaObject::invokeMethod(pm::EnginePublic::curInstance()->engine()->uploadManager()->worker(), "startNextTask",
                              Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil(
        [&] { return results->acceptedCount(studentNumber(1)) == 1 && results->acceptedCount(studentNumber(2)) == 1; },
        120000));
    QList<int> posted;
    for (int f = s + 1; f <= 2 * s; ++f)
        posted << surfaceOfFile(f);

    ScanSectionOnBatch section(batch);
    QLabel *badge = section.scan->exceptionButton()->badge();
    EXPECT_TRUE(waitUntil([&] { return badge->isVisible() && badge->text() == QStringLiteral("1"); }, 10000))
        << "the badge counts the lone page: " << badge->text().toStdString();
    ExHandlePage *page = section.openExceptions();
    ExHandleKaohaoError *editor = page->editor();
    auto *save = editor->findChild<QPushButton *>(QStringLiteral("btnSave"));
    auto *drop = editor->findChild<QPushButton *>(QStringLiteral("btnDelete"));
    openPaperFromList(page, scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(lone))
                                .toInt());
    chooseStudentByName(editor, studentName(2));
    AnsweringBoxes boxes(page->window());
    save->click();
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); })) << "the take-back is told in a box";
    EXPECT_EQ(boxes.texts.first(), withdrawnNotice({{studentNumber(2), p2}}));
    EXPECT_EQ(markedSubmitted(p2), 0);
    ASSERT_TRUE(waitUntil([&] {
        const QModelIndex row = page->groupedModel()->indexOfPaper(p2);
        return row.isValid() && (row.sibling(row.row(), 9).data().toInt() & 0x1000);
    })) << "the second student's paper, with a page twice, is a duplicate";

    // The joined page is shown: it was never submitted, so it goes alone.
    openPaperFromList(page, p2);
    PaperImageMaskView *view = editor->imageView();
    // the page buttons above the image, one per page of the paper
    for (int i = 0; editor->surfaceId() != lone && i < view->surfaceButtons().size(); ++i) {
        EXPECT_EQ(drop->text(), QStringLiteral("删除试卷")) << "a posted sheet is handled with its whole paper";
        view->surfaceButtons().at(i)->click();
    }
    ASSERT_EQ(editor->surfaceId(), lone);
    EXPECT_EQ(drop->text(), QStringLiteral("删除本页"));
    const auto notices = [&] {
        return boxes.texts.filter(pm::BatchEngine::errorText(pm::BatchEngine::SubmissionWithdrawn)).size();
    };
    const int noticesBefore = notices();
    if (GetParam().deleteIt) {
        QTest::mouseClick(drop, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return scalar(QStringLiteral("select surface_status&256 from student_surface where surface_id=%1").arg(lone))
                       .toInt() != 0;
        })) << "the joined page is deleted";
    } else {
        chooseStudentByName(editor, studentName(5));
        save->click();
        ASSERT_TRUE(waitUntil([&] {
            return scalar(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(lone))
                       .toString() == studentNumber(5);
        }));
        EXPECT_NE(scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(lone)).toInt(),
                  p2);
    }
    for (int id : posted) {
        EXPECT_EQ(scalar(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(id)).toString(),
                  studentNumber(2))
            << "posted sheet " << id << " keeps its student";
        EXPECT_EQ(scalar(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(id)).toInt(), p2);
        EXPECT_EQ(scalar(QStringLiteral("select surface_status&4354 from student_surface where surface_id=%1").arg(id))
                      .toInt(),
                  0)
            << "sheet " << id << " is neither deleted nor a duplicate";
    }
    EXPECT_EQ(notices(), noticesBefore) << "no submitted paper changed";
    EXPECT_TRUE(waitUntil([&] { return !page->groupedModel()->indexOfPaper(p2).isValid(); }))
        << "the second student's paper is no exception any more";
    // One exception is left (the page given to a student alone lacks its
    // first side) or none, and the badge says so.
    if (GetParam().deleteIt)
        EXPECT_TRUE(waitUntil([&] { return !badge->isVisible(); }, 10000)) << badge->text().toStdString();
    else
        EXPECT_TRUE(waitUntil([&] { return badge->isVisible() && badge->text() == QStringLiteral("1"); }, 10000))
            << badge->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ends, JoinedPage,
                         ::testing::Values(JoinedPageEnd{"Deleted", true}, JoinedPageEnd{"GivenToAnotherStudent", false}),
                         [](const ::testing::TestParamInfo<JoinedPageEnd> &info) { return std::string(info.param.name); });

} // namespace

