// The template JSON writer: option rectangles, option names, the members by
// region type, the root members, and odd models that must not break it.
#include "SchemaTestModel.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace schematest;

namespace {

// Writes the whole template, parses it and picks one region. Each call writes anew, so it shows
// the model as it is at that moment. A page or index out of range gives an empty object, because
// QJsonArray::at returns an undefined value there, and members read from it then show their
// defaults.
QJsonObject writtenRegion(SchemaEditWidget &editor, int page = 0, int index = 0)
{
    const QJsonObject root = parse(editor.toSchemaJson());
    return root.value(QStringLiteral("surfaces")).toArray().at(page).toObject()
        .value(QStringLiteral("elements")).toArray().at(index).toObject();
}

// A member that is absent or not a whole number reads as 0 here. An absent rectangle therefore
// looks like "0,0,0,0", and tests that must tell absent from zero read the member with a default
// of -1 instead.
QString rectText(const QJsonObject &o)
{
    return QStringLiteral("%1,%2,%3,%4").arg(o.value(QStringLiteral("x")).toInt()).arg(o.value(QStringLiteral("y")).toInt())
        .arg(o.value(QStringLiteral("width")).toInt()).arg(o.value(QStringLiteral("height")).toInt());
}

// "group rect: option rect name; option rect name | next group ..."
QString groupsText(const QJsonObject &region)
{
    // A group without options ends right after its colon and space. Joined with the next group
    // this gives two spaces before the bar, as in "0,0,100,20:  | 0,20,100,20: ". A region without
    // groups gives an empty string.
    QStringList groups;
    for (const QJsonValue &gv : region.value(QStringLiteral("groups")).toArray()) {
        const QJsonObject g = gv.toObject();
        QStringList options;
        for (const QJsonValue &ov : g.value(QStringLiteral("options")).toArray()) {
            const QJsonObject o = ov.toObject();
            options << rectText(o) + QLatin1Char(' ') + o.value(QStringLiteral("option_name")).toString();
        }
        groups << rectText(g) + QStringLiteral(": ") + options.join(QStringLiteral("; "));
    }
    return groups.join(QStringLiteral(" | "));
}

// One matrix region and the groups it must be written with. The table fills the fields by
// position, so their order must not change without changing each row of the table.
struct GeometryCase
{
    // Used as the test's name, so it must be unique in the table and made of letters, digits and
    // underscores only.
    const char *name;
    // Orientation 1 makes each row of the matrix a group, and 0 makes each column one.
    int type, x, y, w, h, rows, cols, ow, oh, orientation;
    // In the form that groupsText() builds, spaces included.
    const char *expected;
};

// The region's cells come from the parameter, so the fixture needs no state.
class Geometry : public ::testing::TestWithParam<GeometryCase> {};

} // namespace

// The space left beside the option boxes is shared out between them: gap = (width - cols * option
// width) / (cols - 1), and the step is the gap plus the option width. Rows work the same way with
// the heights. Each offset is rounded only after multiplying the step, so errors do not add up: a
// step of 53.33 gives 0, 53, 107, 160 and not 0, 53, 106, 159.
TEST_P(Geometry, OptionRectanglesInSinglePrecisionHalvesUp)
{
    const GeometryCase c = GetParam();
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    addPage(m, QStringLiteral("p"));
    addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, c.type}, {M::ObjectX, c.x}, {M::ObjectY, c.y},
                     {M::ObjectWidth, c.w}, {M::ObjectHeight, c.h}, {M::ObjectRows, c.rows}, {M::ObjectCols, c.cols},
                     {M::ObjectOptionWidth, c.ow}, {M::ObjectOptionHeight, c.oh}, {M::ObjectOrientation, c.orientation}});
    // Compared as std::string, so a failure prints readable text.
    EXPECT_EQ(groupsText(writtenRegion(editor)).toStdString(), c.expected);
}

