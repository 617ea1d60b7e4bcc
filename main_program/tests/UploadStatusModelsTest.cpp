// The scan status page's models over student models filled with the
// student table's 24 columns.
#include "ExamUploadModel.h"
#include "UploadSchoolTotalModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

// One student of the fixture. Fields left out of an initializer keep their defaults, so a student
// counts as not uploaded unless `uploaded` is set.
struct St
{
    QString id;
    QString schoolId;
    QString school;
    QString classId;
    QString className;
    QString name;
    int uploaded = 0;
    QString uploader;
    QString room;
    QString roomNumber;
};

// Spreads a student over the columns the status models read: school in 7 and 8, class in 10 and
// 11, room in 19 and 20, upload state in 22 and uploader in 23. A field put in the wrong column
// here would make the filters and tallies below fail.
void addStudent(QStandardItemModel &model, const St &s)
{
    // Every column gets an item, also those no field fills, because `set` dereferences the item of
    // its column. The model owns the items once the row is appended.
    QList<QStandardItem *> row;
    for (int c = 0; c < 24; ++c)
        row << new QStandardItem;
    auto set = [&](int c, const QVariant &v) { row.at(c)->setData(v, Qt::EditRole); };
    set(0, s.id);
    set(7, s.schoolId);
    set(8, s.school);
    set(10, s.classId);
    set(11, s.className);
    set(12, s.name);
    set(19, s.room);
    set(20, s.roomNumber);
    set(22, s.uploaded);
    set(23, s.uploader);
    model.appendRow(row);
}

// Six students whose values overlap on purpose. School ids "1" and "12" share a prefix, and both
// schools have a class "1班", under class ids 23 and 3. Uploads come from "me", from "other" or are
// missing. The expected lists and tallies below are counted from these rows, so a change here
// changes them too. The parent deletes the model.
QStandardItemModel *students(QObject *parent)
{
    auto *m = new QStandardItemModel(0, 24, parent);
    const St rows[] = {
        {"2012001", "1", "一中", "23", "1班", "张三", 1, "me", "第2考场", "2"},
        {"2012002", "12", "十二中", "3", "1班", "李四12", 1, "other", "第1考场", "1"},
        {"2012003", "1", "一中", "23", "1班", "王五", 0, "", "第1考场", "1"},
        {"2012004", "1", "一中", "24", "2班", "赵六", 1, "other", "第2考场", "2"},
        {"3000005", "12", "十二中", "3", "1班", "Abc", 0, "", "第1考场", "1"},
        {"3000006", "12", "十二中", "4", "3班", "钱七", 1, "me", "第3考场", "3"},
    };
    for (const St &s : rows)
        addStudent(*m, s);
    return m;
}

// Reads column 0 in the order the model lists its rows, so a comparison checks the order as well
// as the selection.
QStringList statusIds(const QAbstractItemModel &model)
{
    QStringList list;
    for (int r = 0; r < model.rowCount(); ++r)
        list << model.index(r, 0).data().toString();
    return list;
}

TEST(ExamUploadModel, FiltersByStateSchoolClassAndKey)
{
    QObject owner;
    QStandardItemModel *source = students(&owner);
    ExamUploadModel model;
    model.setSourceModel(source);
    // State -1 and empty texts do not restrict the list. The school is matched as a whole id: "1"
    // leaves out the students of school "12". The key matches anywhere in the text, so "12" finds
    // 2012003 by its id but not 3000006.
    const struct
    {
        QString school, className;
        int state;
        QString key;
        QStringList expected;
    } cases[] = {
        {"", "", -1, "", {"2012001", "2012002", "2012003", "2012004", "3000005", "3000006"}},
        {"", "", 0, "", {"2012003", "3000005"}},
        {"", "", 1, "", {"2012001", "2012002", "2012004", "3000006"}},
        {"1", "", -1, "", {"2012001", "2012003", "2012004"}},
        {"12", "1班", -1, "", {"2012002", "3000005"}},
        {"", "", -1, "12", {"2012001", "2012002", "2012003", "2012004"}}, // the id or the name (李四12)
        {"12", "", -1, "12", {"2012002"}},
        {"", "", -1, "Abc", {"3000005"}},
        {"", "", -1, "abc", {}}, // case-sensitive
        {"1", "1班", 0, "", {"2012003"}},
    };
    for (const auto &c : cases) {
        // One model serves all cases, and each call replaces all four conditions. A condition left
        // over from the case before would show up as missing rows.
        model.setFilter(c.school, c.className, c.state, c.key);
        EXPECT_EQ(statusIds(model), c.expected) << c.school.toStdString() << "/" << c.className.toStdString() << "/"
                                          << c.state << "/" << c.key.toStdString();
    }
}

