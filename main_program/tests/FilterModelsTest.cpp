/*
 * Checks the lists behind the school and class choosers, which are built as two proxy chains over
 * one student model. In each chain the first proxy reduces the students to distinct values in
 * order of first appearance, and the second puts a placeholder row in front of them. The class
 * chain can also be narrowed to one school or switched to exam rooms. Tests usually fill the
 * students, attach the chains and compare the texts a combo box would show, while model testers
 * check every change signal on the way.
 */
#include "BanjiExtModel.h"
#include "BanjiKaochangModel.h"
#include "SchoolExtModel.h"
#include "SchoolModel.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

struct Student
{
    const char *schoolId;
    const char *school;
    const char *banji;
    const char *room;
};

// A student item model with the 24 columns of the exam's student list; only
// school id (7), school name (8), class (11) and exam room (19) are filled.
void appendStudents(QStandardItemModel &model, const QList<Student> &students)
{
    model.setColumnCount(24);
    for (const Student &s : students) {
        QList<QStandardItem *> row;
        // Every cell gets a text naming its column, so a proxy that reads the wrong column shows
        // something like "c9" instead of an empty string.
        for (int c = 0; c < 24; ++c)
            row << new QStandardItem(QStringLiteral("c%1").arg(c));
        row[7]->setText(QString::fromUtf8(s.schoolId));
        row[8]->setText(QString::fromUtf8(s.school));
        row[11]->setText(QString::fromUtf8(s.banji));
        row[19]->setText(QString::fromUtf8(s.room));
        // The model takes ownership of the items.
        model.appendRow(row);
    }
}

// Reads top level rows of column 0 as displayed, so for the second proxy of a chain the
// placeholder comes first.
QStringList texts(const QAbstractItemModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r, 0).data().toString();
    return out;
}

// The two chains a page builds, with testers on every model.
struct Chains
{
    // The order of the members matters at the end: testers go first, then each proxy before its
    // source, and the students last.
    QStandardItemModel students;
    SchoolModel school;
    SchoolExtModel schoolExt;
    BanjiKaochangModel banji;
    BanjiExtModel banjiExt;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    // Testers are attached before there is any student source, so they also watch the sources
    // being set. In Fatal mode a broken model rule aborts the run at the signal that caused it.
    Chains()
    {
        schoolExt.setSourceModel(&school);
        banjiExt.setSourceModel(&banji);
        for (QAbstractItemModel *m : std::initializer_list<QAbstractItemModel *>{&school, &schoolExt, &banji, &banjiExt})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                m, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }
    // Kept apart from the constructor so that a test can look at the chains without a source, or
    // fill the students first.
    void attach()
    {
        school.setSourceModel(&students);
        banji.setSourceModel(&students);
    }
};

// Values repeat on purpose: the first class name occurs in schools 1 and 2 and twice within school
// 1, and room 102 appears only after the rooms of other schools.
const QList<Student> kStudents = {
    {"1", "A校", "一班", "101"}, {"2", "B校", "一班", "201"}, {"1", "A校", "二班", "101"},
    {"3", "C校", "三班", "301"}, {"1", "A校", "一班", "102"}, {"2", "B校", "二班", "201"},
};

} // namespace

TEST(FilterModels, WithoutSourceOnlyThePlaceholder)
{
    Chains c;
    EXPECT_EQ(texts(c.schoolExt), QStringList{QStringLiteral("请选择学校")});
    EXPECT_EQ(texts(c.banjiExt), QStringList{QStringLiteral("请选择班级")});
    // The arrangement alone decides the placeholder text, even with no source.
    c.banjiExt.setArrangement(1);
    EXPECT_EQ(texts(c.banjiExt), QStringList{QStringLiteral("请选择考场")});
}

