// The upload dialog's models, delegates and row widgets, over task and exam
// models filled with the upload manager's and the workspace's layouts.
#include "GuiFixture.h"
#include "MyMessageBox.h"
#include "UploadModel.h"
#include "UploadOperateWidget.h"
#include "UploadProgressOperator.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Holds the columns the tests vary; taskRow fills in the rest with fixed values. It is an
// aggregate set from braces, so the order of the fields matters to each caller.
struct Task
{
    QString id;
    QString scanExam;
    QString exam;
    QString subject;
    QString commitTime;
    int state;
    int uploaded;
    int papers;
};

// Lays a task out as one 13-column source row: 0 task id, 1 scan exam, 2 exam, 4 subject, 8 commit
// time, 9 state, 10 uploaded, 11 papers. The tests sort, edit and read by these numbers, so moving
// a value here breaks them. The items have no owner until the caller hands the row to appendRow,
// which takes them over.
QList<QStandardItem *> taskRow(const Task &t)
{
    const QVariant values[13] = {t.id, t.scanExam, t.exam, QStringLiteral("期中考试"), t.subject, QStringLiteral("数学"),
                                 1, 1, t.commitTime, t.state, t.uploaded, t.papers, QVariant()};
    QList<QStandardItem *> row;
    for (const QVariant &v : values) {
        auto *item = new QStandardItem;
        // QStandardItem keeps one value for the edit and display roles, and the QVariant keeps its
        // type, so states and counts stay integers.
        item->setData(v, Qt::EditRole);
        row << item;
    }
    return row;
}

// Lists the task ids in shown order. It reads the edit role because the display role of column 0
// is the row number, not the id.
QStringList shownIds(const QAbstractItemModel &model)
{
    QStringList ids;
    for (int r = 0; r < model.rowCount(); ++r)
        ids << model.index(r, 0).data(Qt::EditRole).toString();
    return ids;
}

