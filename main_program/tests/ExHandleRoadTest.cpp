// The exception page and its paper editor over a real recognised batch: the
// workspace engine held by pm::EnginePublic, the stand-in server's demo exam,
// sheets drawn with known exception kinds, imported and recognised by the
// real engines. Saves, the absent mark, pages of another subject and a
// re-recognition with a template laid over the page by hand, as a user does
// them, checked in the exam database.

#include "ExceptionRoadSupport.h"

#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "MyMessageBox.h"
#include "GroupedPaperModel.h"
#include "MarkTipDlg.h"
#include "CardTemplateManualMatchWidget.h"
#include "PaperImageMaskView.h"
#include "StallMonitor.h"
#include "ScanPage.h"
#include "ScanResultPage.h"
#include "WaitingMaskWidget.h"
#include "WaitUntil.h"
#include "WriteFailures.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ModelUpdator.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QCompleter>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include <opencv2/core.hpp>

#include <cstdio>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

constexpr int kSurfaceAbsent = 0x40;
constexpr int kSurfaceNotRecognised = 0x20;
constexpr int kPaperAbsent = 0x40000;
constexpr int kSurfaceDeleted = 0x100;

class ExceptionRoad : public ExceptionRoadFixture
{
protected:
    void openPage()
    {
        page = std::make_unique<ExHandlePage>();
        page->setExceptionMode(true);
        page->route = QStringLiteral("/korvane/scanpage/exhandlepage");
        page->resize(1205, 700);
        page->show();
        page->showBatch(batch);
        ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() > 0; }));
    }
    ExHandleKaohaoError *editor() const { return page->editor(); }
    template <class T>
    T *child(const char *name) const { return editor()->findChild<T *>(QString::fromLatin1(name)); }
    QVariant db(const QString &sql) const { return scalar(sql); }
    int statusOf(int surface) const
    {
        return db(QStringLiteral("select surface_status from student_surface where surface_id=%1").arg(surface)).toInt();
    }
    // A batch whose first page is the given side 1 of a student's sheet,
    // then that sheet's other sides and another student's paper; answers
    // the first page's surface.
    int importWithFirstPage(const cv::Mat &firstPage, const QString &number, const char *firstSuffix = "jpg")
    {
        write(firstPage, firstSuffix);
        for (int s = 1; s < sheets.sides(); ++s)
            write(sheets.side(number, s).image);
        paper(studentNumber(5));
        importBatch();
        return surfaceOfFile(1);
    }
    int paperOf(int surface) const
    {
        return db(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(surface)).toInt();
    }

    // Types part of a student's name into the name field and picks the
    // student from the completer's list, as the user does.
    void pickStudentByName(const QString &name) { pickStudentByName(editor(), name); }
    static void pickStudentByName(ExHandleKaohaoError *editor, const QString &name)
    {
        chooseStudentByName(editor, name);
    }

    std::unique_ptr<ExHandlePage> page;
};

// The same on a workspace whose databases go through the layer that can
// make their disk full.
class ExceptionRoadOnAFullDisk : public ExceptionRoad
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tallmark::test::SqliteDiskFull::install());
        ExceptionRoad::SetUp();
    }
    void TearDown() override
    {
        tallmark::test::SqliteDiskFull::free();
        ExceptionRoad::TearDown();
    }
};

} // namespace

