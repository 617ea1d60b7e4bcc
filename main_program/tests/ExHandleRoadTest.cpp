// The exception page and its paper editor over a real recognised batch: the
// workspace engine held by pm::EnginePublic, the stand-in server's demo exam,
// sheets drawn with known exception kinds, imported and recognised by the
// real engines. Saves, the absent mark, pages of another subject and a
// re-recognition with a template laid over the page by hand, as a user does
// them, checked in the exam database.

#include "ExceptionRoadSupport.h"

#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "GroupedPaperModel.h"
#include "CardTemplateManualMatchWidget.h"
#include "PaperImageMaskView.h"
#include "WaitingMaskWidget.h"
#include "WaitUntil.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QComboBox>
#include <QCompleter>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include <opencv2/core.hpp>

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
    int paperOf(int surface) const
    {
        return db(QStringLiteral("select paper_id from student_surface where surface_id=%1").arg(surface)).toInt();
    }

    // Types part of a student's name into the name field and picks the
    // student from the completer's list, as the user does.
    void pickStudentByName(const QString &name)
    {
        auto *field = child<QComboBox>("cbxXingming");
        ASSERT_TRUE(field && field->lineEdit());
        field->lineEdit()->clear();
        field->setFocus();
        // Chinese text arrives from the input method as a committed string
        QInputMethodEvent typed;
        typed.setCommitString(name.mid(1));
        QApplication::sendEvent(field->lineEdit(), &typed);
        QCompleter *completer = field->completer();
        ASSERT_TRUE(completer);
        QAbstractItemView *popup = completer->popup();
        ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
        for (int r = 0; r < popup->model()->rowCount(); ++r) {
            const QModelIndex index = popup->model()->index(r, completer->completionColumn());
            if (index.data().toString() == name) {
                popup->scrollTo(index);
                QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, popup->visualRect(index).center());
                ASSERT_EQ(field->currentText(), name);
                return;
            }
        }
        FAIL() << "the completer does not offer " << name.toStdString();
    }

    std::unique_ptr<ExHandlePage> page;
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
    EXPECT_EQ(drop->text(), QStringLiteral("不是，删除试卷"));

    pickStudentByName(studentName(9));
    save->click();
    EXPECT_TRUE(toastTexts(page->window()).contains(QStringLiteral("保存成功")));
    EXPECT_EQ(db(QStringLiteral("select student_id from student_surface where surface_id=%1").arg(kept)).toString(),
              studentNumber(9));
    ASSERT_TRUE(waitUntil([&] { return editor()->surfaceId() == dropped; }));
    EXPECT_EQ(drop->text(), QStringLiteral("不是，删除试卷"));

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
