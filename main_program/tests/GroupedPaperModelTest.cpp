/*
 * Checks GroupedPaperModel, a list built from a source table of papers, against a grouping
 * computed again from nothing. The tests change the source, run the event loop so that the model's
 * delayed refresh happens, then compare rows, serials and signal counts with what the naive
 * grouping and the earlier state demand. In exception mode papers sharing a non-empty examinee key
 * become one row; in normal mode each listed paper has its own. The helpers rely on the source
 * layout: column 0 is the paper id, 4 the examinee key, 5 the name and 9 the status bits.
 */
#include "GroupedPaperModel.h"
#include "PaperModelFixtures.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace korvanetest;

namespace {

// Each constant is one bit of the status in column 9, so a paper can carry several at once, as
// kSubject | kNotFound does further down.
constexpr int kRecognitionFailed = 0x20000;
constexpr int kNotFound = 0x2000;
constexpr int kDuplicate = 0x1000;
constexpr int kSubject = 0x80000;
// This bit is in neither filter mask of naiveGroups: on its own it does not make a paper an
// exception, nor does it keep the paper out of the normal list.
constexpr int kAbsent = 0x40000;
constexpr int kCommitted = 0x100000;

// The rows a from-scratch grouping of the source gives, as paper-id lists.
QVector<QVector<int>> naiveGroups(const QAbstractItemModel &source, bool exceptionMode)
{
    QVector<QVector<int>> groups;
    QHash<QString, int> byKey;
    for (int r = 0; r < source.rowCount(); ++r) {
        const int status = source.index(r, 9).data().toInt();
        const int id = source.index(r, 0).data().toInt();
        const QString key = source.index(r, 4).data().toString();
        // The mask 0xbb000 joins the bits 0x80000, 0x20000, 0x10000, 0x8000, 0x2000 and 0x1000;
        // 0x1bb000 adds the committed bit 0x100000. So a status of 0x40000 is skipped in exception
        // mode and kept in normal mode, and 0x2000 the other way round.
        if (exceptionMode ? !(status & 0xbb000) : (status & 0x1bb000))
            continue;
        // Papers with an empty key are never merged: two unidentified papers give two rows.
        if (exceptionMode && !key.isEmpty() && byKey.contains(key)) {
            groups[byKey.value(key)].append(id);
            continue;
        }
        // The size is read before the append below, so it is the index the new group is about to
        // get.
        if (exceptionMode && !key.isEmpty())
            byKey.insert(key, groups.size());
        groups.append(QVector<int>{id});
    }
    return groups;
}

// The model equals the naive grouping (as a set of rows, each with the values
// of its first paper), and every row that was there before kept its serial.
void expectRegrouped(const GroupedPaperModel &model, const QStandardItemModel &source, bool exceptionMode,
                     const QHash<int, int> &serialBefore, int maxSerialBefore, const char *step)
{
    // The step name is added to failures raised in here, since one loop calls this for many steps.
    SCOPED_TRACE(step);
    const QVector<QVector<int>> wanted = naiveGroups(source, exceptionMode);
    ASSERT_EQ(model.rowCount(), wanted.size());
    QVector<QVector<int>> have;
    int lastSerial = 0;
    bool sawNew = false;
    for (int r = 0; r < model.rowCount(); ++r) {
        const PaperGroup *g = model.groupAt(r);
        ASSERT_NE(g, nullptr);
        have.append(g->paperIds);
        EXPECT_GT(g->serial, lastSerial) << "serials grow down the list";
        lastSerial = g->serial;
        // values are those of the first paper
        const int srcRow = paperRowOf(source, g->paperIds.first());
        for (int c = 0; c < 11; ++c) {
            for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::ToolTipRole)}) {
                // The model makes its own display text and tooltip for column 5, so there the edit
                // role alone must match the source.
                if (c == 5 && role != Qt::EditRole)
                    continue;
                EXPECT_EQ(model.index(r, c).data(role), source.index(srcRow, c).data(role))
                    << "row " << r << " column " << c << " role " << role;
            }
        }
        EXPECT_FALSE(model.index(r, 9).data(Qt::UserRole + 3).isValid()) << "user roles are not copied";
        // a row standing for a paper that was listed before keeps that row's serial
        int oldSerial = -1;
        for (int id : g->paperIds)
            if (serialBefore.contains(id) && oldSerial < 0)
                oldSerial = serialBefore.value(id);
        // A serial above the earlier maximum marks a row created by the step. Once one has been
        // seen, no older serial may follow it, and a row with an older serial must hold at least
        // one paper that was listed before.
        if (g->serial > maxSerialBefore) {
            sawNew = true;
        } else {
            EXPECT_FALSE(sawNew) << "new rows are appended behind the old ones";
            EXPECT_GE(oldSerial, 0);
        }
    }
    // The model keeps its rows in serial order while the naive grouping follows the source, so
    // both are sorted before comparing. The ids inside a group are left as they are, so their
    // order still counts.
    std::sort(have.begin(), have.end());
    QVector<QVector<int>> sortedWanted = wanted;
    std::sort(sortedWanted.begin(), sortedWanted.end());
    EXPECT_EQ(have, sortedWanted);
}