TEST_F(ExceptionRoad, StudentNotFoundIsGivenAStudentThenAPaperIsMarkedAbsent)
{
    paper(studentNumber(1));                 // normal
    paper(QStringLiteral("20991234"));       // not in the roster
    paper(QStringLiteral("20991235"));       // not in the roster
    importBatch();
    const int firstUnknown = paperOf(surfaceOfFile(sheets.sides() + 1));
    const int secondUnknown = paperOf(surfaceOfFile(2 * sheets.sides() + 1));
    ASSERT_GT(firstUnknown, 0);
    ASSERT_NE(firstUnknown, secondUnknown);
    openPage();
    ASSERT_EQ(page->groupedModel()->rowCount(), 2) << "the two unknown papers; the normal one is not listed";
    ASSERT_EQ(editor()->paperId(), firstUnknown);

    pickStudentByName(studentName(7));
    EXPECT_EQ(child<QComboBox>("cbxNorvelhao")->currentText(), studentNumber(7));
    child<QPushButton>("btnSave")->click();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
    EXPECT_EQ(db(QStringLiteral("select count(*) from student_surface where paper_id=%1 and student_id='%2'")
                     .arg(firstUnknown)
                     .arg(studentNumber(7)))
                  .toInt(),
              sheets.sides());
    // the row leaves and the next row shows
    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return editor()->paperId() == secondUnknown; }));

    const int absentShown = editor()->surfaceId();
    pickStudentByName(studentName(8));
    child<QComboBox>("cbxQuekao")->setCurrentIndex(1);
    child<QPushButton>("btnSave")->click();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
    // the paper is the student's and absent (the shown page carries the mark)
    EXPECT_EQ(db(QStringLiteral("select count(*) from student_surface where paper_id=%1 and student_id='%2' and "
                                "(surface_status & %3)<>0")
                     .arg(secondUnknown)
                     .arg(studentNumber(8))
                     .arg(kPaperAbsent))
                  .toInt(),
              sheets.sides());
    EXPECT_EQ(db(QStringLiteral("select surface_status & %1 from student_surface where surface_id=%2")
                     .arg(kSurfaceAbsent)
                     .arg(absentShown))
                  .toInt(),
              kSurfaceAbsent);
    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == 0; }));
}

TEST_F(ExceptionRoad, APageOfAnotherSubjectIsKeptForAStudentOrDeleted)
{
    paper(studentNumber(1));
    otherSubjectPaper(studentNumber(2));
    otherSubjectPaper(studentNumber(3));
    importBatch();
    const int kept = surfaceOfFile(sheets.sides() + 1);
    const int dropped = surfaceOfFile(2 * sheets.sides() + 1);
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == kept; }));
    EXPECT_TRUE(child<QWidget>("widgetKemuTip")->isVisible());
    EXPECT_EQ(child<QLabel>("labelKemuTip")->text(), QStringLiteral("题卡是本考试科目的吗？"));
    auto *save = child<QPushButton>("btnSave");
    auto *drop = child<QPushButton>("btnDelete");
    EXPECT_EQ(save->text(), QStringLiteral("是,保存"));
    EXPECT_EQ(drop->text(), QStringLiteral("不是，删除本页"));

    pickStudentByName(studentName(9));
    save->click();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
    EXPECT_EQ(db(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(kept)).toString(),
              studentNumber(9));
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == dropped; }));
    EXPECT_EQ(drop->text(), QStringLiteral("不是，删除本页"));

    // The delete is confirmed first.
    korvanetest::whenShown<MyMessageBox>(page->window(), [](MyMessageBox *box) { box->done(1); });
    drop->click();
    EXPECT_FALSE(toastTexts(page->window()).contains(QStringLiteral("删除失败")));
    EXPECT_EQ(db(QStringLiteral("select count(*) from student_surface where surface_id=%1 and (surface_status & %2)=0")
                     .arg(dropped)
                     .arg(kSurfaceDeleted))
                  .toInt(),
              0)
        << "the page is gone or marked deleted";
    ASSERT_TRUE(waitUntil([&] {
        for (int r = 0; r < exam->exameSurfaceModel()->rowCount(); ++r)
            if (exam->exameSurfaceModel()->index(r, 0).data().toInt() == dropped
                && !(exam->exameSurfaceModel()->index(r, 13).data().toInt() & kSurfaceDeleted))
                return false;
        return true;
    }));
}

namespace {

// Records the wait overlays shown while it lives, with their messages and
// whether each covered its whole window.
class OverlayWatch : public QObject
{
public:
    OverlayWatch() { qApp->installEventFilter(this); }
    ~OverlayWatch() override { qApp->removeEventFilter(this); }
    QStringList messages;
    bool coveredWindow = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *overlay = qobject_cast<WaitingMaskWidget *>(watched)) {
                auto *label = overlay->findChild<QLabel *>(QStringLiteral("labelMsg"));
                messages << (label ? label->text() : QString());
                coveredWindow = coveredWindow && overlay->parentWidget()
                                && overlay->geometry() == overlay->parentWidget()->rect();
            }
        }
        return false;
    }
};

} // namespace

