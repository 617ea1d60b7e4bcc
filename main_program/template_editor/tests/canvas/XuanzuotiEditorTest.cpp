// Optional-question marks framed in the editor as a user frames them: the
// marks dialog opens over the new region, numbers another marks region holds
// cannot be picked, a free group is saved and the panel beside the page shows
// it; a cancelled dialog takes the new region away again.
#include "CanvasTestSupport.h"

#include "DialogTestSupport.h"
#include "SchemaFixtureModel.h"
#include "TihaoComboBox.h"
#include "TihaoLabelView.h"
#include "TihaoSelectView.h"
#include "XuanzuotiAttr.h"
#include "XuanzuotiAttrEditDlg.h"

#include <QSpinBox>

namespace canvastest {
namespace {

class MarksInEditor : public CanvasTest
{
protected:
    // One blank card imported, every page settled, and the question
    // structure of the panel fixture: optional groups 16-18, 19 (19.1 and
    // 19.2) and 20.
    void openCard()
    {
        openEditor();
        const QString card = writeFile(QStringLiteral("card1.jpg"), cardJpeg(150.0f));
        answeringBoxes([&] { editor->importImages({card}); });
        ASSERT_TRUE(waitUntil([&] { return settled(); }, 60000));
        model().setPaperStruct(QJsonDocument::fromJson(schematest::PanelFixture::structureReply()).object());
        ui().horizontalScrollBar->setValue(ui().horizontalScrollBar->minimum());
        ui().verticalScrollBar->setValue(ui().verticalScrollBar->minimum());
    }

    QStandardItem *elements() { return schematest::elements(model(), 0); }

    XuanzuotiAttrEditDlg *openDialog() const
    {
        XuanzuotiAttrEditDlg *shown = nullptr;
        for (XuanzuotiAttrEditDlg *d : window->findChildren<XuanzuotiAttrEditDlg *>()) {
            if (d->isVisible()) {
                EXPECT_EQ(shown, nullptr) << "one dialog at a time";
                shown = d;
            }
        }
        return shown;
    }

    static int rowOfText(TihaoSelectView *view, const QString &text)
    {
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->index(r, 0).data().toString() == text)
                return r;
        ADD_FAILURE() << text.toStdString();
        return 0;
    }
    static void clickNumber(TihaoSelectView *view, const QString &text)
    {
        const QPoint at = view->visualRect(view->model()->index(rowOfText(view, text), 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

TEST_F(MarksInEditor, DrawnMarksTakeAFreeGroupFromTheirDialogAndThePanelShowsIt)
{
    openCard();
    // Marks framed before, holding the group 16-18.
    QList<QStandardItem *> held = makeRegionRow(model().takeObjectIds(1), M::Xuanzuoti, 600, 100, 200, 40);
    held.at(M::ObjectQuestionMcsns)->setData(schematest::ints({16, 17, 18}), Qt::EditRole);
    editor->appendRegion(held, false, false);

    editor->setCreateType(M::Xuanzuoti);
    drag(QPointF(200, 300), QPointF(420, 340));
    ASSERT_EQ(elements()->rowCount(), 2);
    EXPECT_TRUE(editor->isCreatingObject());
    const QPersistentModelIndex fresh(elements()->child(1)->index());
    XuanzuotiAttrEditDlg *dialog = openDialog();
    ASSERT_NE(dialog, nullptr) << "the marks dialog opens over the new region";
    QPointer<XuanzuotiAttrEditDlg> guard(dialog);
    EXPECT_NE(qobject_cast<XuanzuotiAttr *>(editor->attrPanel()), nullptr);

    // The held group is disabled: a click on it picks nothing.
    TihaoSelectView *numbers = dialog->selectView();
    for (const QString &text : {QStringLiteral("16"), QStringLiteral("17"), QStringLiteral("18")})
        EXPECT_FALSE(numbers->model()->index(rowOfText(numbers, text), 0).flags() & Qt::ItemIsEnabled) << text.toStdString();
    clickNumber(numbers, QStringLiteral("17"));
    EXPECT_TRUE(numbers->selectedValues().isEmpty());
    EXPECT_TRUE(dialog->labelView()->text().isEmpty());

    // A free group: both sub-questions of 19 come with one click.
    clickNumber(numbers, QStringLiteral("19.2"));
    EXPECT_EQ(dialogtest::ints(numbers->selectedValues()), QList<int>({191, 192}));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); })) << "a saved dialog closes";
    EXPECT_FALSE(editor->isCreatingObject());
    ASSERT_EQ(elements()->rowCount(), 2);
    ASSERT_TRUE(fresh.isValid());
    auto cell = [&](int column) { return fresh.sibling(fresh.row(), column).data(Qt::EditRole); };
    EXPECT_EQ(dialogtest::ints(cell(M::ObjectQuestionMcsns).toList()), QList<int>({191, 192}));
    EXPECT_EQ(cell(M::ObjectCols).toInt(), 2);
    EXPECT_EQ(cell(M::ObjectRows).toInt(), 1);
    EXPECT_EQ(cell(M::ObjectQuestionsText).toString(), QStringLiteral("19.1-19.2题"));

    // The panel beside the page shows the saved group, and a frame change
    // there keeps it.
    auto *panel = qobject_cast<XuanzuotiAttr *>(editor->attrPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->picker()->currentText(), QStringLiteral("19"));
    EXPECT_EQ(dialogtest::ints(panel->picker()->checkedValues()), QList<int>({191, 192}));
    panel->frame().height->setValue(panel->frame().height->value() + 2);
    EXPECT_EQ(dialogtest::ints(cell(M::ObjectQuestionMcsns).toList()), QList<int>({191, 192}));
    EXPECT_EQ(cell(M::ObjectCols).toInt(), 2);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(MarksInEditor, CancellingTheDialogOfNewMarksRemovesThem)
{
    openCard();
    editor->setCreateType(M::Xuanzuoti);
    drag(QPointF(200, 300), QPointF(420, 340));
    ASSERT_EQ(elements()->rowCount(), 1);
    XuanzuotiAttrEditDlg *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QPointer<XuanzuotiAttrEditDlg> guard(dialog);
    clickNumber(dialog->selectView(), QStringLiteral("20"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_EQ(elements()->rowCount(), 0);
    EXPECT_FALSE(editor->isCreatingObject());
    EXPECT_EQ(editor->attrPanel(), nullptr);
}

} // namespace
} // namespace canvastest
