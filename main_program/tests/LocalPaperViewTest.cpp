#include "GuiFixture.h"
#include "LocalPaperView.h"
#include "PaperImageView.h"
#include "PaperViewTestSupport.h"

#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "StudentRoutes.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include "WaitUntil.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <limits>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

// A generated batch: batch 3, papers 101 (committed), 102, 103 and 104 with
// their surfaces, in the layouts of the batch's paper and surface lists.
struct Batch
{
    // The column counts and positions have to match what the viewer reads. The models are shared
    // pointers, so a test can change them after the viewer has opened and watch it follow.
    QSharedPointer<QStandardItemModel> papers = QSharedPointer<QStandardItemModel>::create(0, 11);
    QSharedPointer<QStandardItemModel> surfaces = QSharedPointer<QStandardItemModel>::create(0, 15);

    // Writes one image file per surface into dir, which must exist and outlive the viewer's use of
    // the batch. Surface ids run on across papers: 101 has 1 and 2, 102 has 3 and 4, 103 has 5 to
    // 7 and 104 has 8. Tests that expect fixed ids depend on this order and on the surface counts
    // in the table.
    explicit Batch(const QString &dir)
    {
        const struct
        {
            int id;
            const char *examinee;
            const char *name;
            const char *klass;
            const char *room;
            int status;
            int surfaces;
        } rows[] = {
            {101, "2024000101", "王伟", "八年级1班", "第1考场", 0x100000 | 0x1, 2},
            {102, "2024000102", "李芳", "八年级1班", "第1考场", 0x1, 2},
            {103, "2024000103", "", "", "第2考场", 0x2000, 3},
            {104, "2024000104", "刘敏", "八年级2班", "第2考场", 0x1, 1},
        };
        int surfaceId = 1;
        int sheet = 10;
        for (const auto &r : rows) {
            QList<QStandardItem *> cells;
            // Each column gets an item, including those without a value, so that later calls such
            // as item(2, 9) find one. The model takes ownership of the items in appendRow.
            for (int c = 0; c < 11; ++c)
                cells.append(new QStandardItem);
            cells[0]->setData(r.id, Qt::DisplayRole);
            cells[1]->setData(3, Qt::DisplayRole);
            cells[4]->setText(QString::fromUtf8(r.examinee));
            cells[5]->setText(QString::fromUtf8(r.name));
            cells[7]->setText(QString::fromUtf8(r.klass));
            cells[8]->setText(QString::fromUtf8(r.room));
            cells[9]->setData(r.status, Qt::DisplayRole);
            papers->appendRow(cells);
            for (int n = 1; n <= r.surfaces; ++n) {
                ViewSurfaceRow s;
                s.id = surfaceId;
                s.paperId = r.id;
                s.surfaceNum = n;
                s.batch = 3;
                // Two surfaces share a sheet, front and back. For paper 103, which starts at sheet
                // 12, surfaces 1 and 2 give 12 + 0 and surface 3 gives 12 + 1 = 13.
                s.sheet = sheet + (n - 1) / 2;
                // The width grows with the id, from 310 for surface 1 to 380 for surface 8, so no
                // two generated images have the same size.
                s.location = writeSheet(dir, QStringLiteral("s%1.png").arg(surfaceId), 300 + 10 * surfaceId, 420);
                appendViewSurface(*surfaces, s);
                ++surfaceId;
            }
            ++sheet;
        }
    }
    PaperViewSource source(int arrangement, int idType) const { return {papers, surfaces, arrangement, idType}; }
};

// Fixture for local mode: an empty viewer in a visible window and a directory for the generated
// images. Each test builds its own Batch and passes it in. The window has to be shown, since
// isVisible is false for children of a hidden window.
class LocalPaperViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, with view still null.
        ASSERT_TRUE(dir.isValid());
        window.resize(1000, 760);
        window.show();
        view = new LocalPaperView(&window);
        view->show();
    }
    void TearDown() override { delete view; }

    QString value(int cell) { return view->valueLabel(cell)->text(); }
    QString caption(int cell) { return view->captionLabel(cell)->text(); }
    QToolButton *imageButton(const char *name)
    {
        return view->imageView()->findChild<QToolButton *>(QString::fromLatin1(name));
    }
    // Clicks and waits until the image of the surface then current is shown.
    bool clickAndWait(QAbstractButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        return waitUntil([&] { return !view->imageView()->isLoading(); });
    }

    // Declared before window, so it is destroyed after it and the image files remain until the
    // widgets are gone.
    QTemporaryDir dir;
    QWidget window;
    LocalPaperView *view = nullptr;
};

} // namespace

