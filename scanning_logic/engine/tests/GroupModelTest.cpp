/*
 * Checks a grouping proxy model against groups computed from scratch. Edits go to a small
 * in-memory table, whose Qt notifications drive the proxy; the outcome is then compared cell by
 * cell with a regrouping that reads the table's rows directly. Qt's model tester watches the proxy
 * at the same time and reports broken model rules as log messages, so the log capture has to exist
 * before the tester. One test applies a long run of random edits, another counts the signals of
 * single edits, and the rest cover grouping roles, refused arguments, and a source that is reset,
 * replaced or destroyed.
 */
#include "LogCapture.h"
#include "engine/GroupModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QSignalSpy>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using pm::groupmodel::GroupKey;
using pm::groupmodel::GroupModel;
using Row = QVector<QVariant>;

// A plain table whose every change is one of the notifications the grouping
// model follows.
class Table : public QAbstractTableModel
{
public:
    explicit Table(int columns) : m_columns(columns) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A valid parent is a cell, and cells of a flat table have no children; returning the row
        // count here would make the table look like an endless tree.
        return parent.isValid() ? 0 : m_rows.size();
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_columns;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return QVariant();
        // value() yields an invalid QVariant when a row holds fewer cells than the table has
        // columns, while the row number itself must be in range.
        return m_rows.at(index.row()).value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The text carries the source column number, so a header read through the proxy tells
        // which source column is shown there.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QStringLiteral("col%1").arg(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    void insert(int at, const QVector<Row> &rows)
    {
        // The last row is inclusive: three rows at 2 are announced as 2 to 4. The list must not be
        // empty, since that would announce a last row before the first. The announcement comes
        // before the change because listeners may still read the old rows.
        beginInsertRows(QModelIndex(), at, at + rows.size() - 1);
        for (int i = 0; i < rows.size(); ++i)
            m_rows.insert(at + i, rows.at(i));
        endInsertRows();
    }
    void remove(int at, int count)
    {
        // Needs a count of at least 1 and a range that lies within the table.
        beginRemoveRows(QModelIndex(), at, at + count - 1);
        m_rows.remove(at, count);
        endRemoveRows();
    }
    // Moves rows start .. start + count - 1 to stand before row destination
    // (numbered before the move).
    bool move(int start, int count, int destination)
    {
        // Qt refuses a destination from start to start + count, as the block would stay where it
        // is. Nothing has changed by then, and endMoveRows() must not follow a refused begin.
        if (!beginMoveRows(QModelIndex(), start, start + count - 1, QModelIndex(), destination))
            return false;
        const QVector<Row> block = m_rows.mid(start, count);
        m_rows.remove(start, count);
        // Taking the block out shifts the rows after it up by count, so a destination below the
        // block shifts too: rows 1 and 2 moved before row 5 go back in at 3. A destination above
        // the block stays as it is.
        const int at = destination > start ? destination - count : destination;
        for (int i = 0; i < count; ++i)
            m_rows.insert(at + i, block.at(i));
        endMoveRows();
        return true;
    }
    void set(int row, int column, const QVariant &value)
    {
        m_rows[row][column] = value;
        // Sent even when the new value equals the old one. Naming the two roles matters to a proxy
        // that groups by another role, which can tell that its keys are untouched.
        emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole, Qt::EditRole});
    }
    // Changes a rectangle at once, announced with an empty role list.
    void setBlock(int top, int bottom, int left, int right, const std::function<QVariant(int, int)> &value)
    {
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                m_rows[r][c] = value(r, c);
        // By Qt's convention an empty role list means that any role may have changed, so the proxy
        // can't skip its keys on account of the roles.
        emit dataChanged(index(top, left), index(bottom, right), {});
    }
    void resetTo(const QVector<Row> &rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    // Reverses the row order as a sort would: a new layout.
    void reverse()
    {
        emit layoutAboutToBeChanged();
        std::reverse(m_rows.begin(), m_rows.end());
        // The persistent indexes are rewritten between the two layout signals, because listeners
        // look up their new places when layoutChanged arrives. Both lists must have the same
        // order; of three rows, row 0 becomes 2 and row 1 stays.
        const QModelIndexList held = persistentIndexList();
        QModelIndexList moved;
        for (const QModelIndex &idx : held)
            moved.append(index(m_rows.size() - 1 - idx.row(), idx.column()));
        changePersistentIndexList(held, moved);
        emit layoutChanged();
    }
    // Lets the expected groups be computed from the stored rows without passing through data().
    const QVector<Row> &rows() const { return m_rows; }

private:
    int m_columns;
    QVector<Row> m_rows;
};

