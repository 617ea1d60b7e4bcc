// The template JSON reader and the unsaved-change test.
#include "SchemaTestModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace schematest;

namespace {

// A model with a structure, a stored counter and two pages, so a reader that
// leaves something behind shows it.
void fill(SchemaEditWidget &editor)
{
    // After this setup the question index has one leaf and the root digest cell holds "md5". The
    // junk test looks for both again after a read that finds nothing usable.
    SchemaModel &m = *editor.schemaModel();
    loadQuestions(m, R"([{"mcsn":1,"sn":1}])");
    // A counter well above zero, so a reader that forgets to reset it is caught.
    m.item(0, M::RootLastObjectId)->setData(10044, Qt::EditRole);
    addPage(m, QStringLiteral("a"));
    addPage(m, QStringLiteral("b"));
    // The region leaves its X cell unset. The change tests start from this empty cell, which is
    // written as 0.
    addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, 6}});
}

// The parameter is the text given to the reader, as UTF-8.
class ReaderGivenJunk : public ::testing::TestWithParam<const char *> {};

} // namespace

// Text that cannot be used still counts as a load. The old pages go and the counter drops from
// 10044 to 0, while the question tree stays as it was.
TEST_P(ReaderGivenJunk, LeavesNoPagesAndACounterOfZero)
{
    SchemaEditWidget editor;
    fill(editor);
    // The spy has to exist before the read, because the requests are emitted while fromSchemaJson
    // runs and a later spy would count none.
    QSignalSpy requests(&editor, &SchemaEditWidget::schemaImageRequested);
    editor.fromSchemaJson(QString::fromUtf8(GetParam()));
    const SchemaModel &m = *editor.schemaModel();
    EXPECT_EQ(m.surfaceCount(), 0);
    // toInt gives 0 for an empty cell too, so this accepts a counter that was cleared as well as
    // one set to 0.
    EXPECT_EQ(m.index(0, M::RootLastObjectId).data().toInt(), 0);
    EXPECT_EQ(requests.count(), 0);
    // The question tree and the digest are the structure download's.
    EXPECT_EQ(m.questionIndexMap().size(), 1);
    EXPECT_EQ(m.index(0, M::RootStructMd5).data().toString(), QStringLiteral("md5"));
    // The text is remembered word for word, even when it does not parse, and the template is then
    // taken as coming from the server.
    EXPECT_EQ(editor.rememberedSchemaJson(), QString::fromUtf8(GetParam()));
    EXPECT_TRUE(editor.isSchemaFromServer());
}

// The table goes from empty and broken text through valid JSON that is no object to members of the
// wrong kind. In the last two cases the counter is the string "10" and the fraction 12.5. Both
// read as 0, not as 10 or 12.
INSTANTIATE_TEST_SUITE_P(Table, ReaderGivenJunk, ::testing::Values(
    "", "[]", "garbage", "{", "null", "42", "\"text\"", "{}", R"({"surfaces":{}})", R"({"surfaces":"x"})",
    R"({"schema_lastobjid":"10","surfaces":[]})", R"({"schema_lastobjid":12.5})"));

