// Subjective answer areas framed in the editor as a user frames them: the
// area's dialog opens over the editor, its questions and answer-area number
// are picked and saved, and the panel beside the page shows them; a second
// area of the same question must carry another number.
#include "CanvasTestSupport.h"
#include "DialogTestSupport.h"
#include "SchemaFixtureModel.h"

#include "TihaoComboBox.h"
#include "TihaoSelectView.h"
#include "ZhuguantiAttr.h"
#include "ZhuguantiAttrEditDlg.h"

#include <QComboBox>
#include <QLabel>

namespace canvastest {
namespace {

using namespace tallmark::test;

class SubjectiveAreaEditor : public CanvasTest
{
protected:
    QStandardItem *elements() { return schematest::elements(model(), 0); }
    QVariant cell(int row, int column) { return elements()->child(row, column)->data(Qt::EditRole); }

    void showTopLeft()
    {
        ui().horizontalScrollBar->setValue(ui().horizontalScrollBar->minimum());
        ui().verticalScrollBar->setValue(ui().verticalScrollBar->minimum());
    }

    // Frames a subjective area with a drag; its dialog opens.
    ZhuguantiAttrEditDlg *frameArea(const QRectF &r)
    {
        editor->setCreateType(M::Zhuguanti);
        showTopLeft();
        drag(r.topLeft(), r.bottomRight());
        ZhuguantiAttrEditDlg *shown = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (ZhuguantiAttrEditDlg *d : window->findChildren<ZhuguantiAttrEditDlg *>())
                if (d->isVisible())
                    shown = d;
            return shown != nullptr;
        }));
        return shown;
    }

    int rowOf(TihaoSelectView *picker, int mcsn)
    {
        for (int r = 0; r < picker->model()->rowCount(); ++r)
            if (picker->model()->index(r, 0).data(Qt::UserRole).toInt() == mcsn)
                return r;
        ADD_FAILURE() << mcsn;
        return 0;
    }

    void chooseNumber(QComboBox *box, int number)
    {
        // On the closed list: Home for the first entry, a digit for the
        // others ("1" would run on to "10").
        if (number == 1)
            QTest::keyClick(box, Qt::Key_Home);
        else
            QTest::keyClick(box, char('0' + number));
        ASSERT_EQ(box->currentText(), QString::number(number));
    }

    void clickSave(ZhuguantiAttrEditDlg *dialog)
    {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    }

    ZhuguantiAttr *panel() { return qobject_cast<ZhuguantiAttr *>(editor->attrPanel()); }
};