// A group as it should appear in the proxy: its key, and the first source row that has this key,
// whose cells stand for the whole group.
struct ExpectedGroup
{
    GroupKey key;
    int representative;
};

// Groups the source from scratch: one group per key, in the order of each
// key's first row.
std::vector<ExpectedGroup> regroup(const Table &table, const QVector<int> &groupColumns)
{
    std::vector<ExpectedGroup> groups;
    // Rows are told apart by a text built here, not by GroupKey's own comparison, so the two
    // notions of equality check each other. Class b with round 1 gives "s:b|n:1|"; the number 5
    // gives "n:5|" but the text 5 gives "s:5|".
    std::map<QString, size_t> seen;
    for (int r = 0; r < table.rows().size(); ++r) {
        GroupKey key;
        QString text;
        for (int c : groupColumns) {
            const QVariant v = table.rows().at(r).at(c);
            key.values.append(GroupKey::normalised(v));
            // Numbers of any type are equal by value; text is text.
            if (!v.isValid())
                text += QStringLiteral("none|");
            else if (v.userType() == QMetaType::QString || v.userType() == QMetaType::QByteArray)
                text += QStringLiteral("s:") + v.toString() + QLatin1Char('|');
            else
                text += QStringLiteral("n:") + QString::number(v.toDouble(), 'g', 17) + QLatin1Char('|');
        }
        // Rows are visited from the top, so the first one with a key becomes its representative,
        // and the groups come out in ascending order of representatives: A B A C gives 0, 1, 3.
        if (seen.count(text) == 0) {
            seen[text] = groups.size();
            groups.push_back({key, r});
        }
    }
    return groups;
}

// Compares the proxy cell by cell with a regrouping of its source.
void expectRegrouped(const GroupModel &proxy, const Table &table, const QVector<int> &groupColumns,
                     const QVector<int> &dataColumns)
{
    const auto expected = regroup(table, groupColumns);
    // The counts come first because the loops index the expected groups by proxy row. A failed
    // ASSERT leaves only this function, so a caller that must stop has to check for failures
    // itself.
    ASSERT_EQ(proxy.rowCount(), int(expected.size()));
    ASSERT_EQ(proxy.columnCount(), dataColumns.size());
    for (int row = 0; row < proxy.rowCount(); ++row) {
        const int rep = expected.at(size_t(row)).representative;
        for (int c = 0; c < dataColumns.size(); ++c) {
            const QModelIndex idx = proxy.index(row, c);
            // Proxy columns follow the order of dataColumns, not of the source: with {0, 3, 1},
            // proxy column 1 shows source column 3.
            ASSERT_EQ(proxy.mapToSource(idx), table.index(rep, dataColumns.at(c))) << "row " << row;
            ASSERT_EQ(idx.data(), table.rows().at(rep).at(dataColumns.at(c))) << "row " << row;
            ASSERT_EQ(proxy.mapFromSource(table.index(rep, dataColumns.at(c))), idx);
        }
    }
    // Only representatives map back.
    for (int r = 0; r < table.rowCount(); ++r) {
        bool isRep = false;
        for (const auto &g : expected)
            isRep = isRep || g.representative == r;
        // Asked in a column the proxy shows, so that the row alone decides whether the index maps.
        // This needs at least one data column.
        ASSERT_EQ(proxy.mapFromSource(table.index(r, dataColumns.first())).isValid(), isRep) << "source row " << r;
    }
    EXPECT_FALSE(proxy.index(proxy.rowCount(), 0).isValid());
    EXPECT_FALSE(proxy.index(0, proxy.columnCount()).isValid());
    // The groups form a flat list: only the root has children, and the members of a group are not
    // offered as child rows.
    EXPECT_EQ(proxy.hasChildren(), proxy.rowCount() > 0);
    if (proxy.rowCount() > 0) {
        EXPECT_FALSE(proxy.hasChildren(proxy.index(0, 0)));
    }
}

// Counts the marker that Qt's model tester puts into its messages in Warning mode, where a broken
// rule is logged and the program goes on.
int modelTesterFailures(const tallmark::test::LogCapture &log)
{
    return log.count(QStringLiteral("FAIL!"));
}