// Wrong or absent members do not stop the read. Each array entry still makes its page or region,
// with 0 or an empty string in the places that could not be read.
TEST(SchemaJsonReader, MissingMembersReadAsZeroOrEmpty)
{
    SchemaEditWidget editor;
    fill(editor);
    // The three entries of "surfaces" are an empty object, the bare number 5 and a page with three
    // regions. None is skipped, so three pages come out.
    const QVector<SchemaImageRequest> requests = editor.fromSchemaJson(QStringLiteral(
        R"({"schema_lastobjid":10020,"surfaces":[{},5,{"elements":[{},{"type":8,"question_mcsns":[3,"x",null,4.5]},)"
        R"({"type":5,"x":"12","y":1.5}]}]})"));
    const SchemaModel &m = *editor.schemaModel();
    EXPECT_EQ(m.index(0, M::RootLastObjectId).data().toInt(), 10020);
    ASSERT_EQ(m.surfaceCount(), 3);
    // Two requests for each of the three pages. The sizes are asserted first because the lines
    // below index into the list and into the page rows.
    ASSERT_EQ(requests.size(), 6);
    EXPECT_EQ(requests.at(0), (SchemaImageRequest{QString(), 1, QString()}));
    // Requests run page by page, kind 1 before kind 2, so index 5 is the second request of the
    // third page.
    EXPECT_EQ(requests.at(5), (SchemaImageRequest{QString(), 2, QString()}));
    const QStandardItem *pages = m.surfacesItem();
    EXPECT_EQ(pages->child(0, M::SurfaceNum)->data(Qt::EditRole).toInt(), 0);
    EXPECT_EQ(pages->child(0, M::SurfaceId)->data(Qt::EditRole).toString(), QString());
    EXPECT_EQ(elements(const_cast<SchemaModel &>(m), 1)->rowCount(), 0);
    const QStandardItem *e = pages->child(2, M::SurfaceElements);
    ASSERT_EQ(e->rowCount(), 3);
    // One column for each region cell, 0 to 16, however few members the JSON gave.
    EXPECT_EQ(e->columnCount(), 17);
    EXPECT_EQ(e->child(0, M::ObjectType)->data(Qt::EditRole).toInt(), 0);
    // Entries that are not whole numbers become 0 and keep their place, so the list still has four
    // entries.
    EXPECT_EQ(e->child(1, M::ObjectQuestionMcsns)->data(Qt::EditRole).toList(), ints({3, 0, 0, 0}));
    EXPECT_EQ(e->child(1, M::ObjectQuestionsText)->data(Qt::EditRole).toString(), QString());
    EXPECT_EQ(e->child(2, M::ObjectX)->data(Qt::EditRole).toInt(), 0); // a string is no number
    EXPECT_EQ(e->child(2, M::ObjectY)->data(Qt::EditRole).toInt(), 0); // nor is a fraction
    EXPECT_EQ(e->child(2, M::ObjectRows)->data(Qt::EditRole).toInt(), 0);
    // Writing what was read never fails.
    EXPECT_FALSE(editor.toSchemaJson().isEmpty());
}

// The two pages from fill() must be gone afterwards. Kind 1 asks for the rotated image and kind 2
// for the rotated0 image. The original image's name is stored in the page row but not requested.
TEST(SchemaJsonReader, ReplacesPagesAndHandsTwoImageRequestsPerPage)
{
    SchemaEditWidget editor;
    fill(editor);
    QSignalSpy spy(&editor, &SchemaEditWidget::schemaImageRequested);
    editor.fromSchemaJson(QStringLiteral(
        R"({"schema_lastobjid":10007,"surfaces":[)"
        R"({"surfaceId":"s1","surfaceNum":1,"width":10,"height":20,"org_img_objname":"o1","rotated_img_objname":"r1","rotated0_img_objname":"z1","elements":[]},)"
        R"({"surfaceId":"s2","surfaceNum":2,"org_img_objname":"o2","rotated_img_objname":"r2","rotated0_img_objname":"z2"}]})"));
    ASSERT_EQ(spy.count(), 4);
    const QStringList expected[4] = {{QStringLiteral("s1"), QStringLiteral("1"), QStringLiteral("r1")},
                                     {QStringLiteral("s1"), QStringLiteral("2"), QStringLiteral("z1")},
                                     {QStringLiteral("s2"), QStringLiteral("1"), QStringLiteral("r2")},
                                     {QStringLiteral("s2"), QStringLiteral("2"), QStringLiteral("z2")}};
    // The signal's arguments are compared as text in the order page id, kind, object name, so the
    // number 1 must match "1".
    for (int i = 0; i < 4; ++i) {
        QStringList got;
        for (const QVariant &v : spy.at(i))
            got << v.toString();
        EXPECT_EQ(got, expected[i]) << i;
    }
    const SchemaModel &m = *editor.schemaModel();
    // Two pages and not four: the read replaces the list instead of adding to it.
    ASSERT_EQ(m.surfaceCount(), 2);
    EXPECT_EQ(m.surfacesItem()->child(0, M::SurfaceWidth)->data(Qt::EditRole).toInt(), 10);
    EXPECT_EQ(m.surfacesItem()->child(0, M::SurfaceOrgImageName)->text(), QStringLiteral("o1"));
    // The next region made continues from the stored counter.
    EXPECT_EQ(editor.schemaModel()->takeObjectIds(), 10008);
}

