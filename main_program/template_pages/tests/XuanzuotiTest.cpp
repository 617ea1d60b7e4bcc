// The optional-question marks region's panel and dialog: the reuse check and
// the box count over a two-page template, the panel and the dialog used as a
// user uses them (groups ticked or clicked, frame edges entered, "保存" and
// "取消"), and the row each of them then leaves.
#include "DialogTestSupport.h"
#include "PanelTestSupport.h"
#include "PanelWindowTest.h"
#include "SchemaFixtureModel.h"

#include "TihaoComboBox.h"
#include "TihaoLabelView.h"
#include "TihaoSelectView.h"
#include "XuanzuotiAttr.h"
#include "XuanzuotiAttrEditDlg.h"

#include "WaitUntil.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace schematest;
using dialogtest::clickRow;
using dialogtest::ints;
using paneltest::enter;
using paneltest::pick;

namespace {

// The row with the cells the marks write taken out: what must stay.
QVariantList untouchedCells(const QModelIndex &region)
{
    QVariantList out = paneltest::regionRow(region);
    // From the last cell down, so that no removal moves a later one.
    QList<int> written = {M::ObjectQuestionsText, M::ObjectQuestionMcsns, M::ObjectOrientation, M::ObjectCols,
                          M::ObjectRows};
    std::sort(written.begin(), written.end(), std::greater<int>());
    for (int c : written)
        out.removeAt(c);
    return out;
}

class Marks : public paneltest::PanelWindowTest
{
protected:
    void SetUp() override
    {
        PanelWindowTest::SetUp();
        window->resize(1000, 800);
    }
    void TearDown() override
    {
        dialogtest::closeHints();
        window.reset();
    }

    // A marks region framed on page 2 with nothing chosen yet.
    QModelIndex freshMarks()
    {
        return f.addFramed(1, M::Xuanzuoti, {500, 1800, 160, 40},
                           {{M::ObjectOptionWidth, 36}, {M::ObjectOptionHeight, 20}, {M::ObjectRows, 0},
                            {M::ObjectCols, 0}, {M::ObjectOrientation, 0}, {M::ObjectQuestionMcsns, QVariantList()}});
    }

    XuanzuotiAttr *openPanel(const QModelIndex &region)
    {
        return PanelWindowTest::openPanel<XuanzuotiAttr>(region);
    }