// Maps each listed paper to the serial of its row, so merged papers share one value. Take it
// before an edit: expectRegrouped needs the earlier state. An empty model gives an empty map and a
// maximum of 0.
QHash<int, int> serialsByPaper(const GroupedPaperModel &model, int *maxSerial)
{
    QHash<int, int> out;
    *maxSerial = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
        const PaperGroup *g = model.groupAt(r);
        for (int id : g->paperIds)
            out.insert(id, g->serial);
        *maxSerial = std::max(*maxSerial, g->serial);
    }
    return out;
}

void setStatus(QStandardItemModel &m, int paperId, int status)
{
    m.setData(m.index(paperRowOf(m, paperId), 9), status);
}

// Two separate cell writes, so the source can report two changes for one assignment; the model has
// to fold them into one refresh.
void setExaminee(QStandardItemModel &m, int paperId, const QString &key, const QString &name)
{
    const int r = paperRowOf(m, paperId);
    m.setData(m.index(r, 4), key);
    m.setData(m.index(r, 5), name);
}

// The numbers count signals, not rows: one rowsRemoved covering three adjacent rows counts as 1.
struct Step
{
    const char *name;
    std::function<void(QStandardItemModel &)> edit;
    // what the list must report: -1 for "any"
    int inserted;
    int removed;
    int changed;
};

// In exception mode this gives four rows: 101 with 104, then 102, 105 and 107. Paper 103 has no
// status bit and 106 is merely absent, so neither is listed.
void seedExamPapers(QStandardItemModel &src)
{
    appendPaper(src, {101, 1, QStringLiteral("S01"), QStringLiteral("张三"), kDuplicate});
    appendPaper(src, {102, 1, QString(), QString(), kRecognitionFailed});
    appendPaper(src, {103, 1, QStringLiteral("S03"), QStringLiteral("王五"), 0});
    appendPaper(src, {104, 1, QStringLiteral("S01"), QStringLiteral("张三"), kDuplicate});
    appendPaper(src, {105, 1, QString(), QString(), kNotFound});
    appendPaper(src, {106, 1, QStringLiteral("S06"), QStringLiteral("赵六"), kAbsent});
    appendPaper(src, {107, 1, QStringLiteral("S07"), QStringLiteral("钱七"), 0x8000});
}

} // namespace