// A row group is as wide as the region and as high as one option; a column group is as wide as one
// option and as high as the region. The same one-box region thus gives 50 by 20 or 30 by 60. In
// the two by two case the column step is 100 - 60 + 30 = 70 and the row step 100 - 40 + 20 = 80. A
// zero count of the grouping direction gives no groups, while a zero count of the other direction
// gives groups without options. Negative counts act like zero.
INSTANTIATE_TEST_SUITE_P(Table, Geometry, ::testing::Values(
    // hg = 70/3 = 23.33, step 53.33: offsets 0, 53, 107, 160; one group as wide as the region.
    GeometryCase{"OneByFour", 7, 100, 200, 190, 20, 1, 4, 30, 20, 1,
        "100,200,190,20: 100,200,30,20 A; 153,200,30,20 B; 207,200,30,20 C; 260,200,30,20 D"},
    GeometryCase{"OneByOne", 4, 10, 20, 50, 60, 1, 1, 30, 20, 1, "10,20,50,20: 10,20,30,20 Q"},
    GeometryCase{"OneByOneOtherOrientation", 4, 10, 20, 50, 60, 1, 1, 30, 20, 0, "10,20,30,60: 10,20,30,20 Q"},
    // Boxes wider than their share: hg = -20/3, step 23.33: 0, 23, 47, 70.
    GeometryCase{"NegativeGap", 7, 0, 0, 100, 20, 1, 4, 30, 20, 1,
        "0,0,100,20: 0,0,30,20 A; 23,0,30,20 B; 47,0,30,20 C; 70,0,30,20 D"},
    // A step of (35 - 30) / 2 = 2.5: halves go up (0, 3, 5), not to even (0, 2, 5).
    GeometryCase{"PositiveHalf", 7, 0, 0, 35, 20, 1, 3, 30, 20, 1,
        "0,0,35,20: 0,0,30,20 A; 3,0,30,20 B; 5,0,30,20 C"},
    // Offsets below zero round halves up: step (25 - 30) / 2 = -2.5 -> -2, then -5.
    GeometryCase{"NegativeHalf", 7, 0, 0, 25, 20, 1, 3, 30, 20, 1,
        "0,0,25,20: 0,0,30,20 A; -2,0,30,20 B; -5,0,30,20 C"},
    GeometryCase{"TwoByTwoColumnsAreGroups", 7, 0, 0, 100, 100, 2, 2, 30, 20, 0,
        "0,0,30,100: 0,0,30,20 A; 0,80,30,20 B | 70,0,30,100: 70,0,30,20 A; 70,80,30,20 B"},
    GeometryCase{"RowsZeroRowGroups", 7, 0, 0, 100, 20, 0, 4, 30, 20, 1, ""},
    GeometryCase{"ColsZeroRowGroups", 7, 0, 0, 100, 40, 2, 0, 30, 20, 1, "0,0,100,20:  | 0,20,100,20: "},
    GeometryCase{"ColsZeroColumnGroups", 7, 0, 0, 100, 40, 2, 0, 30, 20, 0, ""},
    GeometryCase{"RowsZeroColumnGroups", 7, 0, 0, 100, 20, 0, 2, 30, 20, 0, "0,0,30,20:  | 70,0,30,20: "},
    GeometryCase{"NegativeCountsAreEmpty", 7, 0, 0, 100, 20, -3, -2, 30, 20, 1, ""}),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return std::string(info.param.name); });