TEST_F(ExceptionRoad, ARecognitionFailureIsReadWithTheTemplateLaidByHand)
{
    namespace oc = tallmark::test::owncard;
    // The first side is printed without its locate marks: the automatic
    // match fails, the page content is all there.
    const oc::Sheet unmarked = sheets.side(studentNumber(4), 0, false, false);
    const int failed = importWithFirstPage(unmarked.image, studentNumber(4));
    ASSERT_TRUE(statusOf(failed) & kSurfaceNotRecognised);
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == failed; }));
    PaperImageMaskView *view = editor()->imageView();
    ASSERT_TRUE(waitUntil([&] { return !view->imageLoading() && !view->image().isNull(); }));
    ASSERT_EQ(view->image().size(), QSize(unmarked.image.cols, unmarked.image.rows)) << "the scan as it was read";
    auto *recognise = child<QPushButton>("btnMark");
    EXPECT_FALSE(recognise->isEnabled()) << "no mask laid yet";

    // choose the side and lay the template over the page
    child<QComboBox>("cbxMian")->setCurrentIndex(0);
    auto *maskButton = view->findChild<QToolButton *>(QStringLiteral("btnMark"));
    ASSERT_TRUE(maskButton && maskButton->isVisible());
    QTest::mouseClick(maskButton, Qt::LeftButton);
    ASSERT_TRUE(view->maskShown);
    EXPECT_TRUE(recognise->isEnabled());
    CardTemplateManualMatchWidget *area = view->drawingArea();
    ASSERT_TRUE(area->templateItem() && area->cardItem());

    EXPECT_LT(layTemplateOverSheet(area, unmarked), 3.0) << "the template covers the page";

    QSignalSpy next(editor(), &ExHandleKaohaoError::reqShow);
    OverlayWatch overlays;
    QTest::mouseClick(recognise, Qt::LeftButton);
    EXPECT_EQ(overlays.messages, QStringList{QStringLiteral("重新识别中...")});
    EXPECT_TRUE(overlays.coveredWindow);
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("识别成功")));
    EXPECT_FALSE(statusOf(failed) & kSurfaceNotRecognised);
    EXPECT_EQ(db(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(failed)).toString(),
              studentNumber(4));
    EXPECT_EQ(next.size(), 1) << "the next surface is offered";
    // the page's model follows: the surface is no longer a recognition failure
    ASSERT_TRUE(waitUntil([&] {
        for (int r = 0; r < exam->exameSurfaceModel()->rowCount(); ++r)
            if (exam->exameSurfaceModel()->index(r, 0).data().toInt() == failed)
                return !(exam->exameSurfaceModel()->index(r, 13).data().toInt() & kSurfaceNotRecognised);
        return false;
    }));
}

// A page imported from a TIFF of one page (as scanners often save them) is
// shown in the editor, as the scan was read, and is read again with the
// template laid over it by hand.
TEST_F(ExceptionRoad, APageImportedFromASinglePageTiffIsShownAndReadByHand)
{
    namespace oc = tallmark::test::owncard;
    const oc::Sheet unmarked = sheets.side(studentNumber(4), 0, false, false);
    const int failed = importWithFirstPage(unmarked.image, studentNumber(4), "tif");
    ASSERT_TRUE(statusOf(failed) & kSurfaceNotRecognised);
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == failed; }));
    PaperImageMaskView *view = editor()->imageView();
    ASSERT_TRUE(waitUntil([&] { return !view->imageLoading(); }));
    ASSERT_FALSE(view->image().isNull()) << "the page is shown";
    ASSERT_EQ(view->image().size(), QSize(unmarked.image.cols, unmarked.image.rows)) << "the scan as it was read";

    child<QComboBox>("cbxMian")->setCurrentIndex(0);
    QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
    ASSERT_TRUE(view->maskShown);
    EXPECT_LT(layTemplateOverSheet(view->drawingArea(), unmarked), 3.0) << "the template covers the page";
    QTest::mouseClick(child<QPushButton>("btnMark"), Qt::LeftButton);
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("识别成功")));
    EXPECT_FALSE(statusOf(failed) & kSurfaceNotRecognised);
    EXPECT_EQ(db(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(failed)).toString(),
              studentNumber(4));
}

