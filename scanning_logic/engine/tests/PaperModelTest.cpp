/*
 * Checks how ExamPaperModel condenses a table of surfaces into paper rows, keyed by paper and
 * batch, and keeps them current as the table changes. surfaceModel builds the source table, the
 * model under test filters and groups it, and papers reads the result back as plain numbers to
 * compare. The tests cover the filtering rules, live edits to the source, and a switch to another
 * source.
 */
#include "WaitUntil.h"
#include "engine/ExamPaperModel.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

// Input for one source row. status is a bit mask, so values can be combined, as in 0x1 | 0x200.
struct Surface
{
    int id;
    int paper;
    int batch;
    int status;
};

// A 16-column surface model as the exam engine fills it.
QSharedPointer<QStandardItemModel> surfaceModel(const QList<Surface> &rows)
{
    auto model = QSharedPointer<QStandardItemModel>::create(0, 16);
    for (const Surface &s : rows) {
        QList<QStandardItem *> items;
        for (int c = 0; c < 16; ++c)
            items << new QStandardItem;
        // QStandardItem treats EditRole and DisplayRole as one value, so papers can read these
        // numbers back through the default role.
        items[0]->setData(s.id, Qt::EditRole);
        items[1]->setData(s.paper, Qt::EditRole);
        items[2]->setData(s.batch, Qt::EditRole);
        // Tells which surface a paper row was taken from: surface 2 gives 20.
        items[3]->setData(s.id * 10, Qt::EditRole); // batch_sheet_no
        items[5]->setData(QStringLiteral("ST%1").arg(s.paper), Qt::EditRole);
        items[13]->setData(s.status, Qt::EditRole);
        model->appendRow(items);
    }
    return model;
}

// (paper, batch, sheet) of every paper row.
QList<QVector<int>> papers(const QAbstractItemModel &model)
{
    // Rows are kept in model order, so a comparison also checks the sorting.
    QList<QVector<int>> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << QVector<int>{model.index(r, 0).data().toInt(), model.index(r, 1).data().toInt(),
                            model.index(r, 2).data().toInt()};
    return out;
}

// In the first case 0x100, 0x2 and 0x400000 each rule a surface out, which leaves surface 4 and so
// {1004, 1, 40}. A status of 0x4 still counts: with surface 1 deleted, paper 1001 shows sheet 20,
// not 30.
TEST(PaperModelTest, OnlyValidSurfacesMakePapers)
{
    struct Case
    {
        const char *name;
        QList<Surface> rows;
        QList<QVector<int>> expected;
    } cases[] = {
        {"deleted, blank and hidden surfaces count for nothing",
         {{1, 1001, 1, 0x100}, {2, 1002, 1, 0x2}, {3, 1003, 1, 0x400000}, {4, 1004, 1, 0x1}},
         {{1004, 1, 40}}},
        {"a paper whose surfaces are all invalid does not appear", {{1, 1001, 1, 0x102}, {2, 1001, 1, 0x100}}, {}},
        {"equal paper ids in two batches are two papers",
         {{1, 1001, 1, 0x1}, {2, 1001, 2, 0x1}},
         {{1001, 1, 10}, {1001, 2, 20}}},
        {"a paper shows its lowest valid surface",
         {{1, 1001, 1, 0x100}, {2, 1001, 1, 0x4}, {3, 1001, 1, 0x1}},
         {{1001, 1, 20}}},
        {"other status bits do not hide a surface", {{1, 1001, 1, 0x1 | 0x1000 | 0x100000 | 0x200}}, {{1001, 1, 10}}},
    };
    for (const Case &c : cases) {
        // Declared before the model, which receives a raw pointer, so the source is destroyed
        // last.
        auto source = surfaceModel(c.rows);
        pm::ExamPaperModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        model.setSourceModel(source.data());
        EXPECT_EQ(papers(model), c.expected) << c.name;
        EXPECT_EQ(model.columnCount(), 11) << c.name;
    }
}

TEST(PaperModelTest, StatusChangesMoveThePaperRowSource)
{
    auto source = surfaceModel({{1, 1001, 1, 0x1}, {2, 1001, 1, 0x1}, {3, 1002, 1, 0x1}});
    pm::ExamPaperModel model;
    // Fatal mode aborts at the first broken model rule, such as wrong insert or remove signals
    // during the edits below.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(source.data());
    ASSERT_EQ(papers(model), (QList<QVector<int>>{{1001, 1, 10}, {1002, 1, 30}}));

    // Deleting the lowest surface makes the next one the paper's row source.
    source->item(0, 13)->setData(0x100, Qt::EditRole);
    // No events are processed after the edit, so the model must have updated within the source's
    // change signal.
    EXPECT_EQ(papers(model), (QList<QVector<int>>{{1001, 1, 20}, {1002, 1, 30}}));
    // No valid surface left: the paper goes.
    source->item(1, 13)->setData(0x2, Qt::EditRole);
    EXPECT_EQ(papers(model), (QList<QVector<int>>{{1002, 1, 30}}));
    // Valid again: it comes back.
    source->item(0, 13)->setData(0x1, Qt::EditRole);
    // Surface 2 still has 0x2, so sheet 10 can come from surface 1 alone.
    EXPECT_EQ(papers(model), (QList<QVector<int>>{{1001, 1, 10}, {1002, 1, 30}}));
    // New rows and removed rows are followed.
    source->appendRow(surfaceModel({{4, 1003, 2, 0x1}})->takeRow(0));
    EXPECT_EQ(model.rowCount(), 3);
    // Source rows 0 and 1 are both surfaces of paper 1001, so that paper goes.
    source->removeRows(0, 2);
    EXPECT_EQ(papers(model), (QList<QVector<int>>{{1002, 1, 30}, {1003, 2, 40}}));
}

TEST(PaperModelTest, ANewSourceReplacesTheFilterWhichGoesLater)
{
    auto first = surfaceModel({{1, 1001, 1, 0x1}});
    auto second = surfaceModel({{1, 2001, 1, 0x1}, {2, 2002, 1, 0x1}});
    pm::ExamPaperModel model;
    model.setSourceModel(first.data());
    QPointer<QObject> oldFilter = model.filter();
    model.setSourceModel(second.data());
    // Compared while the old filter still exists, so the two addresses cannot coincide by reuse.
    EXPECT_NE(model.filter(), oldFilter.data());
    EXPECT_TRUE(oldFilter); // deleted later by the event loop
    ASSERT_TRUE(waitUntil([&] { return oldFilter.isNull(); }));
    // The old filter's end leaves the model on its new source.
    EXPECT_EQ(papers(model), (QList<QVector<int>>{{2001, 1, 10}, {2002, 1, 20}}));
    // The first source is still alive; editing it must no longer reach the model.
    first->item(0, 1)->setData(3001, Qt::EditRole);
    EXPECT_EQ(model.rowCount(), 2);
}

} // namespace