// The number column is added behind the 24 source columns and has no source cell. Its indexes
// therefore map to nothing in the source, yet parent, flags, buddy and sibling must still answer
// for them consistently.
TEST(ExamUploadModel, NumbersTheListedRowsInColumn24)
{
    QObject owner;
    QStandardItemModel *source = students(&owner);
    ExamUploadModel model;
    // Attached before the source is set, so the tester also follows that change. In fatal mode a
    // broken model rule ends the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSourceModel(source);
    ASSERT_EQ(model.columnCount(), 25);
    model.setFilter(QString(), QString(), 1, QString());
    // Numbers follow the listed position, not the source row: 2012004 is the fourth source row but
    // gets number 3 here, since 2012003 is filtered out.
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex number = model.index(r, 24);
        EXPECT_EQ(number.data().toInt(), r + 1);
        EXPECT_FALSE(model.mapToSource(number).isValid());
        EXPECT_FALSE(model.parent(number).isValid());
        EXPECT_EQ(model.flags(number), Qt::NoItemFlags);
        EXPECT_EQ(model.buddy(number), number);
        EXPECT_EQ(model.rowCount(number), 0);
        EXPECT_EQ(model.sibling(r, 0, number), model.index(r, 0));
        EXPECT_EQ(model.index(r, 0).sibling(r, 24), number);
        EXPECT_FALSE(number.data(Qt::EditRole).isValid());
        EXPECT_EQ(number.data(Qt::TextAlignmentRole).toInt(), 132);
    }
    model.setFilter(QStringLiteral("12"), QString(), -1, QString());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(2, 24).data().toInt(), 3);
    EXPECT_FALSE(model.index(3, 24).isValid());
    // The upload state cell is left to the row widget; its value stays readable.
    EXPECT_FALSE(model.index(0, 22).data().isValid());
    EXPECT_EQ(model.index(0, 22).data(Qt::EditRole).toInt(), 1);

    // Source changes while the row numbers are in view.
    addStudent(*source, {"3000007", "12", "十二中", "4", "3班", "孙八", 0, "", "第3考场", "3"});
    // With school "12" still filtered, this changes a listed row, the removal takes away the first
    // listed one (2012002), and the new name belongs to a row that is not listed. Six students
    // plus one added less one removed leaves six once the filter is lifted.
    source->setData(source->index(4, 22), 1);
    source->removeRow(1);
    source->setData(source->index(0, 12), QStringLiteral("张三丰"));
    model.setFilter(QString(), QString(), -1, QString());
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.index(5, 24).data().toInt(), 6);
    source->clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ExamUploadModel, IdHeaderFollowsTheStudentIdType)
{
    QObject owner;
    ExamUploadModel model;
    model.setSourceModel(students(&owner));
    // Created after the source is set, so it counts only the signals of the type changes.
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    const QPair<int, QString> types[] = {{1, "考号"}, {2, "学号"}, {0, "NORVEL号"}, {3, "NORVEL号"}};
    for (const auto &t : types) {
        model.setStudentIdType(t.first);
        EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), t.second);
    }
    // Each call announces the header, including types 0 and 3, which share one caption. The
    // announced range ends at 23, the last source column, so the number column is not part of it.
    EXPECT_EQ(headers.count(), 4);
    EXPECT_EQ(headers.at(0).at(2).toInt(), 23);
    EXPECT_EQ(model.headerData(22, Qt::Horizontal).toString(), QStringLiteral("试卷状态"));
    EXPECT_EQ(model.headerData(24, Qt::Horizontal).toString(), QStringLiteral("序号"));
    EXPECT_FALSE(model.headerData(24, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// The seven cells of a total row as shown. Column 3 holds the school's tally and column 6 that of
// the class or room, each as own uploads/all uploads/students.
QStringList row(const UploadSchoolTotalModel &model, int r)
{
    QStringList values;
    for (int c = 0; c < 7; ++c)
        values << model.index(r, c).data().toString();
    return values;
}

// School "1" has three students, two uploaded, one of them by "me", which gives 1/2/3. Its class
// 24 holds only 2012004, uploaded by "other", which gives 0/1/1.
TEST(UploadSchoolTotalModel, GroupsBySchoolThenClassWithOwnAndAllUploads)
{
    QObject owner;
    UploadSchoolTotalModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setStudentModel(students(&owner), QStringLiteral("me"));
    ASSERT_EQ(model.rowCount(), 4);
    // School "1" before "12": ids are compared piece by piece, not as "1_23" against "12_3".
    EXPECT_EQ(row(model, 0), (QStringList{"1", "1", "一中", "1/2/3", "23", "1班", "1/1/2"}));
    EXPECT_EQ(row(model, 1), (QStringList{"1", "1", "一中", "1/2/3", "24", "2班", "0/1/1"}));
    EXPECT_EQ(row(model, 2), (QStringList{"2", "12", "十二中", "1/2/3", "3", "1班", "0/1/2"}));
    EXPECT_EQ(row(model, 3), (QStringList{"2", "12", "十二中", "1/2/3", "4", "3班", "1/1/1"}));
    // A school's cells are merged over its class rows, and only the first row of the group reports
    // the span: one column wide, two rows high. The class column is not merged.
    EXPECT_EQ(model.span(model.index(0, 0)), QSize(1, 2));
    EXPECT_EQ(model.span(model.index(2, 3)), QSize(1, 2));
    EXPECT_EQ(model.span(model.index(1, 0)), QSize(1, 1));
    EXPECT_EQ(model.span(model.index(0, 7)), QSize(1, 1));
    EXPECT_EQ(model.span(model.index(0, 5)), QSize(1, 1));
    // Shading alternates by school, not by row, so both rows of a school agree.
    EXPECT_FALSE(model.isAlternate(0));
    EXPECT_FALSE(model.isAlternate(1));
    EXPECT_TRUE(model.isAlternate(2));
    EXPECT_TRUE(model.isAlternate(3));
    EXPECT_EQ(int(model.flags(model.index(0, 0))), 161);
    EXPECT_EQ(model.index(0, 2).data(Qt::TextAlignmentRole).toInt(), 132);
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("班级"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("所属学校"));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal).isValid());

    // Without a login id nothing counts as the user's own.
    model.setStudentModel(model.sourceModel(), QString());
    EXPECT_EQ(row(model, 0).at(3), QStringLiteral("0/2/3"));
    EXPECT_EQ(row(model, 3).at(6), QStringLiteral("0/1/1"));
}