// From the scan section's result page into the exception page and back, with
// the batch ready to submit.
TEST_F(ExceptionRoad, FromTheResultPageThroughTheExceptionPageBackToASubmittableBatch)
{
    paper(studentNumber(1));
    paper(QStringLiteral("20991234"));
    importBatch();
    ScanSectionOnBatch section(batch);
    ScanResultPage *result = section.result;
    QPushButton *handle = section.handle;
    QPushButton *submit = section.submit;
    ASSERT_TRUE(waitUntil([&] { return handle->isEnabled(); }));
    EXPECT_FALSE(submit->isEnabled()) << "an exception is left";

    ExHandlePage *exceptions = section.openExceptions();
    ASSERT_GT(exceptions->editor()->surfaceId(), 0);
    EXPECT_EQ(exceptions->groupedModel()->rowCount(), 1);
    pickStudentByName(exceptions->editor(), studentName(12));
    exceptions->editor()->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    EXPECT_TRUE(toastTexts(exceptions->window()).contains(QStringLiteral("保存成功")));
    ASSERT_TRUE(waitUntil([&] { return exceptions->groupedModel()->rowCount() == 0; }));

    section.backToResult();
    ASSERT_TRUE(waitUntil([&] { return submit->isEnabled(); }));
    EXPECT_FALSE(handle->isEnabled());
    EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("labelshu2"))->text(), QStringLiteral("0"));
    EXPECT_EQ(result->findChild<QLabel *>(QStringLiteral("labelshu3"))->text(), QStringLiteral("2"));
}

TEST_F(ExceptionRoad, ASaveUnderAnotherSideThatCannotBeReadChangesNothing)
{
    namespace oc = tallmark::test::owncard;
    // The first side lost the marks that tell its side.
    oc::Sheet sideless = sheets.side(studentNumber(6), 0);
    sheets.coverSideCode(sideless, 0);
    const int failed = importWithFirstPage(sideless.image, studentNumber(6));
    const int before = statusOf(failed);
    ASSERT_TRUE(before & kSurfaceNotRecognised) << std::hex << before;
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == failed; }));
    auto *sides = child<QComboBox>("cbxMian");
    ASSERT_EQ(sides->count(), sheets.sides());
    EXPECT_EQ(sides->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(sides->currentIndex(), -1);

    // a side, a student and the absent mark chosen: the save reads the page
    // under that side first, and writes nothing when it cannot be read
    sides->setCurrentIndex(0);
    pickStudentByName(studentName(6));
    child<QComboBox>("cbxQuekao")->setCurrentIndex(1);
    QSignalSpy next(editor(), &ExHandleKaohaoError::reqShow);
    OverlayWatch overlays;
    child<QPushButton>("btnSave")->click();
    EXPECT_EQ(overlays.messages, QStringList{QStringLiteral("重新识别中...")});
    EXPECT_TRUE(overlays.coveredWindow);
    const QStringList toasts = toastTexts(page->window());
    EXPECT_TRUE(toasts.contains(
        QStringLiteral("识别失败：按第1面没有识别出这一页。请检查“面”，或点击“蒙版”把题卡对齐后点击“重新识别”")))
        << toasts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(toasts.contains(QStringLiteral("保存成功")));
    // The page and the user's choices stay, to be laid by hand or changed.
    EXPECT_EQ(next.size(), 0) << "the editor stays on the page";
    EXPECT_EQ(editor()->surfaceId(), failed);
    EXPECT_EQ(sides->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>("cbxXingming")->currentText(), studentName(6));
    EXPECT_EQ(child<QComboBox>("cbxQuekao")->currentIndex(), 1);
    EXPECT_EQ(statusOf(failed), before) << "neither the page nor the absent choice was stored";
    EXPECT_TRUE(db(QStringLiteral("select ifnull(student_id,'') from student_surface where surface_id=%1").arg(failed))
                    .toString()
                    .isEmpty());
}