// Applies random edits of seven kinds and checks after each one that the proxy equals a fresh
// regrouping, that persistent indexes followed their groups, and that a view kept its current row.
TEST(GroupModelTest, RandomEditsMatchARegroupingAfterEveryStep)
{
    // Columns: 0 name, 1 class (text key), 2 round (int key), 3 score.
    const QVector<int> groupColumns{1, 2};
    // Out of source order on purpose of the mapping checks: class is both key and shown, while
    // round is a key that no proxy column shows.
    const QVector<int> dataColumns{0, 3, 1};
    Table table(4);
    GroupModel proxy;
    proxy.setSource(&table, groupColumns, dataColumns);
    // Stands before the tester, which already checks the model while it is being constructed.
    tallmark::test::LogCapture log;
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
    QTreeView view;
    view.setModel(&proxy);

    // The fixed seed repeats the same edits on each run of one build, so a reported step can be
    // reached again. Other standard libraries may draw different numbers.
    std::mt19937 rng(20201);
    // Both ends are included and lo must not exceed hi, so picking up to rows - 1 needs a table
    // with rows.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const QStringList classes{QStringLiteral("一班"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    int serial = 0;
    auto newRow = [&]() {
        ++serial;
        // Four classes and two rounds allow at most 8 keys, so groups often share rows, lose their
        // representative or vanish. Each new row gets its own name and score, which makes a wrong
        // representative visible.
        return Row{QStringLiteral("n%1").arg(serial), classes.at(pick(0, 3)), pick(0, 1), serial * 10};
    };

    std::map<QString, int> opCounts;
    for (int step = 0; step < 1500; ++step) {
        // Remember every group's proxy row and the view's current row.
        std::vector<std::pair<QPersistentModelIndex, GroupKey>> held;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            // The key is read from the source through the representative, since the proxy doesn't
            // show the round. It has to be taken before the edit, while the row still has its old
            // values.
            const QModelIndex rep = proxy.mapToSource(proxy.index(row, 0));
            GroupKey key;
            for (int c : groupColumns)
                key.values.append(GroupKey::normalised(table.rows().at(rep.row()).at(c)));
            held.emplace_back(QPersistentModelIndex(proxy.index(row, pick(0, 2))), key);
        }
        GroupKey currentKey;
        if (!held.empty()) {
            const auto &chosen = held.at(size_t(pick(0, int(held.size()) - 1)));
            view.setCurrentIndex(chosen.first);
            currentKey = chosen.second;
        }

        const int rows = table.rowCount();
        // With fewer than 4 rows only inserts happen, which keeps the ranges of the other edits
        // valid. Above 40 rows an insert turns into a removal, so the table never exceeds 43 rows.
        int op = rows < 4 ? 0 : pick(0, 6);
        if (rows > 40 && op == 0)
            op = 1;
        switch (op) {
        case 0: {
            QVector<Row> added;
            for (int n = pick(1, 3); n > 0; --n)
                added.append(newRow());
            table.insert(pick(0, rows), added);
            opCounts["insert"]++;
            break;
        }
        case 1: {
            const int at = pick(0, rows - 1);
            // Cut off at the table's end: with 10 rows, removing 3 from row 9 removes just one.
            table.remove(at, std::min(pick(1, 3), rows - at));
            opCounts["remove"]++;
            break;
        }
        case 2: {
            const int start = pick(0, rows - 1);
            const int count = std::min(pick(1, 3), rows - start);
            int destination = pick(0, rows);
            // A destination that would leave the block in place goes to an end of the table
            // instead. With 10 rows, start 4 and count 2, destination 4 becomes 0, and 5 or 6
            // become 10. A block already at that end is still refused, and such a step isn't
            // counted.
            if (destination >= start && destination <= start + count)
                destination = destination <= start ? 0 : rows;
            if (table.move(start, count, destination))
                opCounts["move"]++;
            break;
        }
        case 3:
            // May draw the class the row already has, which tests a key column announced as
            // changed with its key intact.
            table.set(pick(0, rows - 1), 1, classes.at(pick(0, 3)));
            opCounts["class change"]++;
            break;
        case 4:
            table.set(pick(0, rows - 1), 2, pick(0, 1));
            opCounts["round change"]++;
            break;
        case 5:
            // Gives column 0 or 3, the two that are not keys.
            table.set(pick(0, rows - 1), pick(0, 1) * 3, QStringLiteral("v%1").arg(step));
            opCounts["data change"]++;
            break;
        default: {
            const int top = pick(0, rows - 1);
            const int bottom = std::min(rows - 1, top + pick(0, 3));
            const int left = pick(0, 3);
            const int right = pick(left, 3);
            // One notification can cover keys and plain data of up to four rows, so several rows
            // may change group at once. A new value is drawn for each cell.
            table.setBlock(top, bottom, left, right, [&](int, int c) -> QVariant {
                if (c == 1)
                    return classes.at(pick(0, 3));
                if (c == 2)
                    return pick(0, 1);
                return QStringLiteral("w%1").arg(pick(0, 999));
            });
            opCounts["block change"]++;
            break;
        }
        }

        ASSERT_EQ(modelTesterFailures(log), 0) << "step " << step << ": " << log.texts().join('\n').toStdString();
        expectRegrouped(proxy, table, groupColumns, dataColumns);
        // Ends the run at the first bad step, whether an ASSERT or an EXPECT failed in the helper;
        // later steps would only repeat the damage.
        if (HasFatalFailure() || HasFailure())
            FAIL() << "after step " << step << " (op " << op << ")";

        // Groups that are still there kept their indexes; gone ones are invalid.
        const auto expected = regroup(table, groupColumns);
        // Finds the group's row after the edit, or -1 when no row has the key any more.
        auto rowOf = [&expected](const GroupKey &key) {
            for (size_t i = 0; i < expected.size(); ++i)
                if (expected.at(i).key == key)
                    return int(i);
            return -1;
        };
        for (const auto &h : held) {
            // A group is identified by its key alone. If one block change turns the only b row
            // into c and another row into b, the index held for b must survive and follow it.
            const int row = rowOf(h.second);
            if (row < 0) {
                ASSERT_FALSE(h.first.isValid()) << "step " << step;
            } else {
                ASSERT_TRUE(h.first.isValid()) << "step " << step;
                ASSERT_EQ(h.first.row(), row) << "step " << step;
            }
        }
        if (!held.empty()) {
            const int row = rowOf(currentKey);
            // When the current group is gone the view chooses another row by itself, so nothing is
            // expected then.
            if (row >= 0) {
                ASSERT_EQ(view.currentIndex().row(), row) << "step " << step;
            }
        }
    }
    // Guards against a run that passes because some kind of edit hardly ever happened. An evenly
    // drawn kind comes up about 214 times in 1500 steps.
    for (const char *name : {"insert", "remove", "move", "class change", "round change", "data change", "block change"})
        EXPECT_GT(opCounts[name], 50) << name;
}