TEST_F(LocalPaperViewTest, CommittedPapersAreHiddenAndOpeningOnOneShowsTheFirstListed)
{
    Batch batch(dir.path());
    // Arrangement 1 selects the examination room as the place and id type 2 the caption 学号. Paper
    // 101 is asked for but is committed, so the viewer falls back to 102.
    view->showLocalSource(batch.source(1, 2), 101);
    EXPECT_EQ(view->paperList()->rowCount(), 3);
    EXPECT_EQ(view->currentPaperId(), 102);
    EXPECT_EQ(value(1), QStringLiteral("2024000102"));
    EXPECT_EQ(value(2), QStringLiteral("李芳"));
    EXPECT_EQ(value(3), QStringLiteral("第1考场"));
    EXPECT_EQ(value(5), QStringLiteral("试卷正常"));
    EXPECT_EQ(value(6), QStringLiteral("1/2"));
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("widget4"))->isVisible());
    // The image view has no mark or rotation tools and its compact toolbar.
    EXPECT_FALSE(imageButton("btnMark")->isVisible());
    EXPECT_FALSE(imageButton("btnLeft")->isVisible());
    EXPECT_TRUE(view->imageView()->findChild<QWidget *>(QStringLiteral("widgetToolView"))->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !view->imageView()->image().isNull(); }));
    // Surfaces 1 and 2 belong to the hidden paper 101, so the first surface of 102 has id 3.
    EXPECT_EQ(view->imageView()->currentSurfaceId(), 3);
}

TEST_F(LocalPaperViewTest, CaptionsFollowTheExam)
{
    // Arrangement 1 shows the room, while 0 and 2 show the class. The id caption depends on idType
    // alone. Paper 102 has both a class and a room, so a mix-up of the two would show in the
    // value.
    struct Case
    {
        int arrangement;
        int idType;
        QString idCaption;
        QString placeCaption;
        QString place;
    } cases[] = {
        {1, 2, "学号", "考场", "第1考场"},
        {0, 1, "考号", "班级", "八年级1班"},
        {2, 0, "NORVEL号", "班级", "八年级1班"},
    };
    Batch batch(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.idCaption));
        view->showLocalSource(batch.source(c.arrangement, c.idType), 102);
        EXPECT_EQ(caption(1), c.idCaption);
        EXPECT_EQ(caption(3), c.placeCaption);
        EXPECT_EQ(value(3), c.place);
    }
}

TEST_F(LocalPaperViewTest, BatchCellStatusAndEmptyValues)
{
    Batch batch(dir.path());
    // Paper 103 has no name and no class. With arrangement 0 the place cell shows the class, so it
    // reads "-" even though the paper has a room.
    view->showLocalSource(batch.source(0, 2), 103);
    EXPECT_EQ(value(2), QStringLiteral("-"));
    EXPECT_EQ(value(3), QStringLiteral("-"));
    // Batch 3, sheet 12: papers 101 and 102 took sheets 10 and 11.
    EXPECT_EQ(value(4), QStringLiteral("第3次/12"));
    EXPECT_EQ(value(5), QStringLiteral("考生未找到"));
    EXPECT_EQ(value(6), QStringLiteral("1/3"));
}

TEST_F(LocalPaperViewTest, SurfacesWrapForwardAndStopBackward)
{
    Batch batch(dir.path());
    view->showLocalSource(batch.source(0, 2), 103);
    ASSERT_TRUE(waitUntil([&] { return !view->imageView()->isLoading(); }));
    const int first = view->currentSurfaceId();
    QToolButton *next = imageButton("btnNext");
    QToolButton *previous = imageButton("btnPre");
    // The button is disabled on the first surface, so the slot is called directly below to check
    // that it holds its position by itself.
    EXPECT_FALSE(previous->isEnabled());
    // Previous on the first surface stays there.
    view->on_widgetImage_requestPreSurface();
    EXPECT_EQ(view->currentSurfaceId(), first);
    ASSERT_TRUE(clickAndWait(next));
    EXPECT_EQ(view->currentSurfaceId(), first + 1);
    EXPECT_EQ(value(6), QStringLiteral("2/3"));
    ASSERT_TRUE(clickAndWait(next));
    EXPECT_EQ(view->currentSurfaceId(), first + 2);
    // The third surface is the front of the paper's second sheet, so the sheet number moves on
    // from 12 to 13.
    EXPECT_EQ(value(4), QStringLiteral("第3次/13"));
    // The toolbar button stops at the last surface although the viewer's slot wraps around. Only
    // the direct call below reaches the wrap.
    EXPECT_FALSE(next->isEnabled());
    // Next on the last surface returns to the first.
    view->on_widgetImage_requestNextSurface();
    EXPECT_EQ(view->currentSurfaceId(), first);
    EXPECT_EQ(value(6), QStringLiteral("1/3"));
    // A surface button of the image view shows that surface.
    QList<QPushButton *> buttons = view->imageView()->findChild<QWidget *>(QStringLiteral("widgetSurfaceButtons"))
                                       ->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(buttons.size(), 3);
    ASSERT_TRUE(clickAndWait(buttons[2]));
    EXPECT_EQ(view->currentSurfaceId(), first + 2);
}