// A save under another side on a full disk: the page is read under the side
// chosen, but the disk takes nothing. That is no failed read: the save is
// named with what to do once there is room, the editor stays on the page
// with the choices, and once there is room the same click stores them.
TEST_F(ExceptionRoadOnAFullDisk, ASaveUnderAnotherSideIsToldAsNotStoredAndKeepsTheChoices)
{
    paper(QStringLiteral("20991234"));   // not in the roster
    importBatch();
    const int unknown = surfaceOfFile(1);
    // The page's side is not known (as a page left without one): the save
    // names it, and reads the page under it.
    {
        PM_DB_HELPER(helper, exam->examDao());
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral("update student_surface set surface_num=0 where surface_id=%1").arg(unknown)))
            << q.lastError().text().toStdString();
    }
    pm::SurfaceModelUpdator::reloadRecords(exam->exameSurfaceModel(), exam->examDao(), {unknown});
    ASSERT_TRUE(waitUntil([&] {
        const QStandardItemModel *model = exam->exameSurfaceModel().data();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data().toInt() == unknown)
                return model->index(r, 7).data().toInt() == 0;
        return false;
    }));
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == unknown; }));
    auto *sides = child<QComboBox>("cbxMian");
    ASSERT_EQ(sides->currentIndex(), -1);
    sides->setCurrentIndex(0);
    pickStudentByName(studentName(7));
    QSignalSpy next(editor(), &ExHandleKaohaoError::reqShow);
    auto storedStudent = [&] {
        return db(QStringLiteral("select ifnull(student_id,'') from student_surface where surface_id=%1").arg(unknown))
            .toString();
    };

    tallmark::test::SqliteDiskFull::fill(work.path());
    child<QPushButton>("btnSave")->click();
    EXPECT_EQ(toastTexts(page->window()),
              QStringList({QStringLiteral("磁盘空间已满，本页的修改没有保存，右侧仍是您的选择。请清理该磁盘的空间后再次点击“保存”。")}));
    EXPECT_EQ(next.size(), 0) << "the editor stays on the page";
    EXPECT_EQ(editor()->surfaceId(), unknown);
    EXPECT_EQ(sides->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>("cbxXingming")->currentText(), studentName(7));
    EXPECT_NE(storedStudent(), studentNumber(7)) << "nothing was stored";

    tallmark::test::SqliteDiskFull::free();
    child<QPushButton>("btnSave")->click();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("识别成功")))
        << toastTexts(page->window()).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedStudent(), studentNumber(7));
}

// A page read with the template laid by hand on a full disk: the reading is
// not stored, and no success is told; the mask stays where it was laid and
// the page is not left; once there is room the same click stores it.
TEST_F(ExceptionRoadOnAFullDisk, APageReadByHandWhoseReadingIsNotStoredIsNotToldAsRead)
{
    namespace oc = tallmark::test::owncard;
    const oc::Sheet unmarked = sheets.side(studentNumber(4), 0, false, false);
    const int failed = importWithFirstPage(unmarked.image, studentNumber(4));
    const int before = statusOf(failed);
    ASSERT_TRUE(before & kSurfaceNotRecognised);
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == failed; }));
    PaperImageMaskView *view = editor()->imageView();
    ASSERT_TRUE(waitUntil([&] { return !view->imageLoading() && !view->image().isNull(); }));
    child<QComboBox>("cbxMian")->setCurrentIndex(0);
    QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("btnMark")), Qt::LeftButton);
    ASSERT_TRUE(view->maskShown);
    EXPECT_LT(layTemplateOverSheet(view->drawingArea(), unmarked), 3.0);
    auto *recognise = child<QPushButton>("btnMark");
    QSignalSpy next(editor(), &ExHandleKaohaoError::reqShow);

    tallmark::test::SqliteDiskFull::fill(work.path());
    QTest::mouseClick(recognise, Qt::LeftButton);
    const QStringList told = toastTexts(page->window());
    EXPECT_FALSE(told.contains(QStringLiteral("识别成功"))) << told.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("磁盘空间已满，") + ExHandleKaohaoError::markNotStoredText()))
        << told.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(statusOf(failed), before) << "nothing was stored";
    EXPECT_EQ(next.size(), 0) << "the editor stays on the page";
    EXPECT_TRUE(view->maskShown);
    EXPECT_TRUE(recognise->isEnabled()) << "to be read again once there is room";

    tallmark::test::SqliteDiskFull::free();
    QTest::mouseClick(recognise, Qt::LeftButton);
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("识别成功")));
    EXPECT_FALSE(statusOf(failed) & kSurfaceNotRecognised);
    EXPECT_EQ(next.size(), 1);
}