// Columns 7, 9 and 11 of the model are computed rather than passed through: the source holds 1 in
// column 7 and the full paper count in column 11, while the model shows a percentage and what is
// left.
TEST(UploadModel, ProgressRemainingAndShownStateFromTheTaskColumns)
{
    // Percentages are cut, not rounded: 3 of 7 is 42.86 and shows 42%, 2 of 3 shows 66%. Zero
    // papers must give 0% rather than divide by zero.
    const struct
    {
        int state, uploaded, papers;
        QString progress;
        int remaining, shownState;
    } cases[] = {
        {1, 3, 7, QStringLiteral("42%"), 4, 1},
        {0, 0, 0, QStringLiteral("0%"), 0, 0},
        {1, 0, 5, QStringLiteral("0%"), 5, 0}, // running, nothing stored yet: not started
        {1, 1, 5, QStringLiteral("20%"), 4, 1},
        {4, 5, 5, QStringLiteral("100%"), 0, 4},
        {2, 2, 3, QStringLiteral("66%"), 1, 2},
    };
    for (const auto &c : cases) {
        QStandardItemModel source(0, 13);
        source.appendRow(taskRow({QStringLiteral("E1_S1_1"), QStringLiteral("E1_S1"), QStringLiteral("E1"),
                                  QStringLiteral("S1"), QStringLiteral("2024-06-01 10:00:00"), c.state, c.uploaded,
                                  c.papers}));
        UploadModel model;
        model.setSourceModel(&source);
        SCOPED_TRACE(c.progress.toStdString());
        // The same cell answers two ways: the display role gives the 1-based row number, the edit
        // role the task id.
        EXPECT_EQ(model.index(0, 0).data().toInt(), 1);
        EXPECT_EQ(model.index(0, 0).data(Qt::EditRole).toString(), QStringLiteral("E1_S1_1"));
        EXPECT_EQ(model.index(0, 7).data().toString(), c.progress);
        // Remaining is papers minus uploaded, so 7 papers with 3 uploaded leave 4.
        EXPECT_EQ(model.index(0, 11).data().toInt(), c.remaining);
        EXPECT_EQ(model.index(0, 9).data().toInt(), c.shownState);
        EXPECT_EQ(model.index(0, 3).data(Qt::ToolTipRole).toString(), QStringLiteral("期中考试"));
        EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
}

TEST(UploadModel, HidesRemovedTasksListsNewestFirstAndFilters)
{
    QStandardItemModel source(0, 13);
    UploadModel model;
    model.setSourceModel(&source);
    // The order is set while the model is still empty, so the rows appended below must be sorted
    // in as they arrive. The times are zero-padded and year first, which makes their text order
    // the time order too.
    model.sort(8, Qt::DescendingOrder);
    source.appendRow(taskRow({"A", "E1_S1", "E1", "S1", "2024-06-01 10:00:00", 4, 2, 2}));
    source.appendRow(taskRow({"B", "E1_S2", "E1", "S2", "2024-06-03 09:00:00", 0, 0, 2}));
    // C and D fall between B and E by time, yet states 32 and 64 keep them out of the list. The
    // cancelled task E, state 16, stays in it.
    source.appendRow(taskRow({"C", "E2_S1", "E2", "S1", "2024-06-02 12:30:00", 32, 0, 2}));
    source.appendRow(taskRow({"D", "E2_S1", "E2", "S1", "2024-06-02 11:00:00", 64, 0, 2}));
    source.appendRow(taskRow({"E", "E2_S1", "E2", "S1", "2024-06-02 08:00:00", 16, 1, 2}));
    EXPECT_EQ(shownIds(model), (QStringList{"B", "E", "A"}));
    // Row numbers follow the shown order.
    EXPECT_EQ(model.index(2, 0).data().toInt(), 3);

    // The arguments are scan exam, exam and subject, matched against columns 1, 2 and 4; a null
    // string leaves its column unfiltered.
    model.setFilter(QString(), QStringLiteral("E1"), QString());
    EXPECT_EQ(shownIds(model), (QStringList{"B", "A"}));
    model.setFilter(QStringLiteral("E1_S1"), QStringLiteral("E1"), QStringLiteral("S1"));
    EXPECT_EQ(shownIds(model), (QStringList{"A"}));
    // C and D are subject S1 as well, but the filter does not bring hidden states back, so E and A
    // remain.
    model.setFilter(QString(), QString(), QStringLiteral("S1"));
    EXPECT_EQ(shownIds(model), (QStringList{"E", "A"}));

    // A task the manager removes leaves the list at once; a newer commit goes on top.
    model.setFilter(QString(), QString(), QString());
    // Source row 0 is A. The changed state alone has to drop it, with no new call to setFilter or
    // sort.
    source.setData(source.index(0, 9), 32);
    EXPECT_EQ(shownIds(model), (QStringList{"B", "E"}));
    source.appendRow(taskRow({"F", "E1_S1", "E1", "S1", "2024-06-04 07:00:00", 0, 0, 1}));
    EXPECT_EQ(shownIds(model), (QStringList{"F", "B", "E"}));
    // The row counts in source order, where 1 is B, although B is also second in the shown order
    // here.
    source.removeRow(1);
    EXPECT_EQ(shownIds(model), (QStringList{"F", "E"}));
    EXPECT_EQ(model.columnCount(), 13);
    EXPECT_EQ(model.headerData(7, Qt::Horizontal).toString(), QStringLiteral("上传进度"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
}

// Column 0 numbers the rows, so the tester's check that the row after an
// insertion keeps its column-0 data only holds when rows come and go at the
// end; that is how this run changes the tasks.
TEST(UploadModel, PassesTheModelTester)
{
    QStandardItemModel source(0, 13);
    UploadModel model;
    // The tester is attached before the source is set, so that change is checked as well. Fatal
    // mode stops the run at the first broken model rule instead of only logging it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(&source);
    model.sort(8, Qt::DescendingOrder);
    // The commit times fall from A to C, so with the newest first each new row lands at the end,
    // as the tester needs.
    source.appendRow(taskRow({"A", "E1_S1", "E1", "S1", "2024-06-05 10:00:00", 0, 0, 4}));
    source.appendRow(taskRow({"B", "E1_S1", "E1", "S1", "2024-06-04 10:00:00", 1, 0, 4}));
    source.appendRow(taskRow({"C", "E1_S1", "E1", "S1", "2024-06-03 10:00:00", 4, 4, 4}));
    // B now has 2 of 4 papers uploaded, which gives the 50% checked at the end.
    source.setData(source.index(1, 10), 2);
    source.setData(source.index(1, 9), 2);
    // All three tasks belong to E1_S1, so this filter moves no row.
    model.setFilter(QStringLiteral("E1_S1"), QString(), QString());
    // The state hides C, the last shown row, first; the removal that follows then takes away a
    // source row the model no longer shows.
    source.setData(source.index(2, 9), 32);
    source.removeRow(2);
    model.setFilter(QString(), QString(), QString());
    EXPECT_EQ(shownIds(model), (QStringList{"A", "B"}));
    EXPECT_EQ(model.index(1, 7).data().toString(), QStringLiteral("50%"));
}

TEST(UploadDelegates, BatchAndStateTexts)
{
    PiciItemDelegate pici;
    EXPECT_EQ(pici.displayText(3, QLocale()), QStringLiteral("第3次"));
    // Text that is not a number counts as 0 instead of failing.
    EXPECT_EQ(pici.displayText(QStringLiteral("x"), QLocale()), QStringLiteral("第0次"));
    UploadStatusItemDelegate state;
    // The last entry, 3, is no state of its own although it equals 1 + 2: states are matched as
    // whole values, and an unknown one gives empty text.
    const QPair<int, QString> names[] = {{0, "未开始"}, {1, "上传中"}, {2, "暂停上传"}, {4, "已完成"}, {8, "努力上传"},
                                         {16, "已取消"}, {32, "等待删除"}, {64, "已删除"}, {3, ""}};
    for (const auto &n : names)
        EXPECT_EQ(state.displayText(n.first, QLocale()), n.second) << n.first;
}

// The workspace's exam tree: exams with their scan exams below.
void addExam(QStandardItemModel &tree, const QString &examId, const QStringList &subjects)
{
    // The exam row has two columns, id and name. Its children have five: exam id, exam name, scan
    // exam id, subject id and subject name, and they hang below the item in column 0.
    auto *exam = new QStandardItem(examId);
    tree.appendRow({exam, new QStandardItem(QStringLiteral("考试") + examId)});
    for (const QString &s : subjects) {
        QList<QStandardItem *> row;
        for (const QString &v : {examId, QStringLiteral("考试") + examId, examId + QLatin1Char('_') + s, s,
                                 QStringLiteral("科目") + s})
            row << new QStandardItem(v);
        exam->appendRow(row);
    }
}

// On both levels the model puts one extra row in front, so a source row n is shown at n + 1.
// Mapping in either direction has to allow for that shift, and the extra rows have no source
// index.
TEST(ExExamModel, PlaceholdersInFrontOfExamsAndSubjects)
{
    QStandardItemModel tree(0, 5);
    addExam(tree, QStringLiteral("E1"), {QStringLiteral("S1"), QStringLiteral("S2")});
    ExExamModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(&tree);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("请选择考试"));
    // The placeholder carries text but no id, so a reader of column 0 can tell it from a real
    // exam.
    EXPECT_FALSE(model.index(0, 0).data().isValid());
    EXPECT_FALSE(model.index(0, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.mapToSource(model.index(0, 1)).isValid());
    EXPECT_EQ(model.index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("考试E1"));
    const QModelIndex exam = model.index(1, 0);
    ASSERT_EQ(model.rowCount(exam), 3);
    EXPECT_EQ(model.index(0, 4, exam).data().toString(), QStringLiteral("请选择科目"));
    EXPECT_EQ(model.index(2, 2, exam).data().toString(), QStringLiteral("E1_S2"));
    EXPECT_EQ(model.parent(model.index(2, 2, exam)), exam);
    // Row 2 below the exam is source row 1, and exam row 1 is source row 0.
    EXPECT_EQ(model.mapToSource(model.index(2, 2, exam)), tree.index(1, 2, tree.index(0, 0)));
    EXPECT_EQ(model.mapFromSource(tree.index(1, 2, tree.index(0, 0))), model.index(2, 2, exam));
    // Under the placeholder exam: only the subject placeholder.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 1);
    EXPECT_EQ(model.index(0, 4, model.index(0, 0)).data().toString(), QStringLiteral("请选择科目"));
    EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEnabled);

    // Source rows arriving and leaving keep the placeholders in front.
    addExam(tree, QStringLiteral("E2"), {QStringLiteral("S9")});
    // A third subject below E1 makes four rows with the placeholder.
    tree.item(0)->appendRow({new QStandardItem("E1"), new QStandardItem("x"), new QStandardItem("E1_S3"),
                             new QStandardItem("S3"), new QStandardItem("科目S3")});
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(2, 0).data().toString(), QStringLiteral("E2"));
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 4);
    // Taking S1 away moves S2 up to source row 0, which is shown row 1; the rename below relies on
    // that position.
    tree.item(0)->removeRow(0);
    tree.removeRow(1);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 2, model.index(1, 0)).data().toString(), QStringLiteral("E1_S2"));
    tree.item(0)->child(0, 4)->setText(QStringLiteral("改名"));
    EXPECT_EQ(model.index(1, 4, model.index(1, 0)).data().toString(), QStringLiteral("改名"));
    // Clearing resets the whole source, and the exam placeholder must outlast it.
    tree.clear();
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(UploadProgressOperator, ButtonsPerState)
{
    // States 32 and 64 offer no buttons, and neither does 5, which is 1 + 4 but not a state
    // itself.
    const QPair<int, QStringList> table[] = {
        {0, {"删除"}},
        {1, {"暂停上传"}},
        {2, {"继续上传", "取消上传"}},
        {4, {"删除"}},
        {8, {"取消上传"}},
        {16, {"删除"}},
        {32, {}},
        {64, {}},
        {5, {}},
    };
    // One widget serves every row, so setTask must also take away the buttons of the state before.
    // It is not put on screen, so visibleButtons cannot depend on that.
    UploadProgressOperator op;
    for (const auto &row : table) {
        op.setTask(QStringLiteral("T"), row.first);
        EXPECT_EQ(op.visibleButtons(), row.second) << row.first;
    }
}

