// The frame adjustment dialog (live writes, cancel restores, edges kept in
// order and on the page) and the exam-number and barcode dialogs.
#include "DialogTestSupport.h"

#include "KuangxuanAttrEditDlg.h"
#include "StudentIdTypeButtons.h"
#include "TiantukaohaoAttrEditDlg.h"
#include "TiaomaAttrEditDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

#include "WaitUntil.h"

using namespace dialogtest;
using namespace schematest;

namespace {

// Fixture shared by the tests below: a model with one page, a window for the dialogs and a spy on
// the open dialog's dialogDone. A test adds a region with addFramed, opens a dialog on it with
// openRegionDialog, acts on the widgets and then reads the region's row back through cell, frameOf
// or rowOf.
class RegionDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The page size sets the limits the edge test expects: the last column on the page is 1652
        // and the last row 2337.
        addPage(model, QStringLiteral("p1"), 1653, 2338);
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
    }

    // Adds a region to the first page and returns the index of its id cell, from which the other
    // cells are reached as siblings. The entries in `more` are set afterwards, so they win over
    // the defaults given here.
    QModelIndex addFramed(int type, int x, int y, int w, int h, Cells more = {})
    {
        // The id counts up from 10001 with the regions already on the page, so tests that add a
        // region per case get distinct ids.
        QStandardItem *id = addRegion(model, 0, {{M::ObjectId, 10001 + elements(model, 0)->rowCount()},
                                                 {M::ObjectType, type}, {M::ObjectX, x}, {M::ObjectY, y},
                                                 {M::ObjectWidth, w}, {M::ObjectHeight, h},
                                                 {M::ObjectOptionWidth, 24}, {M::ObjectOptionHeight, 16}});
        for (const auto &[column, value] : more)
            model.setData(id->index().sibling(id->row(), column), value);
        return id->index();
    }

    // Opens a dialog of the given class on a region and returns it shown. The dialog deletes
    // itself after closing, so a caller that looks at it later should hold it in a QPointer.
    template <class Dlg>
    Dlg *openRegionDialog(const QModelIndex &region)
    {
        auto *dlg = new Dlg(window.get());
        // Qt carries out this deletion as a deferred one. That is why the tests can still read
        // result() right after a click, and why they wait for the QPointer to become null.
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        // A fresh spy for each dialog, so done->count() starts at 0 again whenever a dialog is
        // opened.
        done = std::make_unique<QSignalSpy>(dlg, &MoveableDlg::dialogDone);
        dlg->setObject(&model, region);
        dlg->show();
        QCoreApplication::processEvents();
        return dlg;
    }

    static QVariant cell(const QModelIndex &region, int column)
    {
        return region.sibling(region.row(), column).data(Qt::EditRole);
    }
    static QRect frameOf(const QModelIndex &region)
    {
        // Built from position and size, so the right edge is x + width - 1: x 100 with width 200
        // ends at 299.
        return QRect(cell(region, M::ObjectX).toInt(), cell(region, M::ObjectY).toInt(),
                     cell(region, M::ObjectWidth).toInt(), cell(region, M::ObjectHeight).toInt());
    }
    // Collects the row's cells in column order, so a column constant also serves as the index into
    // the list.
    static QVariantList rowOf(const QModelIndex &region)
    {
        QVariantList out;
        for (int c = 0; c < M::ObjectCellCount; ++c)
            out << cell(region, c);
        return out;
    }

    // Declared before the window so that it is destroyed after it: a dialog still open goes with
    // its parent window while the model it was given still exists.
    SchemaModel model;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QSignalSpy> done;
};