// A page that was recognised (its student is not in the roster) shows no
// mask: a save under another side that cannot be read names only what the
// page offers.
TEST_F(ExceptionRoad, AFailedReadOnAPageWithoutTheMaskNamesOnlyWhatThePageOffers)
{
    ASSERT_GE(sheets.sides(), 2);
    paper(QStringLiteral("20991234"));
    paper(studentNumber(5));
    importBatch();
    const int unknown = surfaceOfFile(1);
    const int before = statusOf(unknown);
    ASSERT_FALSE(before & kSurfaceNotRecognised) << std::hex << before;
    openPage();
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == unknown; }));
    PaperImageMaskView *view = editor()->imageView();
    ASSERT_TRUE(waitUntil([&] { return !view->imageLoading() && !view->image().isNull(); }));
    EXPECT_FALSE(view->findChild<QToolButton *>(QStringLiteral("btnMark"))->isVisible()) << "no mask on this page";

    // The page's stored image cannot be read any more: no side reads it.
    {
        const QString image =
            db(QStringLiteral("select local_path from student_surface where surface_id=%1").arg(unknown)).toString();
        ASSERT_FALSE(image.isEmpty());
        QFile stored(QFileInfo(image).isAbsolute() ? image : QDir(batch->rootDir()).filePath(image));
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly | QIODevice::Truncate)) << stored.fileName().toStdString();
        ASSERT_GT(stored.write("not an image"), 0);
    }
    child<QComboBox>("cbxMian")->setCurrentIndex(1);
    pickStudentByName(studentName(7));
    child<QPushButton>("btnSave")->click();
    const QStringList toasts = toastTexts(page->window());
    EXPECT_TRUE(toasts.contains(QStringLiteral("识别失败：按第2面没有识别出这一页。请检查“面”后再点击“保存”")))
        << toasts.join(QLatin1Char('|')).toStdString();
    for (const QString &toast : toasts)
        EXPECT_FALSE(toast.contains(QStringLiteral("蒙版"))) << toast.toStdString();
    EXPECT_EQ(editor()->surfaceId(), unknown) << "the page stays shown";
    EXPECT_EQ(statusOf(unknown), before) << "nothing was stored";
}

TEST_F(ExceptionRoad, TheEditorWritesThroughTheBatchEngineThatIsScanning)
{
    paper(QStringLiteral("20991234"));
    importBatch();
    const ExHandleKaohaoError::ExamModels models =
        ExHandleKaohaoError::modelsOf(pm::EnginePublic::curInstance()->examEngine(exam->scanExamId()));
    ASSERT_TRUE(models.isValid());
    EXPECT_EQ(models.exam, exam);
    EXPECT_EQ(models.surfaceCount, sheets.sides());
    EXPECT_EQ(models.studentIdType, 2);
    EXPECT_EQ(models.batchEngineOf(0), nullptr);
    // The batch made for the run is the exam's one engine of that batch:
    // the editor writes through the very engine that scanned it.
    const QSharedPointer<pm::BatchEngine> found = models.batchEngineOf(batch->batchNo());
    EXPECT_EQ(found, batch);
    EXPECT_EQ(exam->batch_engine(batch->batchNo()), batch);
}