TEST_F(SubjectiveAreaEditor, TwoAreasOfOneQuestionAreNumberedInTurn)
{
    openEditor();
    answeringBoxes([&] { editor->importImages({writeFile(QStringLiteral("card.jpg"), cardJpeg(150.0f))}); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    model().setPaperStruct(QJsonDocument::fromJson(schematest::PanelFixture::structureReply()).object());

    // The first area: questions 13 to 15, area 1.
    QPointer<ZhuguantiAttrEditDlg> first = frameArea(QRectF(150, 150, 450, 60));
    ASSERT_TRUE(first);
    ASSERT_EQ(elements()->rowCount(), 1);
    EXPECT_TRUE(editor->isCreatingObject());
    ASSERT_TRUE(panel()) << "the panel shows beside the page";
    EXPECT_TRUE(first->requiredButton()->isChecked());
    dialogtest::clickRow(first->selectView(), rowOf(first->selectView(), 13));
    dialogtest::clickRow(first->selectView(), rowOf(first->selectView(), 15));
    EXPECT_EQ(first->areaNumberBox()->currentText(), QStringLiteral("1"));
    clickSave(first);
    ASSERT_TRUE(waitUntil([&] { return first.isNull() || !first->isVisible(); }));
    EXPECT_FALSE(editor->isCreatingObject());
    EXPECT_EQ(dialogtest::ints(cell(0, M::ObjectQuestionMcsns).toList()), QList<int>({13, 14, 15}));
    EXPECT_EQ(cell(0, M::ObjectAnswerAreaNum).toInt(), 1);
    EXPECT_EQ(cell(0, M::ObjectQuestionType).toInt(), 1);
    EXPECT_EQ(cell(0, M::ObjectQuestionsText).toString(), QStringLiteral("13-15题"));
    ASSERT_TRUE(waitUntil([&] { return panel() && panel()->isVisible(); }));
    EXPECT_EQ(dialogtest::ints(panel()->picker()->checkedValues()), QList<int>({13, 14, 15}));
    EXPECT_EQ(panel()->picker()->currentText(), QStringLiteral("13、14、15"));
    EXPECT_EQ(panel()->areaNumberBox()->currentText(), QStringLiteral("1"));
    EXPECT_FALSE(panel()->repeatLabel()->isVisible());

    // The second area of question 15: number 1 again is refused, 2 is saved.
    QPointer<ZhuguantiAttrEditDlg> second = frameArea(QRectF(150, 260, 450, 60));
    ASSERT_TRUE(second);
    ASSERT_EQ(elements()->rowCount(), 2);
    dialogtest::doubleClickRow(second->selectView(), rowOf(second->selectView(), 15));
    clickSave(second);
    EXPECT_TRUE(toasts().contains(QStringLiteral("所选试题的作答区域编号重复！"))) << toasts().join('|').toStdString();
    EXPECT_TRUE(second && second->isVisible()) << "a refusal keeps the dialog open";
    EXPECT_TRUE(editor->isCreatingObject());
    EXPECT_TRUE(cell(1, M::ObjectQuestionMcsns).toList().isEmpty());
    chooseNumber(second->areaNumberBox(), 2);
    clickSave(second);
    ASSERT_TRUE(waitUntil([&] { return second.isNull() || !second->isVisible(); }));
    EXPECT_FALSE(editor->isCreatingObject());
    EXPECT_EQ(elements()->rowCount(), 2);
    EXPECT_EQ(dialogtest::ints(cell(1, M::ObjectQuestionMcsns).toList()), QList<int>({15}));
    EXPECT_EQ(cell(1, M::ObjectAnswerAreaNum).toInt(), 2);

    // In the panel the second area given 1 again is refused and the red note
    // shows; the row keeps its 2.
    ASSERT_TRUE(waitUntil([&] { return panel() && panel()->isVisible(); }));
    EXPECT_EQ(panel()->areaNumberBox()->currentText(), QStringLiteral("2"));
    chooseNumber(panel()->areaNumberBox(), 1);
    EXPECT_TRUE(toasts().contains(QStringLiteral("第1页[15]题,作答区编号[1]\n第1页[13、14、15]题,作答区编号[1]\n"
                                                 "作答区编号[1]重复")))
        << toasts().join('|').toStdString();
    EXPECT_TRUE(panel()->repeatLabel()->isVisible());
    EXPECT_EQ(cell(1, M::ObjectAnswerAreaNum).toInt(), 2);
}

// A dialog cancelled on a freshly framed area takes the area away.
TEST_F(SubjectiveAreaEditor, CancellingTheDialogOfANewAreaRemovesIt)
{
    openEditor();
    answeringBoxes([&] { editor->importImages({writeFile(QStringLiteral("card.jpg"), cardJpeg(150.0f))}); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
    model().setPaperStruct(QJsonDocument::fromJson(schematest::PanelFixture::structureReply()).object());
    QPointer<ZhuguantiAttrEditDlg> dialog = frameArea(QRectF(150, 150, 450, 60));
    ASSERT_TRUE(dialog);
    ASSERT_EQ(elements()->rowCount(), 1);
    dialogtest::doubleClickRow(dialog->selectView(), 1);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    EXPECT_EQ(elements()->rowCount(), 0);
    EXPECT_FALSE(editor->isCreatingObject());
}

} // namespace
} // namespace canvastest