// Steps a spin box as a user does with the arrow keys.
void step(QSpinBox *box, int steps)
{
    // One key press per step, so each step passes through the dialog as a change of its own. Zero
    // steps press nothing.
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(box, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
}

TEST_F(RegionDialog, FrameShowsItsEdgesAndWritesEveryChangeAtOnce)
{
    const QModelIndex region = addFramed(M::Keguanti, 100, 50, 200, 80);
    // Created after the region is added, so that only writes made from the opening of the dialog
    // onwards are counted.
    QSignalSpy writes(&model, &QAbstractItemModel::dataChanged);
    QPointer<KuangxuanAttrEditDlg> dlg = openRegionDialog<KuangxuanAttrEditDlg>(region);
    EXPECT_EQ(writes.count(), 0) << "loading writes nothing, though the boxes changed";
    EXPECT_EQ(dlg->frameWidget()->size(), QSize(360, 310));
    EXPECT_EQ(dlg->titleLabel()->text(), QStringLiteral("框选微调"));
    // The boxes hold inclusive edges, not sizes: the bottom is 50 + 80 - 1 = 129 and the right is
    // 100 + 200 - 1 = 299.
    EXPECT_EQ(dlg->spinBoxShang()->value(), 50);
    EXPECT_EQ(dlg->spinBoxXia()->value(), 129);
    EXPECT_EQ(dlg->spinBoxZuo()->value(), 100);
    EXPECT_EQ(dlg->spinBoxYou()->value(), 299);

    // Right goes from 299 to 300, and the width becomes 300 - 100 + 1 = 201.
    step(dlg->spinBoxYou(), 1);
    EXPECT_EQ(frameOf(region), QRect(100, 50, 201, 80)) << "the region widens while the dialog is open";
    // Moving the left edge leaves the right one at 300, so x becomes 101 and the width falls back
    // to 200.
    step(dlg->spinBoxZuo(), 1);
    EXPECT_EQ(frameOf(region), QRect(101, 50, 200, 80));
    // Bottom goes from 129 to 126, giving a height of 126 - 50 + 1 = 77.
    step(dlg->spinBoxXia(), -3);
    EXPECT_EQ(frameOf(region), QRect(101, 50, 200, 77));
    step(dlg->spinBoxKuan(), 2);
    step(dlg->spinBoxGao(), -1);
    EXPECT_EQ(cell(region, M::ObjectOptionWidth).toInt(), 26);
    EXPECT_EQ(cell(region, M::ObjectOptionHeight).toInt(), 15);
    EXPECT_EQ(frameOf(region), QRect(101, 50, 200, 77)) << "the inner frame leaves the outer alone";

    QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), 1);
    EXPECT_EQ(done->count(), 1);
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return dlg.isNull(); }));
    // Checked again once the dialog is gone: closing after a save must not roll the live writes
    // back.
    EXPECT_EQ(frameOf(region), QRect(101, 50, 200, 77));
}

TEST_F(RegionDialog, CancelAndCloseRestoreTheFrameTheDialogOpenedWith)
{
    const QModelIndex region = addFramed(M::Tiantu, 100, 50, 200, 80);
    // Both ways out run on the same region, so the second pass also depends on the first having
    // restored it.
    for (bool closeButton : {false, true}) {
        QPointer<KuangxuanAttrEditDlg> dlg = openRegionDialog<KuangxuanAttrEditDlg>(region);
        step(dlg->spinBoxYou(), 5);
        step(dlg->spinBoxShang(), -7);
        step(dlg->spinBoxKuan(), 3);
        // Right 299 + 5 = 304 gives width 205. Top 50 - 7 = 43 with the bottom still at 129 gives
        // height 87.
        ASSERT_EQ(frameOf(region), QRect(100, 43, 205, 87)) << "the live preview";
        if (closeButton)
            QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
        else
            QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
        EXPECT_EQ(dlg->result(), 0);
        EXPECT_EQ(done->count(), 1);
        EXPECT_EQ(frameOf(region), QRect(100, 50, 200, 80)) << (closeButton ? "close" : "cancel");
        // The option width was stepped from 24 to 27, so the restore has to cover the inner frame
        // as well as the outer one.
        EXPECT_EQ(cell(region, M::ObjectOptionWidth).toInt(), 24);
        EXPECT_TRUE(tallmark::test::waitUntil([&] { return dlg.isNull(); }));
    }
    // Cancelled without a change, the dialog writes nothing at all.
    QSignalSpy writes(&model, &QAbstractItemModel::dataChanged);
    KuangxuanAttrEditDlg *dlg = openRegionDialog<KuangxuanAttrEditDlg>(region);
    dlg->reject();
    EXPECT_EQ(writes.count(), 0);
}

