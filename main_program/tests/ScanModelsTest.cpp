// The result page's proxies and delegates over item models laid out as the
// engines lay out theirs: papers (11 columns), batches (7), the exam tree,
// students (24); every proxy also runs under QAbstractItemModelTester.

#include "ExceptionFlags.h"
#include "ScanResultModels.h"
#include "BanjiExtModel.h"
#include "BanjiKaochangModel.h"
#include "SchoolExtModel.h"
#include "SchoolModel.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>

namespace {

// The values one test paper varies; status is a bit mask, so 0x41000 carries both 0x40000 and
// 0x1000.
struct Paper
{
    int id;
    QString number;
    QString name;
    QString school;
    QString klass;
    QString room;
    int status;
};

// Spreads a paper over the 11 columns: id in 0 and again in 2, number 4, name 5, school 6, class
// 7, room 8, status 9. The tests address cells by these positions, so a change in the order here
// breaks their item(row, column) calls.
void appendPaper(QStandardItemModel &m, const Paper &p)
{
    QList<QStandardItem *> row;
    const QVariantList values = {p.id, 1, p.id, QStringLiteral("30000%1").arg(p.id), p.number, p.name, p.school,
                                 p.klass, p.room, p.status, QVariant()};
    for (const QVariant &v : values) {
        auto *item = new QStandardItem;
        // Setting the variant itself keeps ids and statuses as integers; building the item from a
        // string would turn them into text.
        item->setData(v, Qt::DisplayRole);
        row << item;
    }
    // The model takes ownership of the items, which is why nothing deletes them here.
    m.appendRow(row);
}

// A batch's papers: normal, absent, duplicate + absent, not found,
// committed, wrong subject; two schools, classes and rooms.
std::unique_ptr<QStandardItemModel> demoPapers()
{
    // Ids run from 1 in row order, so paper N sits in source row N - 1; the tests rely on this
    // when they edit item(4, 9) to reach paper 5.
    auto m = std::make_unique<QStandardItemModel>(0, 11);
    const QList<Paper> papers = {
        {1, "2012", QStringLiteral("王伟"), QStringLiteral("一中"), QStringLiteral("一班"), QStringLiteral("第1考场"), 0x1},
        {2, "2013", QStringLiteral("李12"), QStringLiteral("一中"), QStringLiteral("二班"), QStringLiteral("第2考场"), 0x40000},
        {3, "3001", QStringLiteral("张AB"), QStringLiteral("二中"), QStringLiteral("一班"), QStringLiteral("第1考场"), 0x41000},
        {4, "", QString(), QString(), QString(), QString(), 0x2000},
        {5, "3002", QStringLiteral("赵敏"), QStringLiteral("二中"), QStringLiteral("二班"), QStringLiteral("第2考场"), 0x100001},
        {6, "3003", QStringLiteral("周磊"), QStringLiteral("二中"), QStringLiteral("二班"), QStringLiteral("第3考场"), 0x80000},
    };
    for (const Paper &p : papers)
        appendPaper(*m, p);
    return m;
}

// Reads ids in the order the model presents them, so comparing the list checks row order as well
// as membership. EditRole works although the cells were written under DisplayRole, because
// QStandardItem stores the two as one value.
QList<int> paperIds(const QAbstractItemModel &m)
{
    QList<int> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r, 0).data(Qt::EditRole).toInt();
    return out;
}

} // namespace

// Papers 1 and 5 differ in status by 0x100000 alone (0x1 against 0x100001), and that bit is what
// hides paper 5. Absent, duplicate and not-found papers stay listed.
TEST(OperatablePaperModel, HidesCommittedPapersWhateverTheirOtherBits)
{
    auto papers = demoPapers();
    OperatablePaperModel model;
    // Attached before the source is set, so the tester also watches the proxy take on its source.
    // In Fatal mode a broken model rule aborts the run instead of being logged.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(papers.get());
    EXPECT_EQ(model.columnCount(), 11);
    EXPECT_EQ(paperIds(model), (QList<int>{1, 2, 3, 4, 6}));
    // Committing a paper later drops it; withdrawing the commit brings it back.
    papers->item(0, 9)->setData(0x100001, Qt::DisplayRole);
    EXPECT_EQ(paperIds(model), (QList<int>{2, 3, 4, 6}));
    // Source row 4 is paper 5. It returns between 4 and 6, its source position, while paper 1
    // stays hidden by the status written above.
    papers->item(4, 9)->setData(0x1, Qt::DisplayRole);
    EXPECT_EQ(paperIds(model), (QList<int>{2, 3, 4, 5, 6}));
}