    // Opens the dialog over the window the way the editor does.
    XuanzuotiAttrEditDlg *openDialog(const QModelIndex &region)
    {
        auto *dlg = new XuanzuotiAttrEditDlg(window.get());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        done = std::make_unique<QSignalSpy>(dlg, &MoveableDlg::dialogDone);
        changes = std::make_unique<QSignalSpy>(&f.model, &QAbstractItemModel::dataChanged);
        dlg->setObject(&f.model, region);
        dlg->show();
        QCoreApplication::processEvents();
        dialog = dlg;
        return dlg;
    }
    void click(const char *button)
    {
        auto *b = dialog->findChild<QPushButton *>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The row of the dialog's list that shows the text.
    int rowOfText(const QString &text) const
    {
        const QAbstractItemModel *m = dialog->selectView()->model();
        for (int r = 0; m && r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == text)
                return r;
        ADD_FAILURE() << text.toStdString();
        return 0;
    }
    // The texts of the list's numbers that are enabled.
    QStringList enabledNumbers() const
    {
        QStringList out;
        const QAbstractItemModel *m = dialog->selectView()->model();
        for (int r = 0; m && r < m->rowCount(); ++r)
            if (m->index(r, 0).flags() & Qt::ItemIsEnabled)
                out << m->index(r, 0).data().toString();
        return out;
    }

    // No other marks region holds a number any more.
    void freeAllGroups()
    {
        for (const QModelIndex &r : {f.xuanzuotiGroup1, f.xuanzuotiGroup2})
            f.model.setData(r.sibling(r.row(), M::ObjectQuestionMcsns), QVariantList());
    }

    std::unique_ptr<QSignalSpy> done;
    QPointer<XuanzuotiAttrEditDlg> dialog;
};

} // namespace

// The reuse check walks the pages and their regions in order; only other
// marks regions count; the first holder found names the first of the chosen
// numbers it holds.
TEST_F(Marks, ReuseCheckRefusesNumbersHeldByOtherMarksOnAnyPage)
{
    // Page 2 is shown to users as page 7: the message names what users see.
    f.model.setData(f.model.surfacesItem()->child(1, M::SurfaceNum)->index(), 7);
    // Question 20 framed by an objective and a subjective area: no conflict.
    f.addFramed(0, M::Keguanti, {600, 300, 100, 100}, {{M::ObjectQuestionMcsns, ints({20})}});
    f.addFramed(1, M::Zhuguanti, {600, 300, 100, 100}, {{M::ObjectQuestionMcsns, ints({20})}});
    // A number the structure no longer has, held by marks on page 2.
    f.addFramed(1, M::Xuanzuoti, {600, 2000, 100, 40}, {{M::ObjectQuestionMcsns, ints({999})}});
    const QModelIndex fresh = freshMarks();

    const struct
    {
        QVariantList chosen;
        int result;
        QString message;
    } cases[] = {
        {{}, 2, QStringLiteral("请选择题号")},
        {ints({16}), 2, QStringLiteral("题目[16]已存在于第[1]页")},
        {ints({18, 16}), 2, QStringLiteral("题目[18]已存在于第[1]页")},
        {ints({191}), 2, QStringLiteral("题目[19.1]已存在于第[7]页")},
        {ints({20, 192}), 2, QStringLiteral("题目[19.2]已存在于第[7]页")},
        // Page order before chosen order.
        {ints({192, 17}), 2, QStringLiteral("题目[17]已存在于第[1]页")},
        {ints({20}), 0, QString()},
        {ints({999}), 2, QStringLiteral("题目[]已存在于第[7]页")},
    };
    for (const auto &c : cases) {
        QString message;
        EXPECT_EQ(XuanzuotiAttr::checkReuse(&f.model, fresh, c.chosen, message), c.result) << ints(c.chosen).size();
        EXPECT_EQ(message, c.message);
    }

    // A region never conflicts with itself, whichever cell of its row is given.
    for (int column : {int(M::ObjectId), int(M::ObjectQuestionMcsns)}) {
        QString message;
        const QModelIndex self = f.xuanzuotiGroup1.sibling(f.xuanzuotiGroup1.row(), column);
        EXPECT_EQ(XuanzuotiAttr::checkReuse(&f.model, self, ints({16, 17, 18}), message), 0) << column;
        EXPECT_EQ(XuanzuotiAttr::checkReuse(&f.model, self, ints({191}), message), 2) << column;
    }
}

// One box per shown number when there are several, else one per chosen
// number; numbers the structure lacks share one shown number.
TEST_F(Marks, BoxCountFollowsTheShownNumbers)
{
    SchemaModel model;
    loadQuestions(model, R"([
      {"mcsn":3,"sn":3,"objectiveStem":1,"isOption":1,"optionNo":1},
      {"mcsn":4,"sn":4,"objectiveStem":1,"isOption":1,"optionNo":1},
      {"mcsn":5,"sn":5,"objectiveStem":1,"isOption":1,"optionNo":1},
      {"mcsn":7,"sn":7,"objectiveStem":1,"isOption":1,"optionNo":2},
      {"mcsn":9,"sn":9,"objectiveStem":1,"isOption":1,"optionNo":3,"childrens":[
        {"mcsn":91,"sn":9,"subQuestionID":1,"objectiveStem":1,"isOption":1,"optionNo":3},
        {"mcsn":92,"sn":9,"subQuestionID":2,"objectiveStem":1,"isOption":1,"optionNo":3}]}])");
    const struct
    {
        QVariantList chosen;
        int distinct, boxes;
    } cases[] = {
        {ints({3, 4, 5, 7}), 4, 4},
        {ints({3, 4, 7}), 3, 3},
        {ints({91, 92}), 1, 2},
        {ints({91, 92, 7}), 2, 2},
        {ints({7}), 1, 1},
        {ints({998, 999}), 1, 2},
        {ints({3, 998, 999}), 2, 2},
        {{}, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(XuanzuotiAttr::distinctShownNumbers(&model, c.chosen), c.distinct) << ints(c.chosen).size();
        EXPECT_EQ(XuanzuotiAttr::markColumns(&model, c.chosen), c.boxes) << ints(c.chosen).size();
    }
}

TEST_F(Marks, PanelShowsTheRegionAndLoadingSavesNothing)
{
    auto *panel = openPanel(f.xuanzuotiGroup1);
    EXPECT_EQ(panel->picker()->currentText(), QStringLiteral("16-18")) << "the checked groups, not the stored text";
    EXPECT_EQ(ints(panel->picker()->checkedValues()), QList<int>({16, 17, 18}));
    EXPECT_EQ(panel->frame().top->value(), 1600);
    EXPECT_EQ(panel->frame().bottom->value(), 1639);
    EXPECT_EQ(panel->frame().left->value(), 100);
    EXPECT_EQ(panel->frame().right->value(), 339);
    EXPECT_EQ(panel->frame().width->value(), 40);
    EXPECT_EQ(panel->frame().height->value(), 24);
    panel->setObject(&f.model, f.xuanzuotiGroup2);
    EXPECT_EQ(panel->picker()->currentText(), QStringLiteral("19"));
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(changes->count(), 0);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(Marks, PanelRefusesHeldNumbersAndAnEmptyChoice)
{
    const QModelIndex fresh = freshMarks();
    auto *panel = openPanel(fresh);
    const QVariantList before = rowOf(fresh);

    // Closing the drop-down with nothing ticked; then a frame change.
    panel->picker()->showPopup();
    panel->picker()->hidePopup();
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    dropToasts();
    enter(panel->frame().height, 30);
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    dropToasts();

    // Group 2 is held by the marks on page 2, group 1 by those on page 1.
    pick(panel->picker(), {QStringLiteral("19")});
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("题目[19.1]已存在于第[2]页")});
    dropToasts();
    pick(panel->picker(), {QStringLiteral("19"), QStringLiteral("16-18")});
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("题目[16]已存在于第[1]页")});
    EXPECT_EQ(saved->count(), 0);
    EXPECT_EQ(rowOf(fresh), before);
    dropToasts();

    // Group 3 is free: one row of one box, across.
    pick(panel->picker(), {QStringLiteral("16-18"), QStringLiteral("20")});
    ASSERT_TRUE(toasts().isEmpty());
    EXPECT_EQ(saved->count(), 1);
    EXPECT_EQ(ints(PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList()), QList<int>({20}));
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectQuestionsText).toString(), QStringLiteral("20题")) << "as the dialog stores it";
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectRows).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectCols).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectOrientation).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectHeight).toInt(), 40);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectOptionHeight).toInt(), 30) << "the frame change entered before";
    for (const QVariant &v : PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList())
        EXPECT_EQ(v.userType(), QMetaType::Int);
}