TEST_F(ExceptionRoad, SaveStallInAnExamOfFiveThousandPapers)
{
    // 5,000 recognised papers of an earlier batch, then a batch with an
    // unknown student's paper to resolve.
    {
        const QSharedPointer<pm::ExamDao> dao = exam->examDao();
        ASSERT_TRUE(dao);
        PM_DB_HELPER(helper, dao);
        QSqlQuery q(helper.database());
        ASSERT_TRUE(q.exec(QStringLiteral(
            "with recursive n(i) as (select 0 union all select i+1 from n where i<9999) "
            "insert into student_surface(surface_id,batch_no,surface_num,remote_path,student_id,paper_id,"
            "surface_status,surface_result,image_upload_status,paper_upload_status,schema_version,student_match_type) "
            "select 500000+i, 99, i%2+1, '', 'X'||(i/2), 500000+i/2, %1, '', 0, 0, 'v1', 0 from n")
                               .arg(0x201)))
            << q.lastError().text().toStdString();
    }
    paper(QStringLiteral("20991234"));
    importBatch();
    ASSERT_GE(exam->examPaperModel()->rowCount(), 5000);
    openPage();
    ASSERT_EQ(page->groupedModel()->rowCount(), 1);
    pickStudentByName(studentName(3));

    tallmark::test::StallMonitor stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    child<QPushButton>("btnSave")->click();
    ASSERT_TRUE(waitUntil([&] { return page->groupedModel()->rowCount() == 0; }));
    const qint64 saveMs = clock.elapsed();
    stall.stop();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
    std::printf("paper editor, exam of %d papers: save to the row leaving %lld ms; longest stall %lld ms over %d "
                "samples (goal <= 100 ms)\n",
                exam->examPaperModel()->rowCount(), static_cast<long long>(saveMs),
                static_cast<long long>(stall.longestStallMs()), stall.samples());
    EXPECT_GT(stall.samples(), 0);
}

// After a change the editor asks for the surface to show next; when that is
// on another paper of the list, the page shows it there and does not show
// the same paper again later from its first surface.
TEST_F(ExceptionRoad, TheSurfaceShownAfterAChangeStays)
{
    ASSERT_GE(sheets.sides(), 2);
    paper(QStringLiteral("20991234")); // not in the roster
    paper(QStringLiteral("20991235")); // not in the roster
    importBatch();
    const int second = paperOf(surfaceOfFile(sheets.sides() + 1));
    const int secondSide = surfaceOfFile(sheets.sides() + 2);
    ASSERT_GT(second, 0);
    ASSERT_EQ(paperOf(secondSide), second);
    openPage();
    ASSERT_NE(editor()->paperId(), second) << "the list starts at the first paper";
    // As the editor's moveOn asks after a save.
    emit editor()->reqShow(second, secondSide);
    ASSERT_TRUE(waitUntil([&] { return editor()->paperId() == second; }));
    // The page's deferred show (a zero-delay call) runs within these turns.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(editor()->surfaceId(), secondSide);
}

// The help beside "重新识别" shows how to lay the template by hand.
TEST_F(ExceptionRoad, TheEditorsHelpButtonShowsTheMarkTip)
{
    paper(QStringLiteral("20991234"));
    importBatch();
    openPage();
    auto *help = child<QPushButton>("btnMarkTip");
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    QString title;
    korvanetest::whenShown<MarkTipDlg>(page->window(), [&title](MarkTipDlg *tip) {
        title = tip->findChild<QLabel *>(QStringLiteral("labelTitle"))->text();
        EXPECT_FALSE(tip->findChild<QLabel *>(QStringLiteral("labelImg"))->pixmap(Qt::ReturnByValue).isNull());
        QTest::mouseClick(tip->closeButton(), Qt::LeftButton);
    });
    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("手动标记示例"));
}