// A full grid checked by index instead of by one long text. With orientation 0 each of the eight
// columns is a group, and its ten options run downwards.
TEST(SchemaGeometry, ExamNumberGridOfTenRowsAndEightColumns)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    addPage(m, QStringLiteral("p"));
    // The boxes take 8 * 30 = 240 of the width 400, which leaves 160 for seven gaps. They take 10
    // * 20 = 200 of the height 500, which leaves 300 for nine gaps.
    addRegion(m, 0, {{M::ObjectType, 5}, {M::ObjectX, 1100}, {M::ObjectY, 150}, {M::ObjectWidth, 400},
                     {M::ObjectHeight, 500}, {M::ObjectRows, 10}, {M::ObjectCols, 8}, {M::ObjectOptionWidth, 30},
                     {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, 0}});
    const QJsonArray groups = writtenRegion(editor).value(QStringLiteral("groups")).toArray();
    ASSERT_EQ(groups.size(), 8);
    // hg = 160/7, step 52.857: 0, 53, 106, 159, 211, 264, 317, 370.
    const int xs[] = {1100, 1153, 1206, 1259, 1311, 1364, 1417, 1470};
    // vg = 300/9, step 53.333: 0, 53, 107, 160, 213, 267, 320, 373, 427, 480.
    const int ys[] = {150, 203, 257, 310, 363, 417, 470, 523, 577, 630};
    // For example, column 3 lies at 3 * 52.857 = 158.57, rounded to 159, so x is 1259. Row 4 lies
    // at 4 * 53.333 = 213.33, rounded to 213, so y is 363.
    for (int c = 0; c < 8; ++c) {
        const QJsonObject g = groups.at(c).toObject();
        // The group keeps the region's top and full height and takes only its x from the column.
        EXPECT_EQ(rectText(g), QStringLiteral("%1,150,30,500").arg(xs[c]));
        const QJsonArray options = g.value(QStringLiteral("options")).toArray();
        ASSERT_EQ(options.size(), 10);
        for (int r = 0; r < 10; ++r) {
            const QJsonObject o = options.at(r).toObject();
            EXPECT_EQ(rectText(o), QStringLiteral("%1,%2,30,20").arg(xs[c]).arg(ys[r]));
            // In a type 5 region the name is the digit of the row, starting at 0 in each column.
            EXPECT_EQ(o.value(QStringLiteral("option_name")).toString(), QString::number(r));
        }
    }
}

namespace {

// One single-row region and the names its options must get. As with the geometry cases, the table
// fills the fields by position.
struct NamesCase
{
    const char *name;
    int type;
    // Question numbers in the order the region's cell holds them. Some cases differ only in this
    // order.
    std::vector<int> listed;
    // The number of options in the single group. When it exceeds the number of names, the
    // remaining options have empty names, which show as trailing bars in the expected text.
    int cols;
    const char *expected; // option names in order, joined by "|"
};

// The questions are the same for each case; only the region changes.
class OptionNames : public ::testing::TestWithParam<NamesCase> {};

// sn 5: 23 (5.2) and 24 (5.1); sn 6: 25; sn 7: 26 (7.1), 27 (7.2); 28 is a
// question row of its own with sn 5, and so is 29.
const char *kOptional = R"([
  {"mcsn":50,"sn":5,"objectiveStem":1,"isOption":1,"childrens":[
     {"mcsn":24,"sn":5,"subQuestionID":1,"objectiveStem":1,"isOption":1},
     {"mcsn":23,"sn":5,"subQuestionID":2,"objectiveStem":1,"isOption":1}]},
  {"mcsn":25,"sn":6,"objectiveStem":1,"isOption":1},
  {"mcsn":70,"sn":7,"objectiveStem":1,"isOption":1,"childrens":[
     {"mcsn":26,"sn":7,"subQuestionID":1,"objectiveStem":1,"isOption":1},
     {"mcsn":27,"sn":7,"subQuestionID":2,"objectiveStem":1,"isOption":1}]},
  {"mcsn":28,"sn":5,"objectiveStem":1,"isOption":1},
  {"mcsn":29,"sn":5,"objectiveStem":1,"isOption":1}])";

} // namespace

