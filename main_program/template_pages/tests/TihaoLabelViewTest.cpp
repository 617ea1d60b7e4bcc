// The question-number chips following the picker's selection, chip removal
// and the text the dialogs store with a region.
#include "DialogTestSupport.h"

#include "TihaoLabel.h"
#include "TihaoLabelView.h"
#include "TihaoPopupTip.h"
#include "TihaoSelectView.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "WaitUntil.h"

using namespace dialogtest;

namespace {

// Fixture with the chips view and the picker in one host window, over one model and one selection
// model. A pick made in the picker therefore reaches the chips with no call in between, and a
// chip's delete button acts back on the picker the same way.
class Chips : public ::testing::Test
{
protected:
    void showChips(QStandardItemModel *numbers)
    {
        host = std::make_unique<QWidget>();
        host->resize(420, 320);
        auto *column = new QVBoxLayout(host.get());
        chips = new TihaoLabelView(host.get());
        chips->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        picker = new TihaoSelectView(host.get());
        column->addWidget(chips);
        column->addWidget(picker, 1);
        // The host takes over the model, so model and views live equally long and a test deletes
        // none of them.
        numbers->setParent(host.get());
        picker->setModel(numbers);
        picker->setModelColumn(0);
        chips->setModel(numbers);
        // Has to come after the picker's setModel(), because a Qt item view gets a new selection
        // model with each model it is given.
        chips->setSelectionModel(picker->selectionModel());
        host->show();
        QCoreApplication::processEvents();
    }

    // Reads the view's own list of chips, which the tests expect to be right as soon as the
    // selection changes, without waiting.
    QStringList chipTexts() const
    {
        QStringList texts;
        for (TihaoLabel *chip : chips->chips())
            texts << chip->text();
        return texts;
    }

    // The chips a user sees on the view, however they were made.
    int shownChips() const
    {
        int n = 0;
        // Asks the widget tree rather than chips(), so a label that has left that list still
        // counts while it is visible. The tests poll this number with waitUntil.
        for (TihaoLabel *chip : chips->findChildren<TihaoLabel *>())
            n += chip->isVisible() ? 1 : 0;
        return n;
    }

    std::unique_ptr<QWidget> host;
    // Both views are children of the host; the raw pointers are good only while it lives.
    TihaoLabelView *chips = nullptr;
    TihaoSelectView *picker = nullptr;
};

TEST_F(Chips, RunsBecomeChipsAndTheRegionText)
{
    showChips(numberList(12));
    EXPECT_TRUE(chipTexts().isEmpty());
    EXPECT_EQ(chips->text(), QString()) << "no chips, no \"题\"";

    // Picked as a user does: 1 to 5 as a range, 7 by a double click, 10 to 9.
    clickRow(picker, 0);
    // Rows count from 0 and numbers from 1: the click on row 0 opens a range at 1, this one closes
    // it at 5.
    clickRow(picker, 4);
    doubleClickRow(picker, 6);
    clickRow(picker, 9);
    // Closes the range below its start; the chip must still read "9-10".
    clickRow(picker, 8);
    EXPECT_EQ(chipTexts(), (QStringList{QStringLiteral("1-5"), QStringLiteral("7"), QStringLiteral("9-10")}));
    EXPECT_EQ(chips->text(), QStringLiteral("1-5、7、9-10题"));
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return shownChips() == 3; }));
}

// The text for numbers picked from a list, worked out without a view (as
// the attribute panels store it), is the text of the chips of the same pick.
TEST_F(Chips, TheTextOfAPickWithoutAViewIsTheChipsText)
{
    showChips(numberList(12));
    // Covers an empty pick, a single number, several runs, values out of order and a run that ends
    // at the last row.
    const QList<QVariantList> picks = {{}, {7}, {1, 2, 3, 4, 5, 7, 9, 10}, {12, 1, 2}, {11, 12}};
    for (const QVariantList &pick : picks) {
        picker->selectValues(pick);
        EXPECT_EQ(TihaoLabelView::text(picker->model(), 0, pick), chips->text()) << chips->text().toStdString();
    }
    // A fixed text as well, since the loop would also pass if both sides were wrong in the same
    // way.
    EXPECT_EQ(TihaoLabelView::text(picker->model(), 0, {12, 1, 2}), QStringLiteral("1-2、12题"));
}