TEST_F(LocalPaperViewTest, StudentButtonsWalkTheListAndDoNothingAtItsEnds)
{
    Batch batch(dir.path());
    view->showLocalSource(batch.source(0, 2), 102);
    QToolButton *previous = view->previousStudentButton();
    QToolButton *next = view->nextStudentButton();
    // 102 is the first listed paper because 101 is hidden, so there is nobody before it.
    EXPECT_FALSE(previous->isEnabled());
    view->onbtnPre_clicked();
    EXPECT_EQ(view->currentPaperId(), 102);
    ASSERT_TRUE(clickAndWait(next));
    EXPECT_EQ(view->currentPaperId(), 103);
    ASSERT_TRUE(clickAndWait(next));
    EXPECT_EQ(view->currentPaperId(), 104);
    // Changing the student also changes the surface: 104 has a single one, number 8 after the 2 +
    // 2 + 3 of the papers before it.
    EXPECT_EQ(view->currentSurfaceId(), 8);
    EXPECT_FALSE(next->isEnabled());
    view->onbtnNext_clicked();
    EXPECT_EQ(view->currentPaperId(), 104);
    ASSERT_TRUE(clickAndWait(previous));
    EXPECT_EQ(view->currentPaperId(), 103);
}

TEST_F(LocalPaperViewTest, ThePaperListFollowsTheBatch)
{
    Batch batch(dir.path());
    view->showLocalSource(batch.source(0, 2), 102);
    // Paper 102 gets a further surface: the labels follow at the next turn.
    ViewSurfaceRow extra;
    extra.id = 50;
    extra.paperId = 102;
    extra.surfaceNum = 3;
    extra.batch = 3;
    extra.sheet = 20;
    extra.location = writeSheet(dir.path(), QStringLiteral("extra.png"), 200, 280);
    appendViewSurface(*batch.surfaces, extra);
    ASSERT_TRUE(waitUntil([&] { return value(6) == QStringLiteral("1/3"); }));
    // Paper 103 is committed and leaves the list.
    batch.papers->item(2, 9)->setData(0x100000, Qt::DisplayRole);
    EXPECT_EQ(view->paperList()->rowCount(), 2);
}

TEST_F(LocalPaperViewTest, ABatchThatHandsOutNoListsShowsNothing)
{
    // The batch engine does not hand out its lists yet: the viewer opens
    // empty, keeps its design texts and its buttons do nothing.
    auto batch = QSharedPointer<pm::BatchEngine>::create();
    batch->setBatchNo(3);
    view->showBatch(batch, 5);
    EXPECT_EQ(view->paperList()->rowCount(), 0);
    EXPECT_EQ(view->currentPaperId(), -1);
    // The text from the form design, which stays until a paper is shown.
    EXPECT_EQ(value(1), QStringLiteral("123456"));
    view->onbtnNext_clicked();
    view->onbtnPre_clicked();
    view->on_widgetImage_requestNextSurface();
    EXPECT_EQ(view->currentSurfaceId(), -1);
    EXPECT_TRUE(view->imageView()->image().isNull());
    // A batch with lists afterwards shows them.
    Batch lists(dir.path());
    // The same viewer is used again, so opening it without lists must not keep it from taking a
    // source later.
    view->showLocalSource(lists.source(0, 2), 104);
    EXPECT_EQ(view->currentPaperId(), 104);
}