// Filters run on top of OperatablePaperModel, so committed paper 5 is gone before they apply. Room
// 第2考场 holds papers 2 and 5, for example, yet the expected result is 2 alone.
TEST(PaperQueryModel, FilterTable)
{
    auto papers = demoPapers();
    OperatablePaperModel operatable;
    operatable.setSourceModel(papers.get());
    PaperQueryModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(&operatable);
    // An empty school, class, status or key puts no restriction on that field, and the fields that
    // are set must match together. The status is compared as text: 0x41000 reads as the duplicate
    // text, so paper 3 is found under duplicate and not under absent.
    struct Case
    {
        const char *what;
        QString school, banji, status, key;
        // Chooses what banji is compared with: 0 the class in column 7, 1 the room in column 8.
        int arrangement;
        QList<int> expected;
    } cases[] = {
        {"no filter", {}, {}, {}, {}, 0, {1, 2, 3, 4, 6}},
        {"normal", {}, {}, exceptionFlagText(0), {}, 0, {1}},
        {"absent: the duplicate absent paper reads 试卷重复", {}, {}, exceptionFlagText(0x40000), {}, 0, {2}},
        {"duplicate", {}, {}, exceptionFlagText(0x1000), {}, 0, {3}},
        {"not found", {}, {}, exceptionFlagText(0x2000), {}, 0, {4}},
        {"wrong subject", {}, {}, exceptionFlagText(0x80000), {}, 0, {6}},
        {"school", QStringLiteral("二中"), {}, {}, {}, 0, {3, 6}},
        {"class by class", {}, QStringLiteral("一班"), {}, {}, 0, {1, 3}},
        {"room by room", {}, QStringLiteral("第2考场"), {}, {}, 1, {2}},
        {"class name ignored when placed by room", {}, QStringLiteral("一班"), {}, {}, 1, {}},
        {"key 12 in number 2012 or in a name", {}, {}, {}, QStringLiteral("12"), 0, {1, 2}},
        {"key is case-sensitive", {}, {}, {}, QStringLiteral("ab"), 0, {}},
        {"key AB", {}, {}, {}, QStringLiteral("AB"), 0, {3}},
        {"key not trimmed", {}, {}, {}, QStringLiteral(" 12"), 0, {}},
        {"all together", QStringLiteral("一中"), QStringLiteral("二班"), exceptionFlagText(0x40000), QStringLiteral("李"), 0, {2}},
    };
    // One model serves the whole table. Both setters run for each case and replace every
    // criterion, so nothing carries over from the case before.
    for (const Case &c : cases) {
        model.setStudentIdType(1, c.arrangement);
        model.setFilter(c.school, c.banji, c.status, c.key);
        // EXPECT lets the remaining cases run after a failure, and the printed name tells which
        // one failed.
        EXPECT_EQ(paperIds(model), c.expected) << c.what;
    }
}