TEST(FilterModels, SchoolsOnceInFirstOrder)
{
    Chains c;
    appendStudents(c.students, {{"1", "A", "x", "1"}, {"2", "B", "x", "1"}, {"1", "A", "x", "1"}, {"3", "C", "x", "1"}});
    c.attach();
    EXPECT_EQ(texts(c.schoolExt),
              QStringList({QStringLiteral("请选择学校"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(c.school.columnCount(), 1);
    // The proxy has a single column, which stands for column 8 of the students.
    EXPECT_EQ(c.school.mapToSource(c.school.index(0, 0)).column(), 8);
}

TEST(FilterModels, ClassesPerChosenSchool)
{
    Chains c;
    appendStudents(c.students, kStudents);
    c.attach();
    EXPECT_EQ(texts(c.banjiExt), QStringList({QStringLiteral("请选择班级"), QStringLiteral("一班"), QStringLiteral("二班"),
                                              QStringLiteral("三班")}));
    // Leaves students 2 and 6, hence two classes. Duplicates have to be judged among the rows of
    // the chosen school alone.
    c.banji.setSchoolId(QStringLiteral("2"));
    // "一班" of school B comes after "一班" of school A in the source; it is
    // still listed for B.
    EXPECT_EQ(texts(c.banjiExt),
              QStringList({QStringLiteral("请选择班级"), QStringLiteral("一班"), QStringLiteral("二班")}));
    c.banji.setSchoolId(QStringLiteral("3"));
    EXPECT_EQ(texts(c.banjiExt), QStringList({QStringLiteral("请选择班级"), QStringLiteral("三班")}));
    // An id that no student has empties the list down to the placeholder, while a null string
    // below lifts the filter: three classes and the placeholder make 4.
    c.banji.setSchoolId(QStringLiteral("9"));
    EXPECT_EQ(texts(c.banjiExt), QStringList{QStringLiteral("请选择班级")});
    c.banji.setSchoolId(QString());
    EXPECT_EQ(c.banjiExt.rowCount(), 4);
}

TEST(FilterModels, ArrangementOneListsExamRooms)
{
    Chains c;
    appendStudents(c.students, kStudents);
    c.attach();
    // Both models need the switch: the first changes the column that is listed, the second the
    // placeholder text.
    c.banji.setArrangement(1);
    c.banjiExt.setArrangement(1);
    EXPECT_EQ(texts(c.banjiExt), QStringList({QStringLiteral("请选择考场"), QStringLiteral("101"), QStringLiteral("201"),
                                              QStringLiteral("301"), QStringLiteral("102")}));
    c.banji.setSchoolId(QStringLiteral("1"));
    EXPECT_EQ(texts(c.banjiExt),
              QStringList({QStringLiteral("请选择考场"), QStringLiteral("101"), QStringLiteral("102")}));
}

TEST(FilterModels, PlaceholderRowMapping)
{
    Chains c;
    appendStudents(c.students, kStudents);
    c.attach();
    EXPECT_FALSE(c.schoolExt.mapToSource(c.schoolExt.index(0, 0)).isValid());
    EXPECT_FALSE(c.schoolExt.mapToSource(QModelIndex()).isValid());
    // Row k of the outer model is row k - 1 of the inner one, in both directions. Row 0 has no
    // source row, so it maps to an invalid index.
    for (int k = 1; k < c.schoolExt.rowCount(); ++k) {
        EXPECT_EQ(c.schoolExt.mapToSource(c.schoolExt.index(k, 0)), c.school.index(k - 1, 0));
        EXPECT_EQ(c.schoolExt.mapFromSource(c.school.index(k - 1, 0)), c.schoolExt.index(k, 0));
    }
    const QModelIndex first = c.schoolExt.index(0, 0);
    EXPECT_FALSE(first.data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(first.data(Qt::TextAlignmentRole).isValid());
    EXPECT_EQ(first.data(Qt::EditRole).toString(), QStringLiteral("请选择学校"));
    // 47 is 1 + 2 + 4 + 8 + 32 in Qt's item flags: selectable, editable, drag, drop and enabled,
    // but not checkable. The placeholder has to supply these itself because there is no source
    // item to ask.
    EXPECT_EQ(int(c.schoolExt.flags(first)), 47);
    EXPECT_EQ(c.schoolExt.flags(c.schoolExt.index(1, 0)), c.school.flags(c.school.index(0, 0)));
}

TEST(FilterModels, FollowSourceChangesShifted)
{
    Chains c;
    appendStudents(c.students, kStudents);
    c.attach();
    QComboBox box;
    box.setModel(&c.schoolExt);
    // The combo box keeps its choice as a persistent index, so it follows the school only if the
    // proxies announce insertions at the correct, shifted row.
    box.setCurrentIndex(2); // B校
    ASSERT_EQ(box.currentText(), QStringLiteral("B校"));

    // A new school at the front of the source; a duplicate at the end.
    QStandardItemModel extra;
    appendStudents(extra, {{"4", "D校", "四班", "401"}});
    // takeRow hands the items over to the new model, so they are not deleted along with the helper
    // model.
    c.students.insertRow(0, extra.takeRow(0));
    appendStudents(c.students, {{"1", "A校", "一班", "101"}});
    EXPECT_EQ(texts(c.schoolExt), QStringList({QStringLiteral("请选择学校"), QStringLiteral("D校"), QStringLiteral("A校"),
                                               QStringLiteral("B校"), QStringLiteral("C校")}));
    EXPECT_EQ(box.currentText(), QStringLiteral("B校")) << "the chosen row follows its school";

    // Renaming the first "A校" row makes the next "A校" row the first one.
    c.students.item(1, 8)->setText(QStringLiteral("E校"));
    // The source now reads D, E, B, A, C, A, B, A. The next A stands behind B, so A moves there in
    // the list instead of keeping its old place.
    EXPECT_EQ(texts(c.schoolExt), QStringList({QStringLiteral("请选择学校"), QStringLiteral("D校"), QStringLiteral("E校"),
                                               QStringLiteral("B校"), QStringLiteral("A校"), QStringLiteral("C校")}));
    // Removing the only "C校" row.
    for (int r = 0; r < c.students.rowCount(); ++r) {
        if (c.students.item(r, 8)->text() == QStringLiteral("C校")) {
            c.students.removeRow(r);
            // Removal shifts the rows that follow, so the loop must not go on with its old index.
            break;
        }
    }
    EXPECT_FALSE(texts(c.schoolExt).contains(QStringLiteral("C校")));
    // Sorting the source (a layout change) keeps the lists valid.
    c.students.sort(8);
    // D, E, B and A remain, plus the placeholder.
    EXPECT_EQ(texts(c.schoolExt).size(), 5);
    c.students.clear();
    EXPECT_EQ(texts(c.schoolExt), QStringList{QStringLiteral("请选择学校")});
    // Without a source the chains fall back to the placeholder alone, as before attaching.
    c.school.setSourceModel(nullptr);
    c.banji.setSourceModel(nullptr);
    EXPECT_EQ(c.banjiExt.rowCount(), 1);
}
