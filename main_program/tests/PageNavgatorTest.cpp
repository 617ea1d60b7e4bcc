/*
 * Drives the pager the way a user does, with mouse clicks and typed page numbers, and checks its
 * bar, total label, button states and load requests. The fixture appends each loadPage signal to
 * one list, so a test can compare the widget's own state with what it asked its owner to load.
 * Setting the total or the page must add nothing to that list, while clicks on page buttons, typed
 * numbers and reload() do. The list is not cleared within a test, so expected sizes and indexes
 * count from the test's first step.
 */
#include "PageNavgator.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Load
{
    int page;
    int pageSize;
    QMap<QString, QString> params;
};

class PageNavgatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A child's isVisible() is true only while its window is shown, and the check on
        // btnLeftGap depends on that.
        nav.show();
        QObject::connect(&nav, &PageNavgator::loadPage, [this](int page, int size, QMap<QString, QString> params) {
            loads.append({page, size, params});
        });
    }

    QPushButton *button(const char *name) { return nav.findChild<QPushButton *>(QLatin1String(name)); }
    QString totalText() { return nav.findChild<QLabel *>(QStringLiteral("labelTotal"))->text(); }
    QLineEdit *pageBox() { return nav.findChild<QLineEdit *>(QStringLiteral("editPage")); }

    // The visible buttons between previous and next as the user reads them:
    // numbers, "..." for a gap and the current page in brackets.
    QString bar()
    {
        QStringList parts;
        QLayout *row = nav.layout();
        // Layout order is the order on screen. Items that are not push buttons give a null cast
        // and are skipped. isHidden() looks at the button's own state, not at whether the window
        // is showing.
        for (int i = 0; i < row->count(); ++i) {
            auto *b = qobject_cast<QPushButton *>(row->itemAt(i)->widget());
            if (!b || b->isHidden() || b == button("btnPrev") || b == button("btnNext"))
                continue;
            parts.append(b->isChecked() ? QStringLiteral("[%1]").arg(b->text()) : b->text());
        }
        return parts.join(QLatin1Char(' '));
    }

    void typePage(const QString &text)
    {
        // Without the selection the typed digits would be added to the page number already in the
        // box.
        pageBox()->selectAll();
        QTest::keyClicks(pageBox(), text);
        QTest::keyClick(pageBox(), Qt::Key_Return);
    }

    PageNavgator nav;
    QList<Load> loads;
};

} // namespace

TEST_F(PageNavgatorTest, VisibilityTable)
{
    struct Row
    {
        int total;
        int page;
        const char *bar;
        const char *label;
        bool prev;
        bool next;
    };
    // A page holds 20 records, so 21 give 2 pages, and 0 still gives 1. The bar shows the first
    // page, the last page and up to five on each side of the current one. Page 8 of 20 shows 3 to
    // 13 with a gap at both ends; page 7 of 13 reaches 2 to 12, which leaves no gap.
    const Row rows[] = {
        {0, 1, "[1]", "共1页", false, false},
        {20, 1, "[1]", "共1页", false, false},
        {21, 2, "1 [2]", "共2页", true, false},
        {240, 7, "1 2 3 4 5 6 [7] 8 9 10 11 12", "共12页", true, true},
        {400, 8, "1 ... 3 4 5 6 7 [8] 9 10 11 12 13 ... 20", "共20页", true, true},
        {400, 1, "[1] 2 3 4 5 6 ... 20", "共20页", false, true},
        {400, 20, "1 ... 15 16 17 18 19 [20]", "共20页", true, false},
        {260, 7, "1 2 3 4 5 6 [7] 8 9 10 11 12 13", "共13页", true, true},
    };
    for (const Row &r : rows) {
        // The total goes first because setting it can move the current page, as the jump test
        // shows.
        nav.setTotalCount(r.total);
        nav.setCurrentPage(r.page);
        EXPECT_EQ(bar(), QString::fromUtf8(r.bar)) << r.total << " records, page " << r.page;
        EXPECT_EQ(totalText(), QString::fromUtf8(r.label));
        EXPECT_EQ(pageBox()->text(), QString::number(r.page));
        EXPECT_EQ(button("btnPrev")->isEnabled(), r.prev) << r.total << " records, page " << r.page;
        EXPECT_EQ(button("btnNext")->isEnabled(), r.next) << r.total << " records, page " << r.page;
        EXPECT_FALSE(button("btnCurrent")->isEnabled());
    }
    EXPECT_TRUE(loads.isEmpty()) << "setting the state asks for nothing";
}

