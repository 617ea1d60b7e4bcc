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
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ScanPage.h"
#include "ScanResultPage.h"
#include "UploadModel.h"
#include "UploadProgressDlg.h"
#include "WaitUntil.h"

#include "DQGlobalVariableMgr.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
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
        // page images in, on the same stand-in server.
        standin::ObjectStorage::install(*server);
        results = std::make_unique<standin::ResultEndpoint>(*server);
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
    // The saved editor shows the toast, and the paper leaves the list.
    static void expectSavedAndGone(ExHandlePage *page, int paperId)
    {
        EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
        EXPECT_TRUE(waitUntil([&] { return !page->groupedModel()->indexOfPaper(paperId).isValid(); }))
            << "paper " << paperId << " is still listed";
    }

    static constexpr const char *kLogin = "demo";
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
    static const QRegularExpression remote(QStringLiteral("^norvel-cp@(.+)$"));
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
        const QJsonObject posting = QJsonDocument::fromJson(p.value(QStringLiteral("json")).toUtf8())
                                        .object()
                                        .value(QStringLiteral("ParseResultList"))
                                        .toArray()
                                        .at(0)
                                        .toObject();
        EXPECT_EQ(posting.value(QStringLiteral("absent")).toString(), e.absent ? QStringLiteral("1") : QStringLiteral("0"))
            << what;
        EXPECT_EQ(posting.value(QStringLiteral("norvelIDInfo")).toObject().value(QStringLiteral("norvelID")).toString(),
                  e.student);
        // its page images, as scanned, in page order
        const QJsonArray pages = posting.value(QStringLiteral("onePageImage")).toArray();
        const QStringList files = filesOfPaper(e.written);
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
    EXPECT_EQ(results->acceptedCount(studentNumber(3)), 0) << "the deleted paper is not posted";
    EXPECT_EQ(results->acceptedCount(studentNumber(2)), 0) << "the kept page went to the chosen student";
}

} // namespace