// Each type from 1 to 11 gets the same complete set of members, so any difference in the cells
// comes from the reader's choice by type and not from the input.
TEST(SchemaJsonReader, ReadsCellsOnlyForTheTypesThatCarryThem)
{
    SchemaEditWidget editor;
    const char *all = R"("objectId":5,"x":1,"y":2,"width":3,"height":4,"isoption":1,"studentIDType":1,"orientation":1,)"
                      R"("rows":2,"cols":3,"option_width":7,"option_height":8,"question_type":2,"question_mcsns":[9],)"
                      R"("questionsText":"t","answerAreaNum":6)";
    QString json = QStringLiteral(R"({"surfaces":[{"elements":[)");
    // One region for each type, with a comma before all but the first. Row type - 1 in the model
    // therefore belongs to that type.
    for (int type = 1; type <= 11; ++type)
        json += QStringLiteral("%1{\"type\":%2,%3}").arg(type > 1 ? QStringLiteral(",") : QString()).arg(type).arg(QLatin1String(all));
    json += QStringLiteral("]}]}");
    editor.fromSchemaJson(json);
    const QStandardItem *e = elements(*editor.schemaModel(), 0);
    ASSERT_EQ(e->rowCount(), 11);
    for (int type = 1; type <= 11; ++type) {
        QString present;
        // A cell the reader never set holds an invalid value, which differs from a stored 0. The
        // numbers of the set cells are collected in ascending order.
        for (int cell = 0; cell < M::ObjectCellCount; ++cell) {
            if (e->child(type - 1, cell)->data(Qt::EditRole).isValid())
                present += QString::number(cell) + QLatin1Char(' ');
        }
        // The pieces are appended in ascending cell order to match the collected text. Type 1 ends
        // as "0 1 2 3 4 5 12 " and type 7 as "0 1 2 3 4 5 6 7 8 9 10 12 13 14 15 ".
        QString expected = QStringLiteral("0 1 2 3 4 5 ");
        if (type == 4 || type == 5 || type == 7 || type == 9)
            expected += QStringLiteral("6 7 8 9 ");
        if (type == 7 || type == 8)
            expected += QStringLiteral("10 ");
        if (type == 5 || type == 6)
            expected += QStringLiteral("11 ");
        expected += QStringLiteral("12 ");
        if (type == 4 || type == 5 || type == 7 || type == 9)
            expected += QStringLiteral("13 ");
        if (type == 7 || type == 8 || type == 9)
            expected += QStringLiteral("14 15 ");
        if (type == 8)
            expected += QStringLiteral("16 ");
        EXPECT_EQ(present, expected) << "type " << type;
    }
}

