// The objective region dialog used as a user uses it: the option count and
// layout chosen from their lists, numbers clicked in the picker, "保存" and
// "取消" clicked; what the region row then holds and what the user sees.
#include "DialogTestSupport.h"

#include "KeguantiAttrEditDlg.h"
#include "TihaoLabelView.h"
#include "TihaoSelectView.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "WaitUntil.h"

using namespace dialogtest;
using namespace schematest;

namespace {

// Ten objective questions of four options (mcsn 101-110, "1" to "10") and
// two of five (111, 112).
const char *const kQuestions = R"([
  {"mcsn":101,"sn":1,"objectiveStem":0,"optionCount":4}, {"mcsn":102,"sn":2,"objectiveStem":0,"optionCount":4},
  {"mcsn":103,"sn":3,"objectiveStem":0,"optionCount":4}, {"mcsn":104,"sn":4,"objectiveStem":0,"optionCount":4},
  {"mcsn":105,"sn":5,"objectiveStem":0,"optionCount":4}, {"mcsn":106,"sn":6,"objectiveStem":0,"optionCount":4},
  {"mcsn":107,"sn":7,"objectiveStem":0,"optionCount":4}, {"mcsn":108,"sn":8,"objectiveStem":0,"optionCount":4},
  {"mcsn":109,"sn":9,"objectiveStem":0,"optionCount":4}, {"mcsn":110,"sn":10,"objectiveStem":0,"optionCount":4},
  {"mcsn":111,"sn":11,"objectiveStem":0,"optionCount":5}, {"mcsn":112,"sn":12,"objectiveStem":0,"optionCount":5}
])";

class ObjectiveDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadQuestions(model, kQuestions);
        addPage(model, QStringLiteral("p1"));
        addPage(model, QStringLiteral("p2"));
        region = addRegion(model, 0, {{M::ObjectId, 10001}, {M::ObjectType, M::Keguanti}, {M::ObjectIsOption, 1},
                                      {M::ObjectOrientation, 1}, {M::ObjectRows, 2}, {M::ObjectCols, 4},
                                      {M::ObjectQuestionMcsns, QVariantList()}})->index();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
    }

    void TearDown() override { closeHints(); }

    // Opens the dialog over the window the way the editor does.
    KeguantiAttrEditDlg *openDialog(const QModelIndex &index)
    {
        auto *dlg = new KeguantiAttrEditDlg(window.get());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        done = std::make_unique<QSignalSpy>(dlg, &MoveableDlg::dialogDone);
        dlg->setObject(&model, index);
        dlg->show();
        QCoreApplication::processEvents();
        dialog = dlg;
        return dlg;
    }

    template <class T>
    T *child(const char *name) const
    {
        T *w = dialog->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Picks an entry of a combo box with the keyboard, as a user may.
    void choose(const char *combo, const QString &text)
    {
        auto *box = child<QComboBox>(combo);
        const int item = box->findText(text);
        ASSERT_GE(item, 0);
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < item; ++i)
            QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), text);
    }

    void click(const char *button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    TihaoSelectView *picker() const { return dialog->selectView(); }
    QVariant cell(int column) const { return region.sibling(region.row(), column).data(Qt::EditRole); }

    SchemaModel model;
    QModelIndex region;
    std::unique_ptr<QWidget> window;
    QPointer<KeguantiAttrEditDlg> dialog;
    std::unique_ptr<QSignalSpy> done;
};

TEST_F(ObjectiveDialog, CountPickAndSaveWriteTheRegion)
{
    openDialog(region);
    EXPECT_EQ(dialog->frameWidget()->size(), QSize(420, 384));
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("客观题设置"));
    choose("cbxXuanxiangshu", QStringLiteral("4"));
    clickRow(picker(), 0);
    clickRow(picker(), 4);
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("1-5题"));
    click("btnSave");

    EXPECT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); })) << "a saved dialog closes";
    ASSERT_EQ(done->count(), 1);
    EXPECT_EQ(cell(M::ObjectRows).toInt(), 5);
    EXPECT_EQ(cell(M::ObjectCols).toInt(), 4);
    EXPECT_EQ(cell(M::ObjectOrientation).toInt(), 1);
    EXPECT_EQ(ints(cell(M::ObjectQuestionMcsns).toList()), (QList<int>{101, 102, 103, 104, 105}));
    EXPECT_EQ(cell(M::ObjectQuestionsText).toString(), QStringLiteral("1-5题"));
    EXPECT_EQ(cell(M::ObjectIsOption).toInt(), 0);

    // Opened again, it shows what was saved; "竖排" swaps rows and columns.
    openDialog(region);
    EXPECT_EQ(child<QComboBox>("cbxXuanxiangshu")->currentText(), QStringLiteral("4"));
    EXPECT_EQ(ints(picker()->selectedValues()), (QList<int>{101, 102, 103, 104, 105}));
    choose("cbxXuanxiangpailie", QStringLiteral("竖排"));
    click("btnSave");
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(cell(M::ObjectRows).toInt(), 4);
    EXPECT_EQ(cell(M::ObjectCols).toInt(), 5);
    EXPECT_EQ(cell(M::ObjectOrientation).toInt(), 2);

    // A vertical region loads its option count from its rows.
    openDialog(region);
    EXPECT_EQ(child<QComboBox>("cbxXuanxiangpailie")->currentText(), QStringLiteral("竖排"));
    EXPECT_EQ(child<QComboBox>("cbxXuanxiangshu")->currentText(), QStringLiteral("4"));
    auto *dlg = dialog.data();
    dlg->reject();
    EXPECT_EQ(dlg->result(), 0);
}