// Runs the edits one after another on the same model, so each step starts from the state the
// previous one left and the order of the table matters.
TEST(GroupedPaperModel, ScriptedEditsInExceptionModeEqualANaiveRegrouping)
{
    QStandardItemModel src;
    seedExamPapers(src);
    GroupedPaperModel model;
    // The tester watches the model's signals and indexes all through the test and aborts the run
    // when they break Qt's model rules.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setExceptionMode(true);
    model.setSourceModel(&src);
    int maxSerial = 0;
    expectRegrouped(model, src, true, {}, 0, "initial");
    // merge: the duplicate papers of S01 are one row with both ids in source order
    ASSERT_TRUE(model.indexOfPaper(104).isValid());
    EXPECT_EQ(model.indexOfPaper(101), model.indexOfPaper(104));
    EXPECT_EQ(model.groupAt(model.indexOfPaper(101).row())->paperIds, (QVector<int>{101, 104}));

    // The spies are created after the first load, so the reset that comes with setting a source is
    // not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Paper 108 joins the row of 107 without a dataChanged because 107 stays first and the row
    // shows the values of its first paper. Removing 107 then makes 108 the first, which does
    // change the row. In the move step the row is taken out and put back before events run, so the
    // refresh finds 108 still present and must report neither a removal nor an insertion.
    const Step steps[] = {
        {"key change: a student is assigned to 105, matched by paper id",
         [](QStandardItemModel &m) {
             // Key, name and status all change, yet the row must survive: the paper id is what
             // ties it to the old row. Three writes must end in one dataChanged.
             setExaminee(m, 105, QStringLiteral("S05"), QStringLiteral("孙五"));
             setStatus(m, 105, kSubject);
         }, 0, 0, 1},
        {"one of two merged leaving: 101 resolved, the row stays with 104",
         [](QStandardItemModel &m) { setStatus(m, 101, 0); }, 0, 0, 1},
        {"resolve: 102 leaves, rows below move up",
         [](QStandardItemModel &m) { setStatus(m, 102, 0); }, 0, 1, 0},
        {"a new exception is appended at the end, whatever its source position",
         [](QStandardItemModel &m) { setStatus(m, 103, kNotFound); }, 1, 0, 0},
        {"a new paper joins an existing examinee row",
         [](QStandardItemModel &m) { appendPaper(m, {108, 2, QStringLiteral("S07"), QStringLiteral("钱七"), kDuplicate}); },
         0, 0, 0},
        {"a source row removed",
         [](QStandardItemModel &m) { m.removeRow(paperRowOf(m, 107)); }, 0, 0, 1},
        {"two source rows moved to the front (order of merged ids follows the source)",
         [](QStandardItemModel &m) { m.insertRow(0, m.takeRow(paperRowOf(m, 108))); }, 0, 0, -1},
        {"nothing changed: no signal",
         [](QStandardItemModel &m) { m.setData(m.index(0, 9), m.index(0, 9).data()); }, 0, 0, 0},
        {"several rows resolved at once leave in runs",
         [](QStandardItemModel &m) {
             // Paper 103 was appended behind the row that now holds 108, while 104 and 105 are
             // older rows, so the leaving rows are not all adjacent. The number of removal signals
             // is therefore left open.
             for (int id : {103, 104, 105})
                 setStatus(m, id, 0);
         }, 0, -1, -1},
    };
    for (const Step &step : steps) {
        const QHash<int, int> before = serialsByPaper(model, &maxSerial);
        inserted.clear();
        removed.clear();
        changed.clear();
        step.edit(src);
        // The model refreshes from the event loop, not inside the source's signals; without this
        // call the checks would see the list as it was before the edit.
        QCoreApplication::processEvents();
        expectRegrouped(model, src, true, before, maxSerial, step.name);
        if (step.inserted >= 0) {
            EXPECT_EQ(inserted.size(), step.inserted) << step.name;
        }
        if (step.removed >= 0) {
            EXPECT_EQ(removed.size(), step.removed) << step.name;
        }
        if (step.changed >= 0) {
            EXPECT_EQ(changed.size(), step.changed) << step.name;
        }
    }
    // Every step must be reported as row changes; a reset would make views lose selection and
    // scroll position.
    EXPECT_EQ(resets.size(), 0);

    // without a source: empty, serials restart at 1
    model.setSourceModel(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.nextSerial(), 1);
    model.setSourceModel(&src);
    // Source row 0 is paper 108 since the move step, and it carries the duplicate bit, so the list
    // has at least one row.
    src.setData(src.index(0, 9), kDuplicate);
    QCoreApplication::processEvents();
    ASSERT_GE(model.rowCount(), 1);
    EXPECT_EQ(model.groupAt(0)->serial, 1);
}