// With one row and orientation 1 the region has exactly one group, so the names can be read from
// left to right. Only the names are compared here, not the rectangles.
TEST_P(OptionNames, FollowTheRegionTypeAndTheQuestions)
{
    const NamesCase c = GetParam();
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    // The structure must be loaded for the type 9 cases, since their order depends on the display
    // number and sub-question id of each listed question.
    loadQuestions(m, kOptional);
    addPage(m, QStringLiteral("p"));
    QVariantList listed;
    for (int n : c.listed)
        listed << n;
    // A width of 100 for each column leaves room between boxes of 30, so the layout is an ordinary
    // one.
    addRegion(m, 0, {{M::ObjectType, c.type}, {M::ObjectWidth, 100 * c.cols}, {M::ObjectHeight, 20},
                     {M::ObjectRows, 1}, {M::ObjectCols, c.cols}, {M::ObjectOptionWidth, 30},
                     {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, 1}, {M::ObjectQuestionMcsns, listed}});
    QStringList names;
    const QJsonArray groups = writtenRegion(editor).value(QStringLiteral("groups")).toArray();
    ASSERT_EQ(groups.size(), 1);
    for (const QJsonValue &o : groups.at(0).toObject().value(QStringLiteral("options")).toArray())
        names << o.toObject().value(QStringLiteral("option_name")).toString();
    // Empty names count too: "Q|" means two options, the second without a name.
    EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(), c.expected);
}

// Type 4 names only its first option, type 5 has ten digits and type 7 has 26 letters; options
// beyond that have empty names. For type 9, question 28 has no sub-question id and so comes before
// 23, whose id is 2. Equal ids keep the listed order. When several display numbers are present,
// the questions joined under one number stand in ascending question number instead, so the result
// is "23,24" although 24 is the earlier sub-question. A number that is not in the structure counts
// as display number 0 and sorts first.
INSTANTIATE_TEST_SUITE_P(Table, OptionNames, ::testing::Values(
    NamesCase{"Absence", 4, {}, 2, "Q|"},
    NamesCase{"ExamNumber", 5, {}, 11, "0|1|2|3|4|5|6|7|8|9|"},
    NamesCase{"ObjectiveBeyondZ", 7, {}, 28, "A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P|Q|R|S|T|U|V|W|X|Y|Z||"},
    // One display number: one name per question, in the order the scanning
    // side takes the choices (sub-question id), here 24 (5.1) before 23 (5.2).
    NamesCase{"OneSnBySubQuestion", 9, {23, 24}, 2, "24|23"},
    NamesCase{"OneSnListedTheOtherWay", 9, {24, 23}, 2, "24|23"},
    NamesCase{"OneSnQuestionRowsBeforeSubQuestions", 9, {23, 28}, 2, "28|23"},
    NamesCase{"OneSnTiesKeepListOrder", 9, {29, 28}, 2, "29|28"},
    NamesCase{"OneSnInOrder", 9, {26, 27}, 2, "26|27"},
    // Several display numbers: one name per number, ascending, its questions joined.
    NamesCase{"TwoSn", 9, {25, 23, 24}, 2, "23,24|25"},
    NamesCase{"ThreeSn", 9, {27, 25, 26, 28, 23}, 3, "23,28|25|26,27"},
    NamesCase{"UnknownNumberHasSnZero", 9, {25, 999}, 2, "999|25"},
    NamesCase{"NoQuestionsYet", 9, {}, 2, "|"}),
    [](const ::testing::TestParamInfo<NamesCase> &info) { return std::string(info.param.name); });

