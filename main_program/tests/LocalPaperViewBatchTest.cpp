// The student paper viewer in local mode over batches the real engines
// recognised: the third batch of the demo term exam's subjects, generated
// sheets, a paper committed through the batch engine.

#include "RecognisedBatch.h"

#include "LocalPaperView.h"
#include "PaperImageView.h"
#include "ScanRoutes.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

// Fixture around one viewer and one subject at a time. openView builds the viewer separately from
// thirdBatch, so a test can open the window before or after its batch exists.
class LocalPaperViewBatchTest : public RecognisedBatchFixture
{
protected:
    void TearDown() override
    {
        // The view goes before the base fixture is torn down, while exam and window are still
        // alive. A test that stops before openView leaves view null, and deleting null does
        // nothing.
        delete view;
        RecognisedBatchFixture::TearDown();
    }
    // The subject's third batch: two batches numbered before it, then the
    // exception sheets recognised.
    QSharedPointer<pm::BatchEngine> thirdBatch(const char *subjectId, const QString &subjectName)
    {
        exam = openSubject(subjectId, subjectName);
        // A subject that fails to open gives a null batch, which the tests catch with ASSERT_TRUE
        // before they use it.
        if (!exam)
            return {};
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(exam->create_batch());
        return importBatch(exam, writeScans(0, nullptr));
    }
    void openView()
    {
        window.resize(1000, 760);
        window.show();
        view = new LocalPaperView(&window);
        view->show();
    }
    QString value(int cell) const { return view->valueLabel(cell)->text(); }
    QString caption(int cell) const { return view->captionLabel(cell)->text(); }
    int listedPaper(int row) const { return view->paperList()->index(row, 0).data().toInt(); }
    QToolButton *imageButton(const char *name) const
    {
        return view->imageView()->findChild<QToolButton *>(QString::fromLatin1(name));
    }

    QWidget window;
    LocalPaperView *view = nullptr;
    QSharedPointer<pm::ExamEngine> exam;
};

} // namespace

TEST_F(LocalPaperViewBatchTest, CommittedPapersAreHiddenAndCaptionsFollowTheExam)
{
    const struct
    {
        const char *subject;
        const char *name;
        const char *placeCaption;
        const char *place;
    } cases[] = {
        {standin::demo::kTermSubjectByClass, "英语", "班级", "八年级1班"},
        {standin::demo::kTermSubjectByRoom, "物理", "考场", "第1考场"},
    };
    // One viewer serves both subjects, so the second showBatch also checks that captions and list
    // of the first are replaced.
    openView();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto batch = thirdBatch(c.subject, QString::fromUtf8(c.name));
        ASSERT_TRUE(batch);
        ASSERT_EQ(batch->batchNo(), 3);
        const auto papers = batch->batchPaperModel();
        ASSERT_GT(papers->rowCount(), 2);
        // The id is read before the commit because it is needed afterwards to open the viewer on
        // exactly the paper that has left its list.
        const int committed = papers->index(0, 0).data().toInt();
        ASSERT_TRUE(batch->submit_papers({committed}));
        // The commit shows up in the status column some time after submit_papers returns, so the
        // test polls for the flag. Opening the viewer earlier could still list the paper.
        ASSERT_TRUE(waitUntil([&] { return papers->index(0, 9).data().toInt() & 0x100000; }));

        view->showBatch(batch, committed);
        // The batch's own list keeps the committed paper and only the viewer filters it, hence one
        // row fewer here.
        EXPECT_EQ(view->paperList()->rowCount(), papers->rowCount() - 1);
        for (int r = 0; r < view->paperList()->rowCount(); ++r)
            EXPECT_NE(listedPaper(r), committed);
        EXPECT_EQ(view->currentPaperId(), listedPaper(0)) << "opened on a committed paper: the first listed";
        EXPECT_EQ(caption(1), QStringLiteral("学号"));
        EXPECT_EQ(caption(3), QString::fromUtf8(c.placeCaption));
        // Row 0 of the batch is the committed paper, so the viewer's first listed paper is row 1
        // of the batch.
        EXPECT_EQ(value(1), papers->index(1, 4).data().toString());
        EXPECT_EQ(value(2), papers->index(1, 5).data().toString());
        EXPECT_EQ(value(3), QString::fromUtf8(c.place));
        EXPECT_EQ(value(5), QStringLiteral("试卷正常"));
        ASSERT_TRUE(waitUntil([&] { return !view->imageView()->image().isNull(); }));
    }
}