// Counts signals, not rows: emptying a model of two groups is expected to send two removals.
struct Notifications
{
    int inserted = 0;
    int removed = 0;
    int moved = 0;
    int changed = 0;
};

// One edit on a small table, with the exact signals it may cause. The counts cover the action
// alone, not the filling of the table.
struct EdgeCase
{
    const char *name;
    QVector<QVariant> keys; // one source row per key; column 1 holds it
    std::function<void(Table &)> action;
    QVector<int> expectedRepresentatives; // source rows, in proxy order, after the action
    Notifications expected;
};

TEST(GroupModelTest, EdgeCases)
{
    const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C");
    // Removing the first A from A B A C leaves B A C: A now stands second, which is one move, and
    // is shown by another row, which is one change. When the only B becomes C, the rows are A C A
    // C: B's row goes, and C is then already second, so it changes without a move.
    const std::vector<EdgeCase> cases{
        {"keys A B A C give A B C, shown by their first rows", {A, B, A, C}, [](Table &) {}, {0, 1, 3}, {}},
        {"removing the first A makes the second represent it, moved below B",
         {A, B, A, C}, [](Table &t) { t.remove(0, 1); }, {0, 1, 2}, {0, 0, 1, 1}},
        {"a new key before all others is one insert at row 0",
         {A, B, A, C}, [](Table &t) { t.insert(0, {Row{"new", "D", 0, 0}}); }, {0, 1, 2, 4}, {1, 0, 0, 0}},
        {"the sole member of B changing to C removes B and C moves up its representative",
         {A, B, A, C}, [](Table &t) { t.set(1, 1, QStringLiteral("C")); }, {0, 1}, {0, 1, 0, 1}},
        {"the sole member of B changing to a new key replaces the row",
         {A, B, A, C}, [](Table &t) { t.set(1, 1, QStringLiteral("E")); }, {0, 1, 3}, {1, 1, 0, 0}},
        {"a non-key change of a row that is no representative is silent",
         {A, B, A, C}, [](Table &t) { t.set(2, 0, QStringLiteral("x")); }, {0, 1, 3}, {}},
        {"a non-key change of a representative changes its row",
         {A, B, A, C}, [](Table &t) { t.set(0, 3, 99); }, {0, 1, 3}, {0, 0, 0, 1}},
        {"moving C to the top moves its row once",
         {A, B, A, C}, [](Table &t) { t.move(3, 1, 0); }, {0, 1, 2}, {0, 0, 1, 0}},
        {"a row joining an existing group before its representative",
         {A, B, A, C}, [](Table &t) { t.insert(1, {Row{"new", "C", 0, 0}}); }, {0, 1, 2}, {0, 0, 1, 1}},
        {"equal numbers of any type are one key, text is another",
         {5, QStringLiteral("5"), qlonglong(5), 5.0, QByteArray("5")}, [](Table &) {}, {0, 1}, {}},
        {"no value is a key of its own", {QVariant(), A, QVariant()}, [](Table &) {}, {0, 1}, {}},
        {"removing every row empties the model", {A, B, A}, [](Table &t) { t.remove(0, 3); }, {}, {0, 2, 0, 0}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        Table table(4);
        QVector<Row> rows;
        for (int i = 0; i < tc.keys.size(); ++i)
            rows.append(Row{QStringLiteral("r%1").arg(i), tc.keys.at(i), 0, i});
        // Table::insert() can't announce an empty list.
        if (!rows.isEmpty())
            table.insert(0, rows);
        GroupModel proxy;
        // The key column is not among the shown ones, so a changed key can reach the proxy only
        // through the grouping.
        proxy.setSource(&table, QVector<int>{1}, QVector<int>{0, 3});
        tallmark::test::LogCapture log;
        QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
        // The spies are attached after setSource(), so its own signals don't enter the counts.
        QSignalSpy inserted(&proxy, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&proxy, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&proxy, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&proxy, &QAbstractItemModel::dataChanged);

        tc.action(table);

        EXPECT_EQ(modelTesterFailures(log), 0) << log.texts().join('\n').toStdString();
        EXPECT_EQ(inserted.count(), tc.expected.inserted);
        EXPECT_EQ(removed.count(), tc.expected.removed);
        EXPECT_EQ(moved.count(), tc.expected.moved);
        EXPECT_EQ(changed.count(), tc.expected.changed);
        QVector<int> representatives;
        for (int row = 0; row < proxy.rowCount(); ++row)
            representatives.append(proxy.mapToSource(proxy.index(row, 0)).row());
        EXPECT_EQ(representatives, tc.expectedRepresentatives);
        expectRegrouped(proxy, table, {1}, {0, 3});
    }
}

TEST(GroupModelTest, GroupsByAChosenRole)
{
    // Answers the user role with the parity of the row, so rows 0 and 2 form one group and 1 and 3
    // the other, whereas the display texts of column 1 would give four groups.
    class Roles : public Table
    {
    public:
        Roles() : Table(2) {}
        QVariant data(const QModelIndex &index, int role) const override
        {
            if (role == Qt::UserRole)
                return index.row() % 2;
            return Table::data(index, role);
        }
    } table;
    table.insert(0, {Row{"a", "x"}, Row{"b", "y"}, Row{"c", "z"}, Row{"d", "w"}});
    GroupModel proxy;
    proxy.setSource(&table, QVector<QPair<int, int>>{{1, Qt::UserRole}}, QVector<int>{0});
    ASSERT_EQ(proxy.rowCount(), 2);
    EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("a"));
    EXPECT_EQ(proxy.index(1, 0).data().toString(), QStringLiteral("b"));

    // A change announced for another role leaves the keys alone.
    QSignalSpy changed(&proxy, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&proxy, &QAbstractItemModel::rowsRemoved);
    // Hits the key column in the second group's representative. It stays silent because the
    // announced roles don't include the grouping role and column 1 isn't shown.
    table.set(1, 1, QStringLiteral("q"));
    EXPECT_EQ(proxy.rowCount(), 2);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST(GroupModelTest, EmptyColumnListsAreRefusedAndChangeNothing)
{
    Table table(2);
    table.insert(0, {Row{"a", "x"}, Row{"b", "y"}});
    GroupModel proxy;
    proxy.setSource(&table, QVector<int>{1}, QVector<int>{0});
    ASSERT_EQ(proxy.rowCount(), 2);
    QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);
    // Each pair leaves one of the two lists empty while the other is valid.
    for (const auto &columns : {std::make_pair(QVector<int>{}, QVector<int>{0}),
                                std::make_pair(QVector<int>{1}, QVector<int>{})}) {
        try {
            proxy.setSource(&table, columns.first, columns.second);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("设置源时，分组列和数据列不能为空"));
        }
    }
    // The refusal must come before any reset: the earlier source, columns and groups are still in
    // place.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(proxy.rowCount(), 2);
    EXPECT_EQ(proxy.sourceModel(), &table);

    // The same source and columns again do nothing; new columns reset.
    proxy.setSource(&table, QVector<int>{1}, QVector<int>{0});
    EXPECT_EQ(resets.count(), 0);
    proxy.setSource(&table, QVector<int>{0}, QVector<int>{1, 0});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(proxy.columnCount(), 2);
    // The data columns are now {1, 0}, so the first header comes from source column 1.
    EXPECT_EQ(proxy.headerData(0, Qt::Horizontal).toString(), QStringLiteral("col1"));
    EXPECT_FALSE(proxy.headerData(2, Qt::Horizontal).isValid());

    // No source: an empty model that follows nothing.
    proxy.setSource(nullptr, QVector<int>{}, QVector<int>{});
    // Without a source, empty lists are accepted. The spy keeps counting, so this is the second
    // reset after the one for the new columns.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(proxy.sourceModel(), nullptr);
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_FALSE(proxy.hasChildren());
    table.insert(0, {Row{"c", "z"}});
    EXPECT_EQ(proxy.rowCount(), 0);
}