// The regions have only an id and a type, so the members written are decided by the type and not
// by which cells are filled. A matrix type gets its "groups" member even with no rows or columns
// set.
TEST(SchemaJsonWriter, MembersByRegionType)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    addPage(m, QStringLiteral("p"));
    // The regions are added in type order, so the one at index i has type i + 1.
    for (int type = 1; type <= 12; ++type)
        addRegion(m, 0, {{M::ObjectId, 10000 + type}, {M::ObjectType, type}});
    const QJsonArray regions = parse(editor.toSchemaJson()).value(QStringLiteral("surfaces")).toArray()
        .at(0).toObject().value(QStringLiteral("elements")).toArray();
    ASSERT_EQ(regions.size(), 12);
    // Members are listed alphabetically here and below, because keys() returns them sorted.
    const QString common = QStringLiteral("height,objectId,type,width,x,y");
    const QString matrix = QStringLiteral("cols,groups,height,isoption,objectId,option_height,option_width,"
                                          "orientation,question_type,rows,type,width,x,y");
    // Types 4, 5, 7 and 9 have the matrix members. Type 5 adds studentIDType, which type 6 has
    // without a matrix. Types 7 and 9 add the question list and its text, and type 8 has these
    // together with answerAreaNum but no matrix.
    const QString expected[12] = {
        common, common, common, matrix,
        QStringLiteral("cols,groups,height,isoption,objectId,option_height,option_width,orientation,"
                       "question_type,rows,studentIDType,type,width,x,y"),
        QStringLiteral("height,objectId,studentIDType,type,width,x,y"),
        QStringLiteral("cols,groups,height,isoption,objectId,option_height,option_width,orientation,"
                       "question_mcsns,question_type,questionsText,rows,type,width,x,y"),
        // The subjective area also keeps its optional flag and question kind.
        QStringLiteral("answerAreaNum,height,isoption,objectId,question_mcsns,question_type,questionsText,"
                       "type,width,x,y"),
        QStringLiteral("cols,groups,height,isoption,objectId,option_height,option_width,orientation,"
                       "question_mcsns,question_type,questionsText,rows,type,width,x,y"),
        common, common, common, // 10, 11 and an unknown type
    };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(regions.at(i).toObject().keys().join(QLatin1Char(',')), expected[i]) << "type " << i + 1;
}

// A save and reload must lose nothing for type 8, unlike types 4, 5 and 9, whose question kind
// does not survive reading.
TEST(SchemaJsonWriter, SubjectiveAreaKeepsOptionalFlagAndKindAcrossSaveAndReload)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    addPage(m, QStringLiteral("p"));
    // The flag and the kind are not zero, so a member that was dropped and read back as 0 would
    // show.
    addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, 8}, {M::ObjectIsOption, 1}, {M::ObjectQuestionType, 3},
                     {M::ObjectQuestionMcsns, ints({4})}, {M::ObjectAnswerAreaNum, 2}});
    const QString first = editor.toSchemaJson();
    SchemaEditWidget reloaded;
    reloaded.fromSchemaJson(first);
    const QStandardItem *e = elements(*reloaded.schemaModel(), 0);
    EXPECT_EQ(e->child(0, M::ObjectIsOption)->data(Qt::EditRole).toInt(), 1);
    EXPECT_EQ(e->child(0, M::ObjectQuestionType)->data(Qt::EditRole).toInt(), 3);
    // Comparing the whole text also covers the question list and the answer area number, which are
    // not checked one by one above.
    EXPECT_EQ(reloaded.toSchemaJson(), first);
}

// Fixes the exact text of an empty template, including the order of its members. There are no
// relation arrays, and the root studentIDType is 2 when no page has a student region to take it
// from.
TEST(SchemaJsonWriter, TemplateWithoutPages)
{
    SchemaEditWidget editor;
    const QString text = editor.toSchemaJson();
    EXPECT_EQ(text, QStringLiteral(R"({"questions":[],"schema_lastobjid":0,"schema_type":"thirdcardschema",)"
                                   R"("struct_md5":"","studentIDType":2,"surfaces":[],"version":"1.0"})"));
}

// The search goes through the pages in order and through the regions of each page in order, and
// the first student region found decides. Later ones with another value are ignored.
TEST(SchemaJsonWriter, RootStudentIdTypeIsTheFirstPagesFirstStudentRegion)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    addPage(m, QStringLiteral("p1"));
    addPage(m, QStringLiteral("p2"));
    addRegion(m, 0, {{M::ObjectType, 1}});
    addRegion(m, 0, {{M::ObjectType, 6}, {M::ObjectStudentIdType, 0}});
    addRegion(m, 0, {{M::ObjectType, 5}, {M::ObjectStudentIdType, 1}});
    addRegion(m, 1, {{M::ObjectType, 6}, {M::ObjectStudentIdType, 1}});
    // The default of -1 tells a member that is absent from one that really is 0.
    EXPECT_EQ(parse(editor.toSchemaJson()).value(QStringLiteral("studentIDType")).toInt(-1), 0);
    // Takes away both student regions of the first page and leaves its type 1 region. The search
    // must then go on to the second page, whose region has 1.
    elements(m, 0)->removeRows(1, 2);
    EXPECT_EQ(parse(editor.toSchemaJson()).value(QStringLiteral("studentIDType")).toInt(-1), 1);
}