TEST_F(ObjectiveDialog, RefusalsInTheirOrderLeaveTheRowAlone)
{
    // A subjective area on page 2 holds question 3.
    addRegion(model, 1, {{M::ObjectId, 10002}, {M::ObjectType, M::Zhuguanti}, {M::ObjectQuestionMcsns, ints({103})}});
    openDialog(region);
    QSignalSpy writes(&model, &QAbstractItemModel::dataChanged);
    auto *count = child<QComboBox>("cbxXuanxiangshu");
    auto *redLine = child<QLabel>("labelXuanxianshuErrorTip");

    // Nothing picked.
    click("btnSave");
    EXPECT_EQ(toasts(window.get()), QStringList{QStringLiteral("请选择题号")});
    EXPECT_TRUE(shownHints().isEmpty());

    // A range opened and not closed: the hint and a toast.
    clickRow(picker(), 0);
    click("btnSave");
    EXPECT_TRUE(toasts(window.get()).contains(QStringLiteral("请先完成题号选择")));
    EXPECT_EQ(shownHints().size(), 1) << "the picking hint pops up under \"?\"";
    closeHints();
    clickRow(picker(), 4);

    // The option count differs from the structure's: red, no toast.
    choose("cbxXuanxiangshu", QStringLiteral("5"));
    const int toastsBefore = toasts(window.get()).size();
    click("btnSave");
    EXPECT_TRUE(dialog->isErrorState());
    EXPECT_TRUE(count->property("error_status").toBool());
    EXPECT_TRUE(redLine->isVisible());
    EXPECT_EQ(toasts(window.get()).size(), toastsBefore);
    choose("cbxXuanxiangshu", QStringLiteral("4"));
    EXPECT_FALSE(dialog->isErrorState()) << "another count clears the red state at once";
    EXPECT_FALSE(redLine->isVisible());

    // Question 3 is held on page 2.
    click("btnSave");
    EXPECT_TRUE(toasts(window.get()).contains(QStringLiteral("题目[3]已存在于第[2]页")));

    EXPECT_FALSE(dialog.isNull()) << "every refusal keeps the dialog open";
    EXPECT_EQ(done->count(), 0);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(cell(M::ObjectRows).toInt(), 2);

    // Corrected (6 to 7 instead), the same button saves and closes.
    picker()->selectValues({});
    clickRow(picker(), 5);
    clickRow(picker(), 6);
    click("btnSave");
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(ints(cell(M::ObjectQuestionMcsns).toList()), (QList<int>{106, 107}));
    EXPECT_EQ(cell(M::ObjectQuestionsText).toString(), QStringLiteral("6-7题"));
}