// Server mode against the stand-in server: the uploaded students of the demo
// subject with their generated sheets in the server's storage.
class RemotePaperViewTest : public GuiFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because the routes and the storage below are attached to
        // its server.
        GuiFixture::SetUp();
        standin::ObjectStorage::install(*server);
        students = std::make_unique<standin::StudentRoutes>(*server);
        exams = std::make_unique<standin::ExamRoutes>(*server);
        // Four students get surfaces on the server, matching the four marked as uploaded in the
        // exam's list further down. The two numbers have to agree, or the viewer would list
        // students the server has no sheets for.
        students->setData(standin::demo::makeUploadedStudents(server->options().dataDir, nullptr, 4, 40.0f));
        exam = QSharedPointer<pm::ExamEngine>::create();
        exam->setBaseInfo(QStringLiteral("1001_100101"), QStringLiteral("1001"), QStringLiteral("期中考试"),
                          QString::fromLatin1(standin::demo::kThirdCardSubjectId), QStringLiteral("数学"));
        // The exam's student list: the first six demo students, the first
        // four of them uploaded.
        standin::demo::appendStudentRows(*exam->studentModel(), 6, 4);
        window.resize(1000, 760);
        window.show();
        view = new LocalPaperView(&window);
        view->show();
    }
    void TearDown() override
    {
        delete view;
        GuiFixture::TearDown();
    }
    // The student's surfaces have arrived and the first one is shown (or
    // the student has none).
    bool surfacesLoaded()
    {
        return waitUntil([&] {
            if (view->remoteSurfaces()->isLoading())
                return false;
            if (view->surfaceList()->rowCount() == 0)
                return true;
            return view->currentSurfaceId() >= 0 && view->imageView()->currentSurfaceId() == view->currentSurfaceId()
                   && !view->imageView()->isLoading();
        });
    }
    QString norvel(int i) { return standin::demo::demoStudents().at(i).norvelID; }

    std::unique_ptr<standin::StudentRoutes> students;
    std::unique_ptr<standin::ExamRoutes> exams;
    QSharedPointer<pm::ExamEngine> exam;
    QWidget window;
    LocalPaperView *view = nullptr;
};

TEST_F(RemotePaperViewTest, ShowsTheStudentsSurfacesWithTheirIds)
{
    // The student is chosen by exam code, but the current paper id is then the numeric platform
    // id. Only the four uploaded students of the six are listed.
    view->showRemoteExam(exam, standin::demo::demoStudents().at(1).examCode);
    EXPECT_EQ(view->paperList()->rowCount(), 4);
    EXPECT_EQ(view->currentPaperId(), norvel(1).toInt());
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("widget4"))->isVisible());
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("widget5"))->isVisible());
    ASSERT_TRUE(surfacesLoaded());
    QAbstractItemModel *surfaces = view->surfaceList();
    ASSERT_EQ(surfaces->rowCount(), 2);
    // A surface id is 100 times the platform id plus the surface number, so the two surfaces end
    // in 01 and 02.
    const int base = 100 * norvel(1).toInt();
    EXPECT_EQ(surfaces->index(0, 0).data().toInt(), base + 1);
    EXPECT_EQ(surfaces->index(1, 0).data().toInt(), base + 2);
    EXPECT_EQ(view->currentSurfaceId(), base + 1);
    EXPECT_EQ(view->valueLabel(6)->text(), QStringLiteral("1/2"));
    EXPECT_FALSE(view->imageView()->image().isNull());

    // The request: signed, with the student's platform id and the subject.
    const QList<standin::Request> asked = students->asked();
    ASSERT_FALSE(asked.isEmpty());
    QMap<QString, QString> items;
    // The query is turned into a map so that the checks don't depend on the order of its items.
    for (const auto &item : asked.last().query)
        items.insert(item.first, item.second);
    EXPECT_EQ(items.value("norvelID"), norvel(1));
    EXPECT_EQ(items.value("examSubjectID"), QStringLiteral("100101"));
    EXPECT_EQ(items.value("platform"), QStringLiteral("PC"));
    EXPECT_TRUE(items.contains("sign"));
}

TEST_F(RemotePaperViewTest, RefusalsAndStatusAsTextLeaveTheListEmpty)
{
    for (auto answer : {standin::ExamRoutes::Answer::Refused, standin::ExamRoutes::Answer::StatusText,
                        standin::ExamRoutes::Answer::NotJson}) {
        students->script({answer, 0, -1});
        // A new viewer for each answer, so an empty list can't be left over from the case before.
        // It leaves scope ahead of window, its parent, and so is not deleted twice.
        LocalPaperView fresh(&window);
        fresh.show();
        // The spy is connected before the request starts, so it can't miss the end of the load.
        // Waiting for that signal matters because the list is empty before the answer as well.
        QSignalSpy finished(fresh.remoteSurfaces(), &RemoteSurfaceModel::loadFinished);
        fresh.showRemoteExam(exam, QString());
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(fresh.surfaceList()->rowCount(), 0);
        EXPECT_EQ(fresh.currentSurfaceId(), -1);
        EXPECT_TRUE(fresh.imageView()->image().isNull());
    }
}