// The relation arrays are tied to the template check. When it fails they are left out entirely,
// not written empty, and the text is still produced.
TEST(SchemaJsonWriter, RelationsOnlyWhileTheCheckPasses)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    loadQuestions(m, R"([{"mcsn":1,"virtualMcsn":1,"sn":1,"objectiveStem":0}])");
    addPage(m, QStringLiteral("p1"));
    addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, 6}});
    // A type 7 region that lists the one question gives the single objective relation expected
    // below.
    addRegion(m, 0, {{M::ObjectId, 10002}, {M::ObjectType, 7}, {M::ObjectQuestionMcsns, ints({1})}});
    QJsonObject root = parse(editor.toSchemaJson());
    EXPECT_EQ(root.value(QStringLiteral("objectiveSurfaceRelations")).toArray().size(), 1);
    EXPECT_TRUE(root.value(QStringLiteral("subjectiveSurfaceRelations")).isArray());

    // A page without the name of its rotated image fails the check, with nothing else in the model
    // changed.
    m.surfacesItem()->child(0, M::SurfaceRotatedImageName)->setData(QString(), Qt::EditRole);
    root = parse(editor.toSchemaJson());
    EXPECT_FALSE(root.contains(QStringLiteral("objectiveSurfaceRelations")));
    EXPECT_FALSE(root.contains(QStringLiteral("subjectiveSurfaceRelations")));
    EXPECT_EQ(root.value(QStringLiteral("surfaces")).toArray().size(), 1); // the rest is written
}

// Moved or resized regions can leave doubles in the cells, and other cells may hold them as well.
// The text must still have plain whole numbers, without a decimal point or an exponent.
TEST(SchemaJsonWriter, NumbersAreIntegersWhateverTheCellsHold)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    m.item(0, M::RootLastObjectId)->setData(1000000.0, Qt::EditRole);
    addPage(m, QStringLiteral("p"));
    m.surfacesItem()->child(0, M::SurfaceWidth)->setData(2480.0, Qt::EditRole);
    // Rounding goes to the nearest number with halves up: 100.6 becomes 101, 20.5 becomes 21, 30.4
    // becomes 30 and -0.5 becomes 0, not -1.
    addRegion(m, 0, {{M::ObjectId, 100000000.0}, {M::ObjectType, 7.0}, {M::ObjectX, 100.6}, {M::ObjectY, -0.5},
                     {M::ObjectWidth, 1e6}, {M::ObjectHeight, 20.5}, {M::ObjectRows, 1}, {M::ObjectCols, 2},
                     {M::ObjectOptionWidth, 30.4}, {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, 1.0}});
    const QString text = editor.toSchemaJson();
    // The version is a string with a point of its own, so it is removed before looking for points
    // in the numbers.
    EXPECT_FALSE(QString(text).remove(QStringLiteral(R"("version":"1.0")")).contains(QLatin1Char('.'))) << text.toStdString();
    // Finds forms such as 1e+06, in which large doubles are often printed.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[0-9][eE][+-]?[0-9]"))));
    // The comma belongs to the pattern, so a longer number that merely begins with these digits
    // does not match.
    EXPECT_TRUE(text.contains(QStringLiteral("\"schema_lastobjid\":1000000,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"objectId\":100000000,")));
    const QJsonObject r = writtenRegion(editor);
    EXPECT_EQ(rectText(r), QStringLiteral("101,0,1000000,21"));
    EXPECT_EQ(r.value(QStringLiteral("option_width")).toInt(), 30);
}