// A bottom edge above the top one or a right edge left of the left one is
// refused as on the other panels; the edges are inclusive.
TEST_F(Marks, PanelRefusesAFrameOfNoSize)
{
    const struct
    {
        int top, bottom, left, right;
        QRect saved; // empty: refused
        QString toast;
    } cases[] = {
        {100, 139, 20, 259, {20, 100, 240, 40}, {}},
        {100, 100, 20, 20, {20, 100, 1, 1}, {}},
        {100, 99, 20, 259, {}, QStringLiteral("外框的下边不能在上边之上")},
        {100, 40, 20, 259, {}, QStringLiteral("外框的下边不能在上边之上")},
        {100, 139, 20, 19, {}, QStringLiteral("外框的右边不能在左边之左")},
        {100, 139, 300, 0, {}, QStringLiteral("外框的右边不能在左边之左")},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.top) + "," + std::to_string(c.bottom) + "," + std::to_string(c.left)
                                 + "," + std::to_string(c.right);
        auto *panel = openPanel(f.xuanzuotiGroup1);
        // Bottom and right first, so no step on the way is a frame of no size.
        enter(panel->frame().bottom, 9999);
        enter(panel->frame().right, 9999);
        enter(panel->frame().top, c.top);
        enter(panel->frame().left, c.left);
        dropToasts();
        saved->clear();
        enter(panel->frame().bottom, c.bottom);
        enter(panel->frame().right, c.right);
        const QModelIndex r = f.xuanzuotiGroup1;
        const QRect frame(PanelFixture::cell(r, M::ObjectX).toInt(), PanelFixture::cell(r, M::ObjectY).toInt(),
                          PanelFixture::cell(r, M::ObjectWidth).toInt(), PanelFixture::cell(r, M::ObjectHeight).toInt());
        if (c.toast.isEmpty()) {
            EXPECT_EQ(frame, c.saved) << what;
            EXPECT_EQ(saved->count(), 2) << what;
            EXPECT_TRUE(toasts().isEmpty()) << what;
        } else {
            EXPECT_TRUE(toasts().contains(c.toast)) << what;
            EXPECT_GT(frame.width(), 0) << what;
            EXPECT_GT(frame.height(), 0) << what;
        }
        delete panel;
    }
}