// Arrangement 1 groups by exam room instead of class. Room 2 of school "1" joins 2012001 and
// 2012004 from two classes, giving 1/2/2, while the school's tally stays 1/2/3.
TEST(UploadSchoolTotalModel, ExamRoomsSchoolFilterAndNoSource)
{
    QObject owner;
    UploadSchoolTotalModel model;
    model.setStudentModel(students(&owner), QStringLiteral("me"));
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    model.setArrangement(1);
    EXPECT_EQ(headers.count(), 1);
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("考场"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("考试学校"));
    EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(),
              QStringLiteral("考场扫描进度\n(我的上传/全部上传/全部考生)"));
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(row(model, 0), (QStringList{"1", "1", "一中", "1/2/3", "1", "第1考场", "0/0/1"}));
    EXPECT_EQ(row(model, 1), (QStringList{"1", "1", "一中", "1/2/3", "2", "第2考场", "1/2/2"}));

    // The filter takes the school's name, not its id, and only marks the model dirty. Calling
    // `regroup()` applies it at once instead of waiting for the timer.
    model.setSchoolFilter(QStringLiteral("十二中"));
    EXPECT_TRUE(model.isDirty());
    model.regroup();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 0).data().toInt(), 1); // numbering starts again
    EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("十二中"));
    // Maps the first row of each school to its number of rows.
    EXPECT_EQ(model.groupSpans(), (QMap<int, int>{{0, 2}}));

    model.setStudentModel(nullptr, QString());
    EXPECT_EQ(model.rowCount(), 0);
}

// Source changes are gathered: a relevant one marks the model dirty and a timer regroups later, so
// a burst of edits costs one reset.
TEST(UploadSchoolTotalModel, OnlyChangesOfIdStateOrUploaderRegroupOncePerTick)
{
    QObject owner;
    QStandardItemModel *source = students(&owner);
    UploadSchoolTotalModel model;
    model.setStudentModel(source, QStringLiteral("me"));
    const int before = model.regroupCount();
    // The name is not part of any total, so the model stays clean, and `regroup()` on a clean
    // model does no work.
    source->setData(source->index(2, 12), QStringLiteral("新名字"));
    EXPECT_FALSE(model.isDirty());
    model.regroup();
    EXPECT_EQ(model.regroupCount(), before);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // No event loop runs inside this loop, so the timer cannot fire between the edits. They end in
    // a single regroup, after which all three students of school "1" count as own uploads: 3/3/3.
    for (int r = 0; r < source->rowCount(); ++r) {
        source->setData(source->index(r, 22), 1);
        source->setData(source->index(r, 23), QStringLiteral("me"));
    }
    EXPECT_TRUE(model.isDirty());
    EXPECT_EQ(resets.count(), 0); // nothing until the timer ticks
    ASSERT_TRUE(resets.wait(3000));
    EXPECT_EQ(model.regroupCount(), before + 1);
    EXPECT_EQ(row(model, 0).at(3), QStringLiteral("3/3/3"));
    EXPECT_EQ(resets.count(), 1);
}

} // namespace