// Normal mode drops exceptions and committed papers, and does not merge equal keys.
TEST(GroupedPaperModel, NormalModeListsUncommittedNormalAndAbsentPapersOneRowEach)
{
    QStandardItemModel src;
    appendPaper(src, {1, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0});
    appendPaper(src, {2, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0});          // same key: not merged
    appendPaper(src, {3, 1, QStringLiteral("S3"), QStringLiteral("丙"), kAbsent});
    appendPaper(src, {4, 1, QStringLiteral("S4"), QStringLiteral("丁"), kCommitted});  // committed: not listed
    appendPaper(src, {5, 1, QStringLiteral("S5"), QStringLiteral("戊"), kNotFound});   // exception: not listed
    appendPaper(src, {6, 1, QString(), QString(), 0});
    GroupedPaperModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setExceptionMode(false);
    model.setSourceModel(&src);
    expectRegrouped(model, src, false, {}, 0, "normal initial");
    // Papers 1, 2, 3 and 6 remain; the absent one counts as normal, and a missing examinee key is
    // no reason to leave a paper out.
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_FALSE(model.indexOfPaper(4).isValid());
    EXPECT_FALSE(model.indexOfPaper(5).isValid());
}

TEST(GroupedPaperModel, TwoNewRowsWithOneKeyNeverTakeTheSameOldRow)
{
    // Normal mode, two papers of one examinee without the duplicate bit: both
    // must stay listed when they come back from the committed state together.
    QStandardItemModel src;
    appendPaper(src, {1, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0});
    appendPaper(src, {2, 1, QStringLiteral("S2"), QStringLiteral("乙"), 0});
    GroupedPaperModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The mode is not set here; the checks below expect the model to start in normal mode.
    model.setSourceModel(&src);
    ASSERT_EQ(model.rowCount(), 2);
    int maxSerial = 0;
    const QHash<int, int> before = serialsByPaper(model, &maxSerial);
    // paper 2 takes S1's examinee id and a third S1 paper arrives
    setExaminee(src, 2, QStringLiteral("S1"), QStringLiteral("甲"));
    appendPaper(src, {3, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0});
    QCoreApplication::processEvents();
    expectRegrouped(model, src, false, before, maxSerial, "duplicate key");
    ASSERT_EQ(model.rowCount(), 3);
    // All three papers now have the key S1, so matching by key alone could give one old row to two
    // papers. Papers 1 and 2 must each find their row by paper id, which leaves paper 3 to get a
    // new one.
    EXPECT_EQ(model.groupAt(model.indexOfPaper(1).row())->serial, before.value(1));
    EXPECT_EQ(model.groupAt(model.indexOfPaper(2).row())->serial, before.value(2));
    EXPECT_TRUE(model.indexOfPaper(3).isValid());
}

// Covers how refreshes are bundled, and what clear() does while a source is still set.
TEST(GroupedPaperModel, OneRefreshPerBurstAndNoResetOutsideSetSourceAndClear)
{
    QStandardItemModel src;
    for (int i = 0; i < 60; ++i)
        appendPaper(src, {i + 1, 1, QStringLiteral("S%1").arg(i), QStringLiteral("学生%1").arg(i), kNotFound});
    GroupedPaperModel model;
    model.setExceptionMode(true);
    model.setSourceModel(&src);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Fifty different names for the same cell give fifty source signals; one pass of the event
    // loop must turn them into a single dataChanged carrying the last name.
    for (int i = 0; i < 50; ++i)
        src.setData(src.index(7, 5), QStringLiteral("改名%1").arg(i));
    EXPECT_EQ(changed.size(), 0) << "nothing runs inside the source's own signals";
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model.index(7, 5).data(Qt::EditRole).toString(), QStringLiteral("改名49"));
    EXPECT_EQ(resets.size(), 0);

    // The source stays attached, so clearing rebuilds the list in one reset: the 60 rows are back
    // and serials start again at 1.
    model.clear();
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(model.rowCount(), 60);
    EXPECT_EQ(model.groupAt(0)->serial, 1);
    // The result is the first row with a serial above the key. With serials 1 to 60, key 59 leads
    // to serial 60 in row 59, key 60 has nothing after it, and -1 leads to row 0.
    EXPECT_EQ(model.indexAfterKey(59).row(), 59);
    EXPECT_FALSE(model.indexAfterKey(60).isValid());
    EXPECT_EQ(model.indexAfterKey(-1).row(), 0);
}