// The cell's list may come as integers, strings or mixed values. Each entry is turned into a
// number on its own, and one that cannot be converted becomes 0 instead of being dropped, so the
// count stays the same.
TEST(SchemaJsonWriter, QuestionListsOfOtherValueTypes)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    addPage(m, QStringLiteral("p"));
    // fromValue stores the list as QList<int>, a different type inside the variant from the
    // QVariantList used elsewhere.
    addRegion(m, 0, {{M::ObjectType, 8}, {M::ObjectQuestionMcsns, QVariant::fromValue(QList<int>{3, 4})}});
    addRegion(m, 0, {{M::ObjectType, 8}, {M::ObjectQuestionMcsns, QStringList{QStringLiteral("5"), QStringLiteral("x")}}});
    // 6.6 is rounded to 7, and the string "7" gives the same number.
    addRegion(m, 0, {{M::ObjectType, 8}, {M::ObjectQuestionMcsns, QVariantList{6.6, QStringLiteral("7")}}});
    // An entry that was not written as a whole number would show as -1.
    auto listed = [&](int i) {
        QVector<int> out;
        for (const QJsonValue &v : writtenRegion(editor, 0, i).value(QStringLiteral("question_mcsns")).toArray())
            out << v.toInt(-1);
        return out;
    };
    EXPECT_EQ(listed(0), (QVector<int>{3, 4}));
    EXPECT_EQ(listed(1), (QVector<int>{5, 0}));
    EXPECT_EQ(listed(2), (QVector<int>{7, 7}));
}

// Short rows, values that are no numbers and huge counts must still give a complete JSON document.
// Missing cells read as empty, and a region or page is written even if hardly anything in it is
// usable.
TEST(SchemaJsonWriter, OddModelsNeverBreakIt)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    loadQuestions(m, R"([{"mcsn":1,"sn":1,"objectiveStem":1}])");
    // A page row of three cells, with no region cell at all.
    m.surfacesItem()->appendRow(SchemaModel::newRow(3));
    addPage(m, QStringLiteral("p2"));
    // A region row of two cells.
    elements(m, 1)->appendRow(SchemaModel::newRow(2));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and both infinities are written as 0. The finite 1e300 is cut to the largest int
    // instead. The text in place of the question list gives an empty array.
    addRegion(m, 1, {{M::ObjectType, 7}, {M::ObjectX, nan}, {M::ObjectY, inf}, {M::ObjectWidth, -inf},
                     {M::ObjectHeight, 1e300}, {M::ObjectRows, 3}, {M::ObjectCols, 3},
                     {M::ObjectOptionWidth, 2147483647}, {M::ObjectOptionHeight, -2147483647},
                     {M::ObjectQuestionMcsns, QStringLiteral("not a list")}});
    // A matrix no card has: written without groups.
    addRegion(m, 1, {{M::ObjectType, 5}, {M::ObjectRows, 2147483647}, {M::ObjectCols, 2147483647}});
    // Rows times columns is 0 here, yet each row would be a group of its own. A limit on the
    // product alone would let two thousand million groups through, so the number of groups needs a
    // limit too.
    addRegion(m, 1, {{M::ObjectType, 7}, {M::ObjectRows, 2147483647}, {M::ObjectCols, 0}, {M::ObjectOrientation, 1}});

    const QJsonObject root = parse(editor.toSchemaJson());
    const QJsonArray pages = root.value(QStringLiteral("surfaces")).toArray();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages.at(0).toObject().value(QStringLiteral("elements")).toArray().size(), 0);
    const QJsonArray regions = pages.at(1).toObject().value(QStringLiteral("elements")).toArray();
    // The row of two cells counts as a region as well, so the broken one is at index 1 and the two
    // huge matrices are at 2 and 3.
    ASSERT_EQ(regions.size(), 4);
    const QJsonObject broken = regions.at(1).toObject();
    // The default of -1 shows that the member was written as 0 and is not just absent.
    EXPECT_EQ(broken.value(QStringLiteral("x")).toInt(-1), 0);
    EXPECT_EQ(broken.value(QStringLiteral("y")).toInt(-1), 0);
    EXPECT_EQ(broken.value(QStringLiteral("width")).toInt(-1), 0);
    EXPECT_EQ(broken.value(QStringLiteral("height")).toInt(), 2147483647);
    EXPECT_TRUE(broken.value(QStringLiteral("question_mcsns")).toArray().isEmpty());
    // Three rows and three columns are an ordinary matrix, so the groups are written in spite of
    // the odd sizes around them.
    EXPECT_EQ(broken.value(QStringLiteral("groups")).toArray().size(), 3);
    EXPECT_TRUE(regions.at(2).toObject().value(QStringLiteral("groups")).toArray().isEmpty());
    EXPECT_TRUE(regions.at(3).toObject().value(QStringLiteral("groups")).toArray().isEmpty());
}