// The proxy sits directly on the papers here, without the layer that hides committed ones, so
// paper 5 counts in the rows below.
TEST(PaperQueryModel, HeadersRowNumbersChecksAndAlignment)
{
    auto papers = demoPapers();
    PaperQueryModel model;
    model.setSourceModel(papers.get());
    // The id type sets the header of column 4 and the arrangement that of column 6. Types 0 and 3
    // share one text, and arrangement 2 reads like 0.
    struct
    {
        int idType, arrangement;
        const char *h4, *h6;
    } headers[] = {{1, 0, "考号", "所属学校"}, {2, 1, "学号", "考试学校"}, {0, 0, "NORVEL号", "所属学校"}, {3, 2, "NORVEL号", "所属学校"}};
    for (const auto &h : headers) {
        model.setStudentIdType(h.idType, h.arrangement);
        EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QString::fromUtf8(h.h4));
        EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), QString::fromUtf8(h.h6));
    }
    // The two null entries are columns 4 and 6, whose headers vary and are checked above.
    const char *fixed[] = {"试卷id", "批次", "序号", "NORVEL号", nullptr, "姓名", nullptr, "班级", "考场", "试卷状态", "操作"};
    for (int s = 0; s < 11; ++s) {
        if (fixed[s]) {
            EXPECT_EQ(model.headerData(s, Qt::Horizontal).toString(), QString::fromUtf8(fixed[s])) << s;
        }
    }

    // Row numbers count the visible rows from 1.
    model.setFilter(QStringLiteral("二中"), {}, {}, {});
    // 二中 has papers 3, 5 and 6. ASSERT stops the test here on a wrong count, since the lines below
    // index these rows.
    ASSERT_EQ(model.rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(model.index(r, 2).data().toInt(), r + 1);
    // Never-checked rows read unchecked; a check written through the proxy
    // lands in the paper model's check-state role of column 2.
    EXPECT_EQ(model.index(0, 2).data(Qt::CheckStateRole).toInt(), 0);
    EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 5)) & Qt::ItemIsUserCheckable);
    // Visible row 1 is paper 5, which is source row 4. The next line reads the source item
    // directly to show that the proxy mapped the row and did not keep the check to itself.
    EXPECT_TRUE(model.setData(model.index(1, 2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(papers->item(4, 2)->data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // 132 is 0x84, Qt::AlignHCenter (0x04) with Qt::AlignVCenter (0x80), so the cell is centred
    // both ways.
    EXPECT_EQ(model.index(0, 7).data(Qt::TextAlignmentRole).toInt(), 132);
}

// The table spells out the rule: states 0 and 1 are listed even when empty, state 2 needs at least
// one paper, state 3 needs papers still uncommitted (5 of 6 is shown, 6 of 6 is not), and states 4
// and 5 are hidden even with papers.
TEST(ZWBatchModel, ListsOnlyBatchesWorthShowing)
{
    QStandardItemModel batches(0, 7);
    struct
    {
        int number, total, committed, state;
        bool shown;
    } rows[] = {
        {1, 0, 0, 0, true},  {2, 0, 0, 1, true},  {3, 0, 0, 2, false}, {4, 3, 0, 2, true},
        {5, 6, 6, 3, false}, {6, 6, 5, 3, true},  {7, 6, 0, 4, false}, {8, 2, 0, 5, false},
    };
    QList<int> expected;
    for (const auto &r : rows) {
        QList<QStandardItem *> cells;
        // Puts the number in column 0, total in 1, committed in 2 and state in 6; the cells
        // between are filler.
        for (const QVariant &v : QVariantList{r.number, r.total, r.committed, 0, QString(), QString(), r.state}) {
            auto *item = new QStandardItem;
            item->setData(v, Qt::DisplayRole);
            cells << item;
        }
        batches.appendRow(cells);
        if (r.shown)
            expected << r.number;
    }
    ZWBatchModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(&batches);
    EXPECT_EQ(model.columnCount(), 7);
    QList<int> shown;
    for (int r = 0; r < model.rowCount(); ++r)
        shown << model.index(r, 0).data().toInt();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), 132);
    EXPECT_FALSE(model.index(0, 1).data(Qt::TextAlignmentRole).isValid());
    // A stopped empty batch appears once it holds papers.
    batches.item(2, 1)->setData(1, Qt::DisplayRole);
    // Row 2 is batch 3, in state 2 with no papers. Raising its total to 1 must make the proxy
    // filter again by itself, giving five rows instead of four.
    EXPECT_EQ(model.rowCount(), expected.size() + 1);
}

// The column count depends on the parent: the root reports 2 although the source has 3 top-level
// columns, while the rows under an exam report their full 11.
TEST(ZWExamModel, ExamLevelHasTwoColumnsSubjectsKeepTheirs)
{
    QStandardItemModel exams;
    auto *exam = new QStandardItem(QStringLiteral("1001"));
    exams.appendRow({exam, new QStandardItem(QStringLiteral("期中考试")), new QStandardItem(QStringLiteral("x"))});
    QList<QStandardItem *> subject;
    for (int c = 0; c < 11; ++c)
        subject << new QStandardItem(QString::number(c));
    // Subjects hang under the item in column 0, the column by which tree models conventionally
    // carry children.
    exam->appendRow(subject);
    ZWExamModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(&exams);
    EXPECT_EQ(model.columnCount(), 2);
    const QModelIndex examRow = model.index(0, 0);
    EXPECT_EQ(model.columnCount(examRow), 11);
    // Column 4 lies beyond the two columns of the exam level, so this shows that the narrowing
    // does not reach the subjects.
    EXPECT_EQ(model.index(0, 4, examRow).data().toString(), QStringLiteral("4"));
}

// Text that is not a number gives an empty string in both delegates, not a batch 0 or a normal
// status. With several bits set one text wins: 0x41000 shows the duplicate text, not 缺考.
TEST(Delegates, BatchAndStatusTexts)
{
    PiciItem pici;
    ZhuangTaiItem status;
    const QLocale locale;
    EXPECT_EQ(pici.displayText(3, locale), QStringLiteral("第3次扫描"));
    EXPECT_EQ(pici.displayText(QStringLiteral("abc"), locale), QString());
    EXPECT_EQ(status.displayText(0x41000, locale), exceptionFlagText(0x1000));
    EXPECT_EQ(status.displayText(0x40000, locale), QStringLiteral("缺考"));
    EXPECT_EQ(status.displayText(QStringLiteral("x"), locale), QString());
}

// Each list is a chain of two models: the inner one reduces the students to distinct values, the
// outer one puts a choice row on top.
TEST(SchoolAndClassModels, OncePerValueWithChoiceRow)
{
    QStandardItemModel students(0, 24);
    // Fills just the columns these lists read: unit id 7, school 8, class 11, room 19. Rows are
    // appended after the models are connected, so the lists have to grow as students arrive.
    auto add = [&](const QString &unitId, const QString &school, const QString &klass, const QString &room) {
        QList<QStandardItem *> row;
        for (int c = 0; c < 24; ++c)
            row << new QStandardItem;
        row[7]->setText(unitId);
        row[8]->setText(school);
        row[11]->setText(klass);
        row[19]->setText(room);
        students.appendRow(row);
    };
    SchoolModel schools;
    SchoolExtModel schoolExt;
    QAbstractItemModelTester t1(&schoolExt, QAbstractItemModelTester::FailureReportingMode::Fatal);
    schoolExt.setSourceModel(&schools);
    BanjiKaochangModel classes;
    BanjiExtModel classExt;
    QAbstractItemModelTester t2(&classExt, QAbstractItemModelTester::FailureReportingMode::Fatal);
    classExt.setSourceModel(&classes);
    EXPECT_EQ(schoolExt.rowCount(), 1);
    EXPECT_EQ(schoolExt.index(0, 0).data().toString(), QStringLiteral("请选择学校"));
    EXPECT_EQ(classExt.index(0, 0).data().toString(), QStringLiteral("请选择班级"));
    schools.setSourceModel(&students);
    classes.setSourceModel(&students);
    add("1", "A", QStringLiteral("一班"), QStringLiteral("第1考场"));
    add("2", "B", QStringLiteral("一班"), QStringLiteral("第2考场"));
    add("1", "A", QStringLiteral("二班"), QStringLiteral("第1考场"));
    add("3", "C", QStringLiteral("三班"), QStringLiteral("第3考场"));
    QStringList list;
    for (int r = 0; r < schoolExt.rowCount(); ++r)
        list << schoolExt.index(r, 0).data().toString();
    EXPECT_EQ(list, (QStringList{QStringLiteral("请选择学校"), "A", "B", "C"}));
    EXPECT_FALSE(schoolExt.index(0, 0).data(Qt::ToolTipRole).isValid());
    // The choice row has no source row, so it maps to an invalid index that callers must expect.
    // Other rows are shifted by one: row 2 is B, source row 1.
    EXPECT_FALSE(schoolExt.mapToSource(schoolExt.index(0, 0)).isValid());
    EXPECT_EQ(schoolExt.mapToSource(schoolExt.index(2, 0)).row(), 1);
    // School B's class list shows its 一班 although school A listed one first.
    classes.setSchoolId("2");
    // The choice row plus 一班. The first 一班 belongs to school A; if that filtered-out student
    // counted as the first occurrence, B's own would be dropped as a repeat.
    ASSERT_EQ(classExt.rowCount(), 2);
    EXPECT_EQ(classExt.index(1, 0).data().toString(), QStringLiteral("一班"));
    classes.setSchoolId(QString());
    // An empty school id lifts the restriction: three distinct classes plus the choice row.
    EXPECT_EQ(classExt.rowCount(), 4);
    // Both layers are told of the arrangement: the inner one has to list rooms instead of classes,
    // the outer one has to change the text of its choice row.
    classes.setArrangement(1);
    classExt.setArrangement(1);
    EXPECT_EQ(classExt.index(0, 0).data().toString(), QStringLiteral("请选择考场"));
    list.clear();
    for (int r = 1; r < classExt.rowCount(); ++r)
        list << classExt.index(r, 0).data().toString();
    // Students 1 and 3 share 第1考场, which is listed once.
    EXPECT_EQ(list, (QStringList{QStringLiteral("第1考场"), QStringLiteral("第2考场"), QStringLiteral("第3考场")}));
}

// A change in a column the lists read updates them; a change elsewhere (an
// upload state) leaves the filter alone, so a status page of thousands of
// students does not re-run it for every state change.
TEST(SchoolAndClassModels, DataChangesRefilterOnlyForTheColumnsTheyRead)
{
    QStandardItemModel students(0, 24);
    for (const auto &r : {std::make_tuple("1", "A", "一班"), std::make_tuple("1", "A", "二班"), std::make_tuple("2", "B", "一班")}) {
        QList<QStandardItem *> row;
        for (int c = 0; c < 24; ++c)
            row << new QStandardItem;
        row[7]->setText(QString::fromUtf8(std::get<0>(r)));
        row[8]->setText(QString::fromUtf8(std::get<1>(r)));
        row[11]->setText(QString::fromUtf8(std::get<2>(r)));
        students.appendRow(row);
    }
    SchoolModel schools;
    schools.setSourceModel(&students);
    BanjiKaochangModel classes;
    classes.setSourceModel(&students);
    // Limits the class list to the first two students; the third, in school 2, stays outside until
    // its id changes below.
    classes.setSchoolId(QStringLiteral("1"));
    QAbstractItemModelTester t1(&schools, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester t2(&classes, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto values = [](const QAbstractItemModel &m) {
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r)
            out << m.index(r, 0).data().toString();
        return out;
    };
    ASSERT_EQ(values(schools), (QStringList{"A", "B"}));
    ASSERT_EQ(values(classes), (QStringList{QStringLiteral("一班"), QStringLiteral("二班")}));

    // Listed columns: a renamed school and class show at once.
    students.item(2, 8)->setText(QStringLiteral("C"));
    // Row 2 was the one student of B, so B disappears and C takes its place.
    EXPECT_EQ(values(schools), (QStringList{"A", "C"}));
    students.item(1, 11)->setText(QStringLiteral("三班"));
    EXPECT_EQ(values(classes), (QStringList{QStringLiteral("一班"), QStringLiteral("三班")}));
    // The school id that admits() reads: a student of school 2's 四班 moves
    // to school 1, whose list gains 四班.
    students.item(2, 11)->setText(QStringLiteral("四班"));
    // No change yet: the renamed class belongs to a student of school 2. Editing the id next
    // changes neither a class nor a school name, so 四班 can appear only if column 7 is watched too.
    EXPECT_EQ(values(classes), (QStringList{QStringLiteral("一班"), QStringLiteral("三班")}));
    students.item(2, 7)->setText(QStringLiteral("1"));
    EXPECT_EQ(values(classes), (QStringList{QStringLiteral("一班"), QStringLiteral("三班"), QStringLiteral("四班")}));

    // Upload-state columns: the lists stay as they are.
    QSignalSpy schoolLayout(&schools, &QAbstractItemModel::layoutChanged);
    // The spies are created after the edits above, so their counts start at zero and cover just
    // the upload-state writes.
    QSignalSpy schoolRows(&schools, &QAbstractItemModel::rowsRemoved);
    QSignalSpy classRows(&classes, &QAbstractItemModel::rowsInserted);
    for (int r = 0; r < students.rowCount(); ++r) {
        students.item(r, 22)->setData(1, Qt::DisplayRole);
        students.item(r, 23)->setText(QStringLiteral("teacher01"));
    }
    EXPECT_EQ(values(schools), (QStringList{"A", "C"}));
    EXPECT_EQ(values(classes), (QStringList{QStringLiteral("一班"), QStringLiteral("三班"), QStringLiteral("四班")}));
    // Equal values alone would not show a list that was rearranged or rebuilt to the same content;
    // the signal counts catch that.
    EXPECT_EQ(schoolLayout.count() + schoolRows.count() + classRows.count(), 0);
}