// Column 5 is composed from the status bits. Text and tooltip can name different problems for the
// same paper, because they rank the bits differently.
TEST(GroupedPaperModel, ListTextsIconsAndToolTips)
{
    QStandardItemModel src;
    appendPaper(src, {1, 1, QStringLiteral("S1"), QStringLiteral("甲"), kSubject | kNotFound});
    appendPaper(src, {2, 1, QStringLiteral("S2"), QString(), kNotFound});
    appendPaper(src, {3, 1, QStringLiteral("S3"), QString(), kSubject});
    // This paper has a name, yet the list must show the recognition failure instead; the next one,
    // with 0x10000, shows its name and leaves the problem to the tooltip.
    appendPaper(src, {4, 1, QStringLiteral("S4"), QStringLiteral("丁"), kRecognitionFailed});
    appendPaper(src, {5, 1, QStringLiteral("S5"), QStringLiteral("戊"), 0x10000});
    appendPaper(src, {6, 1, QString(), QString(), 0x8000});
    appendPaper(src, {7, 1, QStringLiteral("S7"), QString(), kDuplicate});
    GroupedPaperModel model;
    model.setExceptionMode(true);
    model.setSourceModel(&src);
    struct Want { const char *text; const char *tip; };
    const Want want[] = {
        {"考生未找到", "考试科目异常"},   // the raw 0x2000 bit names the text
        {"考生未找到", "考生未找到"},
        {"考试科目异常", "考试科目异常"},
        {"识别失败", "识别失败"},
        {"戊", "题卡顺序异常"},
        {"题卡缺页", "题卡缺页"},
        {"试卷重复", "试卷重复"},
    };
    // Seven papers stay seven rows, as no two share a non-empty key. The fatal check protects the
    // indexes used in the loop.
    ASSERT_EQ(model.rowCount(), 7);
    for (int r = 0; r < 7; ++r) {
        const QModelIndex cell = model.index(r, 5);
        EXPECT_EQ(cell.data().toString(), QString::fromUtf8(want[r].text)) << r;
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), QString::fromUtf8(want[r].tip)) << r;
        // 129 is Qt::AlignLeft (1) plus Qt::AlignVCenter (128).
        EXPECT_EQ(cell.data(Qt::TextAlignmentRole).toInt(), 129);
        const QIcon icon = cell.data(Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.availableSizes(QIcon::Selected, QIcon::On), QList<QSize>{QSize(8, 6)});
    }
    // the subject icon for 0x80000|0x2000, the not-found icon for 0x2000 alone
    const QImage subject = model.index(0, 5).data(Qt::DecorationRole).value<QIcon>().pixmap(8, 6).toImage();
    // Icons cannot be compared directly, so they are rendered at their own size and compared as
    // images.
    const QImage notFound = model.index(1, 5).data(Qt::DecorationRole).value<QIcon>().pixmap(8, 6).toImage();
    const QImage subject2 = model.index(2, 5).data(Qt::DecorationRole).value<QIcon>().pixmap(8, 6).toImage();
    // With both bits set the icon follows the subject bit, like the tooltip and unlike the text.
    EXPECT_EQ(subject, subject2);
    EXPECT_NE(subject, notFound);

    // normal mode: the text is the name, an empty name stays empty; absent tips
    QStandardItemModel normal;
    appendPaper(normal, {1, 1, QStringLiteral("S1"), QString(), 0});
    appendPaper(normal, {2, 1, QStringLiteral("S2"), QStringLiteral("乙"), kAbsent});
    GroupedPaperModel list;
    list.setSourceModel(&normal);
    EXPECT_EQ(list.index(0, 5).data().toString(), QString());
    EXPECT_EQ(list.index(0, 5).data(Qt::ToolTipRole).toString(), QStringLiteral("正常试卷"));
    EXPECT_EQ(list.index(1, 5).data().toString(), QStringLiteral("乙"));
    EXPECT_EQ(list.index(1, 5).data(Qt::ToolTipRole).toString(), QStringLiteral("缺考"));
}