// The same choice gives the same row from the panel and from the dialog:
// the sub-questions of one question get a box each in both.
TEST_F(Marks, PanelAndDialogSaveTheSameBoxesForTheSameChoice)
{
    freeAllGroups();
    const struct
    {
        QString group; // the panel's entry
        QString first; // a number of the group in the dialog
        int boxes;
        QList<int> numbers;
    } cases[] = {
        {QStringLiteral("16-18"), QStringLiteral("17"), 3, {16, 17, 18}},
        {QStringLiteral("19"), QStringLiteral("19.2"), 2, {191, 192}},
        {QStringLiteral("20"), QStringLiteral("20"), 1, {20}},
    };
    for (const auto &c : cases) {
        const std::string what = c.group.toStdString();
        const QModelIndex byPanel = freshMarks();
        auto *panel = openPanel(byPanel);
        pick(panel->picker(), {c.group});
        delete panel;
        EXPECT_EQ(ints(PanelFixture::cell(byPanel, M::ObjectQuestionMcsns).toList()), c.numbers) << what;
        EXPECT_EQ(PanelFixture::cell(byPanel, M::ObjectCols).toInt(), c.boxes) << what;
        f.model.setData(byPanel.sibling(byPanel.row(), M::ObjectQuestionMcsns), QVariantList());

        const QModelIndex byDialog = freshMarks();
        openDialog(byDialog);
        clickRow(dialog->selectView(), rowOfText(c.first));
        click("btnSave");
        ASSERT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); })) << what;
        EXPECT_EQ(ints(PanelFixture::cell(byDialog, M::ObjectQuestionMcsns).toList()), c.numbers) << what;
        EXPECT_EQ(PanelFixture::cell(byDialog, M::ObjectCols).toInt(), c.boxes) << what;
        EXPECT_EQ(PanelFixture::cell(byDialog, M::ObjectRows).toInt(), 1) << what;
        EXPECT_EQ(PanelFixture::cell(byDialog, M::ObjectOrientation).toInt(), 1) << what;

        // Its choice is free again for the next case.
        f.model.setData(byDialog.sibling(byDialog.row(), M::ObjectQuestionMcsns), QVariantList());
    }

    // Two groups at once (the panel ticks both; the dialog keeps a stored
    // choice of both): four shown numbers, four boxes in either.
    const QModelIndex byPanel = freshMarks();
    auto *panel = openPanel(byPanel);
    pick(panel->picker(), {QStringLiteral("16-18"), QStringLiteral("20")});
    delete panel;
    EXPECT_EQ(PanelFixture::cell(byPanel, M::ObjectCols).toInt(), 4);
    f.model.setData(byPanel.sibling(byPanel.row(), M::ObjectQuestionMcsns), QVariantList());
    const QModelIndex byDialog = freshMarks();
    f.model.setData(byDialog.sibling(byDialog.row(), M::ObjectQuestionMcsns), ints({16, 17, 18, 20}));
    openDialog(byDialog);
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("16-18、20题"));
    click("btnSave");
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(PanelFixture::cell(byDialog, M::ObjectCols).toInt(), 4);
}