// Whether the template is changed follows from comparing the text it would write now with the
// remembered text. It is no flag set by edits, so undoing an edit by hand makes the template
// unchanged again.
TEST(SchemaChanged, FollowsTheRememberedText)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    fill(editor);
    // Pages imported from files: nothing remembered, so changed.
    EXPECT_TRUE(editor.isSchemaChanged());

    const QString saved = editor.toSchemaJson();
    editor.setRememberedSchemaJson(saved); // as a successful save leaves it
    EXPECT_FALSE(editor.isSchemaChanged());

    elements(m, 0)->child(0, M::ObjectX)->setData(0.4, Qt::EditRole); // rounds to the same 0
    EXPECT_FALSE(editor.isSchemaChanged());
    // Halves round up, so 0.5 is written as 1 and the text differs.
    elements(m, 0)->child(0, M::ObjectX)->setData(0.5, Qt::EditRole);
    EXPECT_TRUE(editor.isSchemaChanged());
    // The cell was empty when the text was saved and now holds 0. Both are written as 0, so the
    // texts match.
    elements(m, 0)->child(0, M::ObjectX)->setData(0, Qt::EditRole);
    EXPECT_FALSE(editor.isSchemaChanged());

    // The image bytes never enter the text.
    m.surfacesItem()->child(0, M::SurfaceRotatedImage)->setData(QByteArray("jpeg"), Qt::EditRole);
    EXPECT_FALSE(editor.isSchemaChanged());

    // A new structure with another digest is a change.
    m.item(0, M::RootStructMd5)->setData(QStringLiteral("other"), Qt::EditRole);
    EXPECT_TRUE(editor.isSchemaChanged());
}

TEST(SchemaChanged, WriteReadWriteDiffersOnlyWhereTheFormatSaysSo)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    loadQuestions(m, R"([{"mcsn":1,"sn":1,"objectiveStem":0}])");
    addPage(m, QStringLiteral("p"));
    // One region each of the types whose question kind is lost on reading. The type 7 region added
    // below has the same kind 3 and keeps it.
    for (int type : {4, 5, 9})
        addRegion(m, 0, {{M::ObjectType, type}, {M::ObjectRows, 1}, {M::ObjectCols, 1}, {M::ObjectQuestionType, 3}});
    addRegion(m, 0, {{M::ObjectType, 7}, {M::ObjectQuestionType, 3}, {M::ObjectQuestionMcsns, ints({1})}});
    const QString first = editor.toSchemaJson();

    // The second editor gets the same question structure, so the digest and the questions agree
    // and only the regions can differ.
    SchemaEditWidget reread;
    loadQuestions(*reread.schemaModel(), R"([{"mcsn":1,"sn":1,"objectiveStem":0}])");
    reread.fromSchemaJson(first);
    // The question kind of types 4, 5 and 9 is written but not read back, so
    // such a template reads as changed at once; the goldens hold 0 there.
    EXPECT_TRUE(reread.isSchemaChanged());
    // Only the question kind of types 4, 5 and 9 is not read back.
    QString expected = first;
    // Members are written in alphabetical order, so what stands between "question_type" and "type"
    // is fixed for each type: only rows for type 4, also studentIDType for type 5, also
    // questionsText for type 9. That lets each replacement hit its own type.
    expected.replace(QStringLiteral("\"question_type\":3,\"rows\":1,\"type\":4"), QStringLiteral("\"question_type\":0,\"rows\":1,\"type\":4"));
    expected.replace(QStringLiteral("\"question_type\":3,\"rows\":1,\"studentIDType\":0,\"type\":5"),
                     QStringLiteral("\"question_type\":0,\"rows\":1,\"studentIDType\":0,\"type\":5"));
    expected.replace(QStringLiteral("\"question_type\":3,\"questionsText\":\"\",\"rows\":1,\"type\":9"),
                     QStringLiteral("\"question_type\":0,\"questionsText\":\"\",\"rows\":1,\"type\":9"));
    ASSERT_NE(expected, first);
    // Four regions were written with kind 3. Exactly one left, that of type 7, shows that all
    // three replacements found their text.
    ASSERT_EQ(expected.count(QStringLiteral("\"question_type\":3")), 1);
    // With the remembered text emptied, the text compared below can only come from the model's
    // cells.
    reread.setRememberedSchemaJson(QString());
    EXPECT_EQ(reread.toSchemaJson(), expected);
}