TEST_F(RegionDialog, EdgesStayInOrderAndOnThePage)
{
    // One edge to set, or a bad stored frame to open, with the frame the region must hold
    // afterwards.
    struct Case
    {
        const char *what;
        QRect stored;
        int box; // 0 top, 1 bottom, 2 left, 3 right; -1 none
        int value;
        QRect written;
    };
    // An edge pushed past its opposite stops on it, leaving a size of 1; one pushed off the page
    // stops at the last pixel, as in 1652 - 100 + 1 = 1553. Bad stored frames are cut by their
    // edges: x -20 with width 200 ends at 179, so moving the left edge to 0 leaves a width of 180,
    // not 200.
    const Case cases[] = {
        {"right dragged left of left", {100, 50, 200, 80}, 3, 0, {100, 50, 1, 80}},
        {"bottom dragged above top", {100, 50, 200, 80}, 1, 0, {100, 50, 200, 1}},
        {"left dragged past right", {100, 50, 200, 80}, 2, 9999, {299, 50, 1, 80}},
        {"top dragged past bottom", {100, 50, 200, 80}, 0, 9999, {100, 129, 200, 1}},
        {"right beyond the page", {100, 50, 200, 80}, 3, 9999, {100, 50, 1553, 80}},
        {"bottom beyond the page", {100, 50, 200, 80}, 1, 9999, {100, 50, 200, 2288}},
        {"stored with a negative height", {100, 50, 200, -10}, -1, 0, {100, 50, 200, 1}},
        {"stored with zero width", {100, 50, 0, 80}, -1, 0, {100, 50, 1, 80}},
        {"stored beyond the page", {1600, 2300, 200, 100}, -1, 0, {1600, 2300, 53, 38}},
        {"stored left of the page", {-20, 50, 200, 80}, -1, 0, {0, 50, 180, 80}},
    };
    for (const Case &c : cases) {
        const QModelIndex region =
            addFramed(M::Xuanzuoti, c.stored.x(), c.stored.y(), c.stored.width(), c.stored.height());
        QPointer<KuangxuanAttrEditDlg> dlg = openRegionDialog<KuangxuanAttrEditDlg>(region);
        // The order must match the numbering of Case::box.
        QSpinBox *boxes[] = {dlg->spinBoxShang(), dlg->spinBoxXia(), dlg->spinBoxZuo(), dlg->spinBoxYou()};
        if (c.box >= 0)
            boxes[c.box]->setValue(c.value);
        else
            step(dlg->spinBoxKuan(), 1); // any live save writes the frame as shown
        // Read before the save button is clicked, so this is the live write; the check after the
        // click shows that saving does not change it again.
        EXPECT_EQ(frameOf(region), c.written) << c.what;
        EXPECT_GE(dlg->spinBoxYou()->value(), dlg->spinBoxZuo()->value()) << c.what;
        EXPECT_GE(dlg->spinBoxXia()->value(), dlg->spinBoxShang()->value()) << c.what;
        dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
        EXPECT_EQ(frameOf(region), c.written) << c.what;
    }
}

TEST_F(RegionDialog, ExamNumberDialogLoadsAndSavesDigitsAndKind)
{
    // Rows 3 and orientation 1 differ from what a save writes, so the checks below can tell that
    // it set them.
    const QModelIndex region = addFramed(M::Tiantu, 10, 10, 300, 260,
                                         {{M::ObjectCols, 8}, {M::ObjectStudentIdType, 1}, {M::ObjectRows, 3},
                                          {M::ObjectOrientation, 1}});
    QPointer<TiantukaohaoAttrEditDlg> dlg = openRegionDialog<TiantukaohaoAttrEditDlg>(region);
    EXPECT_EQ(dlg->frameWidget()->size(), QSize(360, 250));
    EXPECT_EQ(dlg->titleLabel()->text(), QStringLiteral("填涂区信息"));
    EXPECT_EQ(dlg->digitsEdit()->text(), QStringLiteral("8"));
    EXPECT_EQ(dlg->digitsEdit()->placeholderText(), QStringLiteral("请输入1-20整数"));
    EXPECT_TRUE(dlg->kindButtons()->kaohao()->isChecked());
    QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), 1);
    // Nothing was edited, yet the save sets orientation 2 and 10 rows, while the digit count in
    // the columns cell and the kind keep their values.
    EXPECT_EQ(cell(region, M::ObjectOrientation).toInt(), 2);
    EXPECT_EQ(cell(region, M::ObjectRows).toInt(), 10);
    EXPECT_EQ(cell(region, M::ObjectCols).toInt(), 8);
    EXPECT_EQ(cell(region, M::ObjectStudentIdType).toInt(), 1);

    // An unknown kind opens as "学号" and saves 2; the user may pick another.
    model.setData(region.sibling(region.row(), M::ObjectStudentIdType), 7);
    dlg = openRegionDialog<TiantukaohaoAttrEditDlg>(region);
    EXPECT_TRUE(dlg->kindButtons()->xuehao()->isChecked());
    dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    EXPECT_EQ(cell(region, M::ObjectStudentIdType).toInt(), 2);
    dlg = openRegionDialog<TiantukaohaoAttrEditDlg>(region);
    // The three buttons store different kinds: norvel 0, kaohao 1 and xuehao 2.
    QTest::mouseClick(dlg->kindButtons()->norvel(), Qt::LeftButton);
    dlg->findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    EXPECT_EQ(cell(region, M::ObjectStudentIdType).toInt(), 0);
}