TEST_F(Chips, DeletingAChipDeselectsItsRunInThePicker)
{
    showChips(numberList(12));
    picker->selectValues({1, 2, 3, 4, 5, 7, 9, 10});
    ASSERT_EQ(chips->chips().size(), 3);
    // Belongs to the chip for 1-5. The click removes that chip, so the button is not touched
    // afterwards.
    QToolButton *remove = chips->chips().first()->deleteButton();
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return remove->isVisible(); }));
    QTest::mouseClick(remove, Qt::LeftButton);

    EXPECT_EQ(ints(picker->selectedValues()), (QList<int>{7, 9, 10}));
    EXPECT_EQ(chipTexts(), (QStringList{QStringLiteral("7"), QStringLiteral("9-10")}));
    // Rows 0 to 4 are the numbers 1 to 5: none may still be drawn as part of a run.
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(picker->itemPosition(picker->model()->index(r, 0)), TihaoSelectView::ItemPosition::None);
    EXPECT_EQ(chips->text(), QStringLiteral("7、9-10题"));
}

TEST_F(Chips, ADisabledRowInsideASpanMakesTwoChips)
{
    // The second argument lists disabled numbers, not rows. The clicks on rows 1 and 5 span 2 to
    // 6, and leaving out 4 splits that into 2-3 and 5-6.
    showChips(numberList(10, {4}));
    clickRow(picker, 1);
    clickRow(picker, 5);
    EXPECT_EQ(chipTexts(), (QStringList{QStringLiteral("2-3"), QStringLiteral("5-6")}));
    EXPECT_EQ(chips->text(), QStringLiteral("2-3、5-6题"));
}

TEST_F(Chips, ChipsComeAndGoWithTheRuns)
{
    showChips(numberList(12));
    picker->selectValues({1, 3, 5});
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return shownChips() == 3; }));
    // Three single chips become one run, although 3 is in both picks: chips stand for runs, not
    // for numbers.
    picker->selectValues({2, 3, 4});
    EXPECT_EQ(chipTexts(), QStringList{QStringLiteral("2-4")});
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return shownChips() == 1; }));
    picker->selectValues({});
    EXPECT_TRUE(chipTexts().isEmpty());
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return shownChips() == 0; }));
}

TEST_F(Chips, AFreshModelShowsNoChipsUntilThePickerSelectionIsHandedOver)
{
    showChips(numberList(12));
    picker->selectValues({1, 2});
    ASSERT_EQ(chipTexts(), QStringList{QStringLiteral("1-2")});

    auto *other = numberList(6, {}, {}, host.get());
    chips->setModel(other);
    // The old pick of 1-2 must not carry over to rows of the new model.
    EXPECT_TRUE(chipTexts().isEmpty());
    picker->setModel(other);
    picker->selectValues({4});
    EXPECT_TRUE(chipTexts().isEmpty()) << "the chips follow their own selection until given the picker's";
    // The 4 was picked before this call, so taking over a selection model has to build chips from
    // what it already holds, not just from later changes.
    chips->setSelectionModel(picker->selectionModel());
    EXPECT_EQ(chipTexts(), QStringList{QStringLiteral("4")});
}

TEST_F(Chips, TheChipsViewGrowsWithItsChips)
{
    showChips(numberList(60));
    // Measured while there are no chips, as the height to compare with.
    const int oneLine = chips->heightForWidth(380);
    QVariantList everyOther;
    // Odd numbers from 1 to 59 have no neighbours among them, so each of the thirty makes a chip
    // of its own.
    for (int n = 1; n <= 60; n += 2)
        everyOther << n;
    picker->selectValues(everyOther);
    EXPECT_GT(chips->heightForWidth(380), oneLine + 24) << "thirty chips wrap into several lines";
}

TEST(TihaoHint, PopsUpWhiteBelowThePoint)
{
    TihaoPopupTip *tip = TihaoPopupTip::popup(300, 200, 0);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->fillColor(), QColor(255, 255, 255));
    EXPECT_EQ(tip->borderColor(), QColor(217, 220, 225));
    EXPECT_EQ(tip->geometry().top(), 200);
    // A width in whole pixels may have no exact middle, hence the tolerance of 1.
    EXPECT_NEAR(tip->geometry().center().x(), 300, 1);
    EXPECT_TRUE(tip->messageLabel()->text().contains(QStringLiteral("双击 ")));
    // Becomes null when the tip is destroyed; the raw pointer must not be used after close().
    QPointer<TihaoPopupTip> alive(tip);
    tip->close();
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return alive.isNull(); })) << "a closed hint deletes itself";
}

} // namespace