TEST_F(Marks, DialogDisablesHeldNumbersAndClicksPickWholeGroups)
{
    openDialog(f.xuanzuotiGroup1);
    EXPECT_EQ(dialog->frameWidget()->size(), QSize(420, 295));
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("选做题设置"));
    // Its own numbers stay enabled; those of the marks on page 2 do not.
    EXPECT_EQ(enabledNumbers(), (QStringList{"16", "17", "18", "20"}));
    EXPECT_EQ(ints(dialog->selectView()->selectedValues()), QList<int>({16, 17, 18}));
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("16-18题"));

    // A held number does nothing.
    clickRow(dialog->selectView(), rowOfText(QStringLiteral("19.1")));
    EXPECT_EQ(ints(dialog->selectView()->selectedValues()), QList<int>({16, 17, 18}));
    // A click on a chosen number lets its whole group go; on another, the
    // whole group comes.
    clickRow(dialog->selectView(), rowOfText(QStringLiteral("17")));
    EXPECT_TRUE(dialog->selectView()->selectedValues().isEmpty());
    EXPECT_TRUE(dialog->labelView()->text().isEmpty());
    clickRow(dialog->selectView(), rowOfText(QStringLiteral("18")));
    EXPECT_EQ(ints(dialog->selectView()->selectedValues()), QList<int>({16, 17, 18}));
    clickRow(dialog->selectView(), rowOfText(QStringLiteral("20")));
    EXPECT_EQ(ints(dialog->selectView()->selectedValues()), QList<int>({20}));
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("20题"));
    EXPECT_EQ(changes->count(), 0) << "nothing is written before 保存";

    // A fresh region: both groups held elsewhere are disabled.
    click("btnCancel");
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
    openDialog(freshMarks());
    EXPECT_EQ(enabledNumbers(), QStringList{QStringLiteral("20")});
    EXPECT_TRUE(dialog->selectView()->selectedValues().isEmpty());
    EXPECT_TRUE(dialog->labelView()->text().isEmpty());
}

TEST_F(Marks, DialogSaveWritesTheChoiceAndLeavesTheFrame)
{
    const QModelIndex fresh = freshMarks();
    const QVariantList kept = untouchedCells(fresh);
    openDialog(fresh);

    // Nothing chosen: refused, the dialog stays.
    click("btnSave");
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("请选择题号")});
    EXPECT_FALSE(dialog.isNull());
    EXPECT_EQ(done->count(), 0);
    EXPECT_EQ(changes->count(), 0);
    dropToasts();

    // Another marks region takes 20 while the dialog is open: refused too.
    clickRow(dialog->selectView(), rowOfText(QStringLiteral("20")));
    const QModelIndex other = f.addFramed(0, M::Xuanzuoti, {700, 1800, 60, 40}, {{M::ObjectQuestionMcsns, ints({20})}});
    changes->clear();
    click("btnSave");
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("题目[20]已存在于第[1]页")});
    EXPECT_FALSE(dialog.isNull());
    EXPECT_EQ(changes->count(), 0);
    dropToasts();
    f.model.removeRow(other.row(), other.parent());

    click("btnSave");
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); })) << "a saved dialog closes";
    ASSERT_EQ(done->count(), 1);
    EXPECT_EQ(ints(PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList()), QList<int>({20}));
    for (const QVariant &v : PanelFixture::cell(fresh, M::ObjectQuestionMcsns).toList())
        EXPECT_EQ(v.userType(), QMetaType::Int);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectQuestionsText).toString(), QStringLiteral("20题"));
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectRows).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectCols).toInt(), 1);
    EXPECT_EQ(PanelFixture::cell(fresh, M::ObjectOrientation).toInt(), 1);
    // The frame, the box size and every other cell are as they were.
    EXPECT_EQ(untouchedCells(fresh), kept);
}

TEST_F(Marks, DialogCancelWritesNothing)
{
    freeAllGroups();
    const QVariantList before = rowOf(f.xuanzuotiGroup2);
    openDialog(f.xuanzuotiGroup2);
    EXPECT_EQ(dialog->labelView()->text(), QString()) << "its numbers were freed above";
    clickRow(dialog->selectView(), rowOfText(QStringLiteral("19.1")));
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("19.1-19.2题"));
    click("btnCancel");
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(done->count(), 1);
    EXPECT_EQ(changes->count(), 0);
    EXPECT_EQ(rowOf(f.xuanzuotiGroup2), before);
}