TEST_F(RemotePaperViewTest, FastSwitchingNeverShowsAnotherStudentsPage)
{
    // Each answer of the student endpoint comes late.
    students->script({standin::ExamRoutes::Answer::Normal, 150, -1});
    view->showRemoteExam(exam, QString());
    QStringList wrong;
    QObject::connect(view->imageView(), &PaperImageView::surfaceImageShown, view, [&](int id) {
        // Dividing by 100 drops the surface number and leaves the student, which holds for the
        // small platform ids of the demo students. Mismatches are collected here and checked once
        // at the end, so a wrong page that appears only briefly still fails the test.
        if (id > 0 && id / 100 != view->currentPaperId())
            wrong << QStringLiteral("surface %1 under student %2").arg(id).arg(view->currentPaperId());
        if (id > 0 && view->imageView()->image().isNull())
            wrong << QStringLiteral("surface %1 without its image").arg(id);
    });
    // The clicks don't wait for answers, so replies for students already left can arrive late. The
    // walk goes from student 0 to 3 and then one back, which is why student 2 is expected at the
    // end.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(view->nextStudentButton(), Qt::LeftButton);
        // The previous student's surfaces are gone at once.
        EXPECT_EQ(view->surfaceList()->rowCount(), 0);
        EXPECT_TRUE(view->imageView()->image().isNull());
    }
    QTest::mouseClick(view->previousStudentButton(), Qt::LeftButton);
    ASSERT_TRUE(surfacesLoaded());
    EXPECT_EQ(view->currentPaperId(), norvel(2).toInt());
    EXPECT_EQ(view->currentSurfaceId(), 100 * norvel(2).toInt() + 1);
    EXPECT_FALSE(view->imageView()->image().isNull());
    EXPECT_TRUE(wrong.isEmpty()) << qPrintable(wrong.join("; "));
}

TEST(RemoteSurfaceIds, StayPositiveAndDistinctWhenTheProductDoesNotFit)
{
    int id = 0;
    EXPECT_TRUE(RemoteSurfaceModel::surfaceIdFor(QStringLiteral("3000001"), 2, id));
    EXPECT_EQ(id, 300000102);
    // 21474836 * 100 + 47 is 2147483647, the largest int. With surface 48 the result is one too
    // large and must be refused.
    EXPECT_TRUE(RemoteSurfaceModel::surfaceIdFor(QStringLiteral("21474836"), 47, id));
    EXPECT_EQ(id, std::numeric_limits<int>::max());
    EXPECT_FALSE(RemoteSurfaceModel::surfaceIdFor(QStringLiteral("21474836"), 48, id));
    // The largest signed 64-bit number: multiplying it by 100 would overflow even 64 bits, so a
    // range check made only after the multiplication would not be enough.
    EXPECT_FALSE(RemoteSurfaceModel::surfaceIdFor(QStringLiteral("9223372036854775807"), 1, id));
    // An id that is not a number counts as 0, which leaves just the surface number.
    EXPECT_TRUE(RemoteSurfaceModel::surfaceIdFor(QStringLiteral("abc"), 2, id));
    EXPECT_EQ(id, 2);
}

TEST_F(RemotePaperViewTest, AStudentWithALargePlatformIdGetsDistinctPositiveIds)
{
    // Too large for an int even before it is multiplied by 100, so the usual formula can't supply
    // the ids. The test asks only that they are positive and differ.
    const QString big = QStringLiteral("98765432101");
    standin::StudentSurfaceMap data = students->data();
    // The large id gets a copy of the first student's surfaces on the server, and the exam's list
    // is changed to the same id in column 15. Both must happen before showRemoteExam, as the
    // viewer asks the server with the id from the list.
    data[QStringLiteral("100101")].insert(big, data.value(QStringLiteral("100101")).value(norvel(0)));
    students->setData(data);
    exam->studentModel()->item(0, 15)->setText(big);
    view->showRemoteExam(exam, QString());
    ASSERT_TRUE(surfacesLoaded());
    QAbstractItemModel *surfaces = view->surfaceList();
    ASSERT_EQ(surfaces->rowCount(), 2);
    const int a = surfaces->index(0, 0).data().toInt();
    const int b = surfaces->index(1, 0).data().toInt();
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_FALSE(view->imageView()->image().isNull());
}