// The writer's text is parsed by Qt and written again in compact form, and the bytes must be
// equal. This fixes the member order, the spacing, the number format and the escaping together,
// without listing expected texts.
TEST(SchemaJsonWriter, TextIsThePlatformWritersTextOfTheSameDocument)
{
    // Text cells with everything a writer must escape or pass through.
    const QString odd = QStringLiteral("a\"b\\c/d\te\nf\x01g\x7fh 中文 +&=#% ") + QString::fromUcs4(U"\U0001F600")
        + QChar(0x2028) + QChar(0xFEFF) + QChar(0xD800) + QStringLiteral("end");
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    // The section name has a line break and the digest a quote, so strings that come from the
    // structure need escaping as well as those in the page and region cells.
    m.setPaperStruct(parse(QStringLiteral(R"({"struct_md5":"x\"y","structs":[{"structName":"s\n1","questions":[
        {"mcsn":1,"virtualMcsn":1,"sn":1,"objectiveStem":0,"childrens":[{"mcsn":11,"sn":1,"subQuestionID":1}]},
        {"mcsn":2,"virtualMcsn":2,"sn":2,"objectiveStem":1}]}]})")));
    addPage(m, odd);
    addPage(m, QStringLiteral("p2"));
    // Types 0 to 12 are spread over both pages, even ones on the first and odd ones on the second,
    // with types the writer does not know at both ends. The type 8 region lists question 2 and the
    // others list 11 and 1.
    for (int type = 0; type <= 12; ++type) {
        addRegion(m, type % 2, {{M::ObjectId, 10000 + type}, {M::ObjectType, type}, {M::ObjectX, -5}, {M::ObjectY, 7},
                                {M::ObjectWidth, 190}, {M::ObjectHeight, 60}, {M::ObjectRows, 3}, {M::ObjectCols, 2},
                                {M::ObjectOptionWidth, 30}, {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, type % 2},
                                {M::ObjectQuestionMcsns, type == 8 ? ints({2}) : ints({11, 1})},
                                {M::ObjectQuestionsText, odd}, {M::ObjectStudentIdType, 1}});
    }
    QString message;
    // The check must pass, or the relation arrays would be left out and the comparison would not
    // cover them.
    ASSERT_EQ(editor.checkSchema(message), 0) << message.toStdString();
    // The comparison is made on UTF-8 bytes, the form QJsonDocument reads and writes.
    const QByteArray text = editor.toSchemaJson().toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.toJson(QJsonDocument::Compact), text);
    EXPECT_TRUE(doc.object().contains(QStringLiteral("objectiveSurfaceRelations")));

    // And with the check failing, without the relation arrays.
    m.surfacesItem()->child(1, M::SurfaceOrgImageName)->setData(QString(), Qt::EditRole);
    const QByteArray incomplete = editor.toSchemaJson().toUtf8();
    EXPECT_EQ(QJsonDocument::fromJson(incomplete).toJson(QJsonDocument::Compact), incomplete);
    // The searched text is the shared ending of both relation member names, so one search covers
    // the two.
    EXPECT_FALSE(incomplete.contains("SurfaceRelations"));
}