TEST_F(LocalPaperViewBatchTest, SurfacesWrapForwardStopBackwardAndStudentsStopAtTheEnds)
{
    const auto batch = thirdBatch(standin::demo::kTermSubjectByClass, QStringLiteral("英语"));
    ASSERT_TRUE(batch);
    openView();
    // The paper of one student's card scanned twice: four surfaces, sheets
    // 11 to 14 of the batch.
    const auto papers = batch->batchPaperModel();
    // Stays -1 when no paper carries the flag, which the check after the loop turns into a
    // failure. With several matches the last one is used.
    int twice = -1;
    for (int r = 0; r < papers->rowCount(); ++r)
        if (papers->index(r, 9).data().toInt() & 0x1000)
            twice = papers->index(r, 0).data().toInt();
    ASSERT_GT(twice, 0);
    view->showBatch(batch, twice);
    ASSERT_EQ(view->currentPaperId(), twice);
    EXPECT_EQ(value(4), QStringLiteral("第3次/11"));
    EXPECT_EQ(value(5), QStringLiteral("试卷重复"));
    EXPECT_EQ(value(6), QStringLiteral("1/4"));
    const int first = view->currentSurfaceId();

    // Previous on the first surface stays there.
    view->on_widgetImage_requestPreSurface();
    EXPECT_EQ(view->currentSurfaceId(), first);
    QToolButton *next = imageButton("btnNext");
    ASSERT_TRUE(next);
    ASSERT_TRUE(waitUntil([&] { return !view->imageView()->isLoading(); }));
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(value(4), QStringLiteral("第3次/12"));
    EXPECT_EQ(value(6), QStringLiteral("2/4"));
    // Two steps from sheet 12, the second surface, lead over 13 to 14, the fourth and last.
    view->on_widgetImage_requestNextSurface();
    view->on_widgetImage_requestNextSurface();
    EXPECT_EQ(value(4), QStringLiteral("第3次/14"));
    // Next on the last surface returns to the first.
    view->on_widgetImage_requestNextSurface();
    EXPECT_EQ(view->currentSurfaceId(), first);
    EXPECT_EQ(value(6), QStringLiteral("1/4"));

    // The student buttons do nothing at the ends of the list.
    const int rows = view->paperList()->rowCount();
    // At least three rows make the first, the last and the paper before the last three different
    // papers, so each step below has a visible result.
    ASSERT_GT(rows, 2);
    view->showPaperInfo(listedPaper(0));
    EXPECT_FALSE(view->previousStudentButton()->isEnabled());
    // A disabled button swallows mouse clicks, so the slot is called directly to reach its own
    // check at the end of the list.
    view->onbtnPre_clicked();
    EXPECT_EQ(view->currentPaperId(), listedPaper(0));
    QTest::mouseClick(view->nextStudentButton(), Qt::LeftButton);
    EXPECT_EQ(view->currentPaperId(), listedPaper(1));
    view->showPaperInfo(listedPaper(rows - 1));
    EXPECT_FALSE(view->nextStudentButton()->isEnabled());
    view->onbtnNext_clicked();
    EXPECT_EQ(view->currentPaperId(), listedPaper(rows - 1));
    QTest::mouseClick(view->previousStudentButton(), Qt::LeftButton);
    EXPECT_EQ(view->currentPaperId(), listedPaper(rows - 2));
}