TEST(GroupModelTest, ADestroyedSourceLeavesAnEmptyModel)
{
    // On the heap, so that the table can be destroyed while the proxy lives on.
    auto table = std::make_unique<Table>(2);
    table->insert(0, {Row{"a", "x"}, Row{"b", "y"}, Row{"c", "x"}});
    GroupModel proxy;
    proxy.setSource(table.get(), QVector<int>{1}, QVector<int>{0});
    QPersistentModelIndex held(proxy.index(1, 0));
    QSignalSpy resets(&proxy, &QAbstractItemModel::modelReset);
    table.reset();
    // The source's end reaches the proxy as a single reset, which also invalidates persistent
    // indexes and drops the columns.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(proxy.columnCount(), 0);
    EXPECT_FALSE(held.isValid());
    EXPECT_EQ(proxy.sourceModel(), nullptr);
}

TEST(GroupModelTest, ASourceResetOrNewLayoutRegroups)
{
    Table table(2);
    table.insert(0, {Row{"a", "x"}, Row{"b", "y"}, Row{"c", "x"}});
    GroupModel proxy;
    proxy.setSource(&table, QVector<int>{1}, QVector<int>{0});
    tallmark::test::LogCapture log;
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);

    table.reverse();
    expectRegrouped(proxy, table, {1}, {0});
    // The keys read x, y, x in both directions, so only the representative shows that the new
    // layout was followed: x was shown by a and is now shown by c.
    EXPECT_EQ(proxy.index(0, 0).data().toString(), QStringLiteral("c"));

    table.resetTo({Row{"d", "z"}, Row{"e", "z"}});
    expectRegrouped(proxy, table, {1}, {0});
    // Later edits land on the regrouped rows.
    table.insert(2, {Row{"f", "w"}, Row{"g", "z"}});
    // The rows are now e, f, g with keys z, w, z. Group z loses its representative d and passes to
    // e, staying ahead of w.
    table.remove(0, 1);
    expectRegrouped(proxy, table, {1}, {0});
    EXPECT_EQ(modelTesterFailures(log), 0) << log.texts().join('\n').toStdString();
}

TEST(GroupModelTest, ReplacingTheSourceFollowsOnlyTheNewOne)
{
    Table first(2);
    first.insert(0, {Row{"a", "x"}});
    Table second(2);
    second.insert(0, {Row{"b", "y"}, Row{"c", "z"}});
    GroupModel proxy;
    proxy.setSource(&first, QVector<int>{1}, QVector<int>{0});
    proxy.setSource(&second, QVector<int>{1}, QVector<int>{0});
    EXPECT_EQ(proxy.rowCount(), 2);
    QSignalSpy inserted(&proxy, &QAbstractItemModel::rowsInserted);
    // A row with a new key would add a group if the proxy were still connected to the first table.
    first.insert(0, {Row{"d", "w"}});
    EXPECT_EQ(inserted.count(), 0);
    second.insert(2, {Row{"e", "v"}});
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(proxy.rowCount(), 3);
}

} // namespace