TEST(UploadProgressOperator, RequestsCarryTheTaskIdAndDeleteAsksFirst)
{
    QWidget window;
    window.resize(800, 600);
    auto *op = new UploadProgressOperator(&window);
    window.show();
    // State 2 is the one that offers both resume and cancel. The resume click does not disable
    // cancel by itself, so both can be clicked in turn.
    op->setTask(QStringLiteral("E1_S1_2"), 2);
    QSignalSpy resume(op, &UploadProgressOperator::reqResume);
    QSignalSpy cancel(op, &UploadProgressOperator::reqCancel);
    QSignalSpy del(op, &UploadProgressOperator::reqDelete);
    QTest::mouseClick(op->resumeButton(), Qt::LeftButton);
    QTest::mouseClick(op->cancelButton(), Qt::LeftButton);
    ASSERT_EQ(resume.count(), 1);
    EXPECT_EQ(resume.at(0).at(0).toString(), QStringLiteral("E1_S1_2"));
    EXPECT_EQ(cancel.count(), 1);

    op->setTask(QStringLiteral("E1_S1_2"), 4);
    for (const QString &answer : {QStringLiteral("取消"), QStringLiteral("确定")}) {
        QString asked;
        // The answer is arranged before the click, because the box has to be answered by the time
        // the click returns and asked is checked. asked is captured by reference and lives for one
        // round only.
        korvanetest::whenShown<MyMessageBox>(&window, [&asked, answer](MyMessageBox *box) {
            for (QPushButton *b : box->findChildren<QPushButton *>()) {
                if (b->text() == answer && b->isVisible()) {
                    // The texts are collected before the button is clicked, since the click closes
                    // the box.
                    for (QLabel *l : box->findChildren<QLabel *>())
                        asked += l->text();
                    b->click();
                    return;
                }
            }
        });
        QTest::mouseClick(op->deleteButton(), Qt::LeftButton);
        EXPECT_TRUE(asked.contains(QStringLiteral("删除后将不能恢复，您确定要删除吗？"))) << asked.toStdString();
    }
    ASSERT_EQ(del.count(), 1); // only after "确定"
    EXPECT_EQ(del.at(0).at(0).toString(), QStringLiteral("E1_S1_2"));

    // A request on its way disables the buttons until the state moves on.
    op->setTask(QStringLiteral("E1_S1_2"), 1);
    op->setBusy(true);
    EXPECT_FALSE(op->pauseButton()->isEnabled());
    // Setting the same state again, as a refresh would, keeps the busy mark; only the move from 1
    // to 2 below clears it.
    op->setTask(QStringLiteral("E1_S1_2"), 1);
    EXPECT_FALSE(op->pauseButton()->isEnabled());
    op->setTask(QStringLiteral("E1_S1_2"), 2);
    EXPECT_TRUE(op->resumeButton()->isEnabled());
    EXPECT_FALSE(op->isBusy());
}