TEST_F(ObjectiveDialog, UsedNumbersAreDisabledAndTheEditedRegionIsNoDuplicate)
{
    // Another objective region on page 2 holds 8 and 9; the edited one 1 and 2.
    addRegion(model, 1, {{M::ObjectId, 10002}, {M::ObjectType, M::Keguanti}, {M::ObjectQuestionMcsns, ints({108, 109})}});
    model.setData(region.sibling(region.row(), M::ObjectQuestionMcsns), ints({101, 102}));
    openDialog(region);

    const QAbstractItemModel *numbers = picker()->model();
    ASSERT_EQ(numbers->rowCount(), 12);
    for (int r : {7, 8}) {
        const QModelIndex held = numbers->index(r, 0);
        EXPECT_FALSE(held.flags() & Qt::ItemIsEnabled) << "number " << r + 1;
        EXPECT_FALSE(picker()->visualRect(held).isEmpty()) << "disabled, not hidden";
    }
    EXPECT_TRUE(numbers->index(0, 0).flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(ints(picker()->selectedValues()), (QList<int>{101, 102}));

    // A span over 8 and 9 leaves them out.
    clickRow(picker(), 5);
    clickRow(picker(), 9);
    EXPECT_EQ(dialog->labelView()->text(), QStringLiteral("1-2、6-7、10题"));
    click("btnSave");
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(ints(cell(M::ObjectQuestionMcsns).toList()), (QList<int>{101, 102, 106, 107, 110}));
    EXPECT_EQ(cell(M::ObjectRows).toInt(), 5);
}

TEST_F(ObjectiveDialog, CancelAndCloseWriteNothing)
{
    for (const char *how : {"btnCancel", "btnClose"}) {
        openDialog(region);
        QSignalSpy writes(&model, &QAbstractItemModel::dataChanged);
        choose("cbxXuanxiangshu", QStringLiteral("4"));
        doubleClickRow(picker(), 2);
        auto *dlg = dialog.data();
        if (QByteArray(how) == "btnClose")
            QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
        else
            click(how);
        EXPECT_EQ(done->count(), 1) << how;
        EXPECT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); })) << how;
        EXPECT_EQ(writes.count(), 0) << how;
    }
}

TEST_F(ObjectiveDialog, OptionCountsOutsideTheListLeaveTheFirstEntry)
{
    for (int stored : {1, 11}) {
        model.setData(region.sibling(region.row(), M::ObjectCols), stored);
        openDialog(region);
        EXPECT_EQ(child<QComboBox>("cbxXuanxiangshu")->currentText(), QStringLiteral("2")) << stored;
        dialog->reject();
    }
    model.setData(region.sibling(region.row(), M::ObjectOrientation), 0);
    model.setData(region.sibling(region.row(), M::ObjectCols), 6);
    openDialog(region);
    EXPECT_EQ(child<QComboBox>("cbxXuanxiangpailie")->currentText(), QStringLiteral("横排"));
    EXPECT_EQ(child<QComboBox>("cbxXuanxiangshu")->currentText(), QStringLiteral("6"));
}

// A block framed on the page gets the grid found there; saved with another
// number of questions than that grid has lines, it is laid out anew, and the
// user is told: lines found against questions chosen. The grid is read in
// the layout chosen. A block saved before holds the user's own layout: no
// word.
TEST_F(ObjectiveDialog, AFramedBlockSaysHowManyLinesWereFoundAndHowManyQuestionsItGot)
{
    struct Case
    {
        const char *name;
        int storedOrientation, rows, cols;
        const char *layout;
        int first, last; // rows of the picker clicked
        QString note;    // empty: none
    } cases[] = {
        {"found 4 rows, 3 questions", 0, 4, 4, "横排", 0, 2,
         QStringLiteral("框选区域识别到4行选项，所选题号为3个，已按3道题重新划分该区域")},
        {"found 4 rows, 4 questions", 0, 4, 4, "横排", 0, 3, QString()},
        {"found 5 columns, picked down, 3 questions", 0, 4, 5, "竖排", 0, 2,
         QStringLiteral("框选区域识别到5列选项，所选题号为3个，已按3道题重新划分该区域")},
        {"found 5 columns, picked down, 5 questions", 0, 4, 5, "竖排", 0, 4, QString()},
        {"found 4 rows, 5 questions", 0, 4, 4, "横排", 0, 4,
         QStringLiteral("框选区域识别到4行选项，所选题号为5个，已按5道题重新划分该区域")},
        {"saved before with 2, 5 now", 1, 2, 4, "横排", 0, 4, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.setData(region.sibling(region.row(), M::ObjectOrientation), c.storedOrientation);
        model.setData(region.sibling(region.row(), M::ObjectRows), c.rows);
        model.setData(region.sibling(region.row(), M::ObjectCols), c.cols);
        model.setData(region.sibling(region.row(), M::ObjectQuestionMcsns), QVariantList());
        for (ToastTip *t : window->findChildren<ToastTip *>())
            delete t;
        openDialog(region);
        choose("cbxXuanxiangshu", QStringLiteral("4"));
        choose("cbxXuanxiangpailie", QString::fromUtf8(c.layout));
        clickRow(picker(), c.first);
        clickRow(picker(), c.last);
        click("btnSave");
        ASSERT_TRUE(tallmark::test::waitUntil([&] { return dialog.isNull(); }));
        EXPECT_EQ(cell(M::ObjectQuestionMcsns).toList().size(), c.last - c.first + 1);
        EXPECT_EQ(toasts(window.get()), c.note.isEmpty() ? QStringList() : QStringList{c.note});
    }
}

} // namespace