TEST_F(RegionDialog, ExamNumberDigitsOutsideOneToTwentyAreRefused)
{
    struct Case
    {
        const char *typed; // keys typed into the cleared field
        QString shown;     // what the validator lets stand
        bool saves;
    };
    // Two checks are at work: the field limits what can be typed, and the save tests the number.
    // "21" and "00" stand in the field but are refused on saving; "123" is cut to "12" while
    // typing, so 12 is saved.
    const Case cases[] = {
        {"", QString(), false},
        {"0", QStringLiteral("0"), false},
        {"00", QStringLiteral("00"), false},
        {"21", QStringLiteral("21"), false}, // the field lets two digits stand
        {"123", QStringLiteral("12"), true},  // a third digit it refuses
        {"20", QStringLiteral("20"), true},
        {"1", QStringLiteral("1"), true},
    };
    for (const Case &c : cases) {
        // Starts at 6 digits, a count none of the saving cases use, so a save that wrote nothing
        // would show.
        const QModelIndex region = addFramed(M::Tiantu, 10, 10, 300, 260, {{M::ObjectCols, 6}});
        QSignalSpy writes(&model, &QAbstractItemModel::dataChanged);
        QPointer<TiantukaohaoAttrEditDlg> dlg = openRegionDialog<TiantukaohaoAttrEditDlg>(region);
        QLineEdit *digits = dlg->digitsEdit();
        // The field opens with the stored 6, which has to be removed before the case's keys are
        // typed.
        digits->selectAll();
        QTest::keyClick(digits, Qt::Key_Backspace);
        QTest::keyClicks(digits, QString::fromLatin1(c.typed));
        EXPECT_EQ(digits->text(), c.shown) << c.typed;
        QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
        if (c.saves) {
            EXPECT_EQ(cell(region, M::ObjectCols).toInt(), c.shown.toInt()) << c.typed;
            EXPECT_TRUE(tallmark::test::waitUntil([&] { return dlg.isNull(); })) << c.typed;
        } else {
            // Looks for the text among the toasts rather than comparing the whole list, because
            // the window is shared by the cases and an earlier toast may still be visible.
            EXPECT_TRUE(toasts(window.get()).contains(QStringLiteral("请输入学生信息位数"))) << c.typed;
            EXPECT_FALSE(dlg.isNull()) << c.typed;
            EXPECT_EQ(writes.count(), 0) << c.typed;
            EXPECT_EQ(done->count(), 0) << c.typed;
            // A refused dialog stays open, so it is closed here before the next case opens its
            // own.
            dlg->reject();
        }
    }
}

TEST_F(RegionDialog, BarcodeDialogWritesOnlyTheKind)
{
    // The other cells get values of their own, so that a dialog that reset one of them would be
    // noticed.
    const QModelIndex region = addFramed(M::Tiaoma, 40, 60, 400, 120,
                                         {{M::ObjectStudentIdType, 0}, {M::ObjectRows, 3}, {M::ObjectCols, 9},
                                          {M::ObjectOrientation, 1}, {M::ObjectQuestionsText, QStringLiteral("x")}});
    QPointer<TiaomaAttrEditDlg> dlg = openRegionDialog<TiaomaAttrEditDlg>(region);
    EXPECT_EQ(dlg->frameWidget()->size(), QSize(360, 193));
    EXPECT_EQ(dlg->titleLabel()->text(), QStringLiteral("条形码信息"));
    EXPECT_TRUE(dlg->kindButtons()->norvel()->isChecked());
    QVariantList before = rowOf(region);
    QTest::mouseClick(dlg->kindButtons()->kaohao(), Qt::LeftButton);
    QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), 1);
    // Only the expected change is made to the copy of the old row; comparing whole rows then shows
    // that the other cells were left as they were.
    before[M::ObjectStudentIdType] = 1;
    EXPECT_EQ(rowOf(region), before);
}

} // namespace