TEST(UploadOperateWidget, UploadedStudentsHaveAViewButton)
{
    UploadOperateWidget w;
    // A child widget counts as visible only while its parents are shown, so the view button checks
    // need this first.
    w.show();
    w.setExaminee(QStringLiteral("4000001"), false);
    EXPECT_EQ(w.statusLabel()->text(), QStringLiteral("未上传"));
    EXPECT_FALSE(w.viewButton()->isVisible());
    // The same widget is reused, so the second call must replace both the text and the number that
    // requestView carries.
    w.setExaminee(QStringLiteral("4000002"), true);
    EXPECT_EQ(w.statusLabel()->text(), QStringLiteral("已上传"));
    ASSERT_TRUE(w.viewButton()->isVisible());
    QSignalSpy view(&w, &UploadOperateWidget::requestView);
    QTest::mouseClick(w.viewButton(), Qt::LeftButton);
    ASSERT_EQ(view.count(), 1);
    EXPECT_EQ(view.at(0).at(0).toString(), QStringLiteral("4000002"));
}

} // namespace

#include "ExamScanStatus.h"
#include "UploadProgressDlg.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Without an open workspace both pages show nothing and ask nothing.
TEST(ScanPagesWithoutWorkspace, ShowEmpty)
{
    QWidget window;
    window.resize(1100, 780);
    window.show();
    UploadProgressDlg dlg(&window);
    // The call returns without waiting for the dialog to close, so the checks below run while it
    // is open.
    dlg.execAsyn();
    EXPECT_EQ(dlg.uploadModel()->rowCount(), 0);
    // There is no exam to select here; the call only has to cope with that.
    dlg.selectExam(QStringLiteral("1_2"));
    dlg.reject();

    ExamScanStatus page(&window);
    page.show();
    page.showExam({});
    EXPECT_FALSE(page.currentExam());
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("label31"))->text(), QStringLiteral("0"));
    // With no current exam the export ends in a failure toast, looked up through the window that
    // holds the page.
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("btnDaochu")), Qt::LeftButton);
    EXPECT_EQ(korvanetest::toastTexts(&window), QStringList{QStringLiteral("导出失败!")});
}

} // namespace