TEST_F(PageNavgatorTest, ButtonsAskTheOwnerForTheirPage)
{
    nav.params.insert(QStringLiteral("examName"), QStringLiteral("期中"));
    nav.setTotalCount(400);
    nav.setCurrentPage(8);
    // Three to the right of page 8 is page 11.
    QTest::mouseClick(button("btnRight3"), Qt::LeftButton);
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0].page, 11);
    EXPECT_EQ(loads[0].pageSize, 20);
    EXPECT_EQ(loads[0].params.value(QStringLiteral("examName")), QStringLiteral("期中"));
    EXPECT_EQ(nav.currentPage(), 11);
    QTest::mouseClick(button("btnPrev"), Qt::LeftButton);
    QTest::mouseClick(button("btnLast"), Qt::LeftButton);
    QTest::mouseClick(button("btnFirst"), Qt::LeftButton);
    QTest::mouseClick(button("btnNext"), Qt::LeftButton);
    QList<int> pages;
    for (const Load &l : loads)
        pages.append(l.page);
    // From 11, previous gives 10, last gives 20 (400 / 20), first gives 1 and next gives 2.
    EXPECT_EQ(pages, (QList<int>{11, 10, 20, 1, 2}));
    // Page 8 has gaps on both sides, and setting it adds no load, so five stays the expected
    // count.
    nav.setCurrentPage(8);
    ASSERT_TRUE(button("btnLeftGap")->isVisible());
    QTest::mouseClick(button("btnLeftGap"), Qt::LeftButton);
    QTest::mouseClick(button("btnRightGap"), Qt::LeftButton);
    EXPECT_EQ(loads.size(), 5) << "a gap is only a mark";
}

TEST_F(PageNavgatorTest, TypedPages)
{
    nav.setTotalCount(60);
    typePage(QStringLiteral("2"));
    EXPECT_EQ(nav.currentPage(), 2);
    typePage(QStringLiteral("0"));
    EXPECT_EQ(nav.currentPage(), 1);
    typePage(QStringLiteral("3"));
    typePage(QStringLiteral("-1"));
    EXPECT_EQ(nav.currentPage(), 1);
    // The four loads are 2, 1 (typed 0), 3 and 1 (typed -1); indexes 1 and 3 are the raised ones.
    ASSERT_EQ(loads.size(), 4);
    EXPECT_EQ(loads[1].page, 1);
    EXPECT_EQ(loads[3].page, 1);

    typePage(QStringLiteral("abc"));
    EXPECT_EQ(loads.size(), 4) << "text goes nowhere";

    // The page already shown is loaded again.
    typePage(QStringLiteral("1"));
    ASSERT_EQ(loads.size(), 5);
    EXPECT_EQ(loads[4].page, 1);
}

TEST_F(PageNavgatorTest, JumpBeyondTheEndThenTheRealTotal)
{
    nav.setTotalCount(60);
    ASSERT_EQ(nav.pageCount(), 3);
    // A number past the last known page is accepted: the page count grows to 30 and the total
    // drops to 0.
    typePage(QStringLiteral("30"));
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0].page, 30);
    EXPECT_EQ(nav.currentPage(), 30);
    EXPECT_EQ(nav.pageCount(), 30);
    EXPECT_EQ(nav.totalCount(), 0) << "the total is no longer known";
    EXPECT_EQ(totalText(), QStringLiteral("共30页"));
    EXPECT_EQ(bar(), QStringLiteral("1 ... 25 26 27 28 29 [30]"));
    EXPECT_FALSE(button("btnNext")->isEnabled());

    // With 60 records page 30 does not exist, so the pager returns to page 1 without asking for
    // it.
    nav.setTotalCount(60);
    EXPECT_EQ(nav.pageCount(), 3);
    EXPECT_EQ(nav.currentPage(), 1);
    EXPECT_EQ(bar(), QStringLiteral("[1] 2 3"));
    EXPECT_EQ(loads.size(), 1) << "the owner's total triggers no further load";
}

TEST_F(PageNavgatorTest, CountsAndPagesAreClamped)
{
    EXPECT_EQ(nav.pageSize(), 20);
    nav.setTotalCount(-5);
    EXPECT_EQ(nav.totalCount(), 0);
    EXPECT_EQ(nav.pageCount(), 1);
    // 41 records fill two pages of 20 and start a third.
    nav.setTotalCount(41);
    EXPECT_EQ(nav.pageCount(), 3);
    nav.setCurrentPage(-4);
    EXPECT_EQ(nav.currentPage(), 1);
    nav.reload();
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0].page, 1);
}