// Covers index bounds, values written straight into the model, and a source that is deleted while
// still attached.
TEST(GroupedPaperModel, PlainAccessorsAndADestroyedSource)
{
    GroupedPaperModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto src = std::make_unique<QStandardItemModel>();
    appendPaper(*src, {1, 1, QStringLiteral("S1"), QStringLiteral("甲"), 0});
    model.setSourceModel(src.get());
    EXPECT_EQ(model.columnCount(), 11);
    EXPECT_FALSE(model.index(0, 11).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());
    // The list is flat, so a cell has no children.
    EXPECT_FALSE(model.index(0, 0, model.index(0, 0)).isValid());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(model.index(0, 7), QStringLiteral("x"), Qt::UserRole + 9));
    EXPECT_EQ(model.index(0, 7).data(Qt::UserRole + 9).toString(), QStringLiteral("x"));
    EXPECT_TRUE(model.setData(model.index(0, 7), QStringLiteral("y")));
    EXPECT_EQ(model.index(0, 7).data(Qt::EditRole).toString(), QStringLiteral("y"));
    // Values set on the model itself are stored and can be read back, but they are not announced
    // to views.
    EXPECT_EQ(changed.size(), 0);
    QStandardItemModel other;
    // An index belonging to another model must be refused even though its row and column would
    // fit.
    EXPECT_FALSE(model.setData(other.index(0, 0), 1));
    EXPECT_FALSE(model.data(other.index(0, 0)).isValid());

    // The list must be empty as soon as the source is gone, before the event loop runs, since its
    // rows can no longer be read from there.
    src.reset();
    EXPECT_EQ(model.sourceModel(), nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    // Lets anything still queued run with no source, which must do no harm.
    QCoreApplication::processEvents();
}

TEST(GroupedPaperModel, SortedProxySourceStaysInStepWhenRowsReorder)
{
    // A sorted proxy reports a reorder as a layout change, not as data changes
    // of the rows that moved.
    QStandardItemModel exam;
    // The keys repeat as S0, S1, S2, so the eight papers form three rows: 1, 4, 7, then 2, 5, 8,
    // then 3, 6.
    for (int i = 0; i < 8; ++i)
        appendPaper(exam, {i + 1, 1, QStringLiteral("S%1").arg(i % 3), QStringLiteral("学生%1").arg(i), kNotFound});
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&exam);
    sorted.setDynamicSortFilter(true);
    sorted.sort(5, Qt::DescendingOrder);
    GroupedPaperModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setExceptionMode(true);
    model.setSourceModel(&sorted);
    for (int step = 0; step < 6; ++step) {
        int maxSerial = 0;
        const QHash<int, int> before = serialsByPaper(model, &maxSerial);
        // The new name sorts above all the others, so the paper jumps to the top of the descending
        // order and becomes the first of its group.
        exam.setData(exam.index(step, 5), QStringLiteral("学生9%1").arg(step));
        // Steps 1 and 5 clear the status of papers 3 and 7, which then leave the list; step 3
        // turns paper 5 into a duplicate, which stays listed.
        if (step % 2)
            exam.setData(exam.index(step + 1, 9), step % 4 == 1 ? 0 : kDuplicate);
        QCoreApplication::processEvents();
        QStandardItemModel flat;   // the sorted rows as a plain model, to compare against
        for (int r = 0; r < sorted.rowCount(); ++r)
            appendPaper(flat, {sorted.index(r, 0).data().toInt(), 1, sorted.index(r, 4).data().toString(),
                               sorted.index(r, 5).data().toString(), sorted.index(r, 9).data().toInt()});
        // a naive regrouping of the sorted order
        const QVector<QVector<int>> wanted = naiveGroups(sorted, true);
        QVector<QVector<int>> have;
        for (int r = 0; r < model.rowCount(); ++r)
            have.append(model.groupAt(r)->paperIds);
        // Row order is not compared, but the id order inside a group is, and that must follow the
        // sorted proxy.
        std::sort(have.begin(), have.end());
        QVector<QVector<int>> w = wanted;
        std::sort(w.begin(), w.end());
        EXPECT_EQ(have, w) << "step " << step;
        for (int r = 0; r < model.rowCount(); ++r) {
            const int first = model.groupAt(r)->paperIds.first();
            // A reorder can change which paper is first without any cell changing, so the row must
            // now show the name of the new first paper.
            EXPECT_EQ(model.index(r, 5).data(Qt::EditRole), flat.index(paperRowOf(flat, first), 5).data(Qt::EditRole));
        }
    }
}
