// The template text byte for byte against the golden files, which are written
// apart from the writer (golden/make_goldens.py). A changed byte fails; the
// goldens are never made from the writer.
#include "SchemaTestModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace schematest;

namespace {

// One golden case: the template text, the paper structure it belongs to, and the number of pages
// in the text. Both names are relative to the golden directory.
struct Golden
{
    const char *text;
    const char *structure;
    int pages;
};

// Keys ascending in UTF-16 order in every object, no blank outside strings,
// numbers as plain integers, non-ASCII text unescaped.
void expectCanonicalText(const QByteArray &utf8)
{
    // Scans the text once, character by character, instead of parsing it, because a parser would
    // discard key order and blanks. The ASSERT macros leave only this function, so a caller goes
    // on after a failure here.
    const QString text = QString::fromUtf8(utf8);
    // One open object or array. lastKey stays null until the first key, and expectKey tells a key
    // from a string value; arrays never expect a key.
    struct Level
    {
        bool object;
        QString lastKey;
        bool expectKey;
    };
    QVector<Level> stack;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            int j = i + 1;
            QString s;
            while (j < text.size() && text.at(j) != QLatin1Char('"')) {
                // With no backslash allowed, the next quote always ends the string, so the loop
                // needs no handling of escaped quotes.
                ASSERT_NE(text.at(j), QLatin1Char('\\')) << "escaped text at " << j;
                s += text.at(j++);
            }
            const bool isKey = !stack.isEmpty() && stack.last().object && stack.last().expectKey;
            // The comparison is strict, so a repeated key fails as well as a misplaced one.
            // Clearing expectKey makes the string after the colon count as a value, until a comma
            // sets it again.
            if (isKey) {
                // QString's operator< compares UTF-16 code units.
                EXPECT_TRUE(stack.last().lastKey.isNull() || stack.last().lastKey < s)
                    << "key " << s.toStdString() << " after " << stack.last().lastKey.toStdString();
                stack.last().lastKey = s;
                stack.last().expectKey = false;
            }
            // Steps over the closing quote. For an unterminated string i passes the end and the
            // loop stops, leaving any enclosing level on the stack for the last check.
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char('{')) {
            stack.append({true, QString(), true});
        } else if (c == QLatin1Char('[')) {
            stack.append({false, QString(), false});
        } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            ASSERT_FALSE(stack.isEmpty());
            stack.removeLast();
        } else if (c == QLatin1Char(',')) {
            if (!stack.isEmpty() && stack.last().object)
                stack.last().expectKey = true;
        } else if (c == QLatin1Char(':')) {
        } else if (c == QLatin1Char('-') || c.isDigit()) {
            // Takes digits and minus signs only, then looks at what follows. For 1.5 it stops at
            // the point, which is no comma or closing bracket, and fails; 1e5 fails the same way
            // at the e.
            int j = i;
            while (j < text.size() && (text.at(j) == QLatin1Char('-') || text.at(j).isDigit()))
                ++j;
            ASSERT_TRUE(j < text.size()) << "number at the end";
            const QChar next = text.at(j);
            EXPECT_TRUE(next == QLatin1Char(',') || next == QLatin1Char('}') || next == QLatin1Char(']'))
                << "number not a plain integer at " << i << ": " << text.mid(i, j - i + 3).toStdString();
            i = j;
            continue;
        } else {
            // Blanks and line breaks end up here, and so do true, false and null: the format
            // writes flags as 0 or 1. Scanning stops at the first such character to avoid a
            // failure for each one after it.
            ADD_FAILURE() << "unexpected character outside strings at " << i << ": " << text.mid(i, 10).toStdString();
            return;
        }
        ++i;
    }
    // Empty text would also pass this check, so callers must rule it out first.
    EXPECT_TRUE(stack.isEmpty());
}

// Every TEST_P of this suite runs once for each Golden listed in the instantiation below,
// including those defined after it.
class TemplateGolden : public ::testing::TestWithParam<Golden> {};

} // namespace

TEST_P(TemplateGolden, IsCanonicalText)
{
    const QByteArray text = golden(GetParam().text);
    // golden() returns empty bytes for a file it can't open, and the scan finds nothing wrong with
    // empty text.
    ASSERT_FALSE(text.isEmpty());
    expectCanonicalText(text);
    EXPECT_FALSE(text.contains("\\u"));
}

// Reads a golden into the editor and writes it out again untouched. Since the text must also count
// as unchanged and as coming from the server, this covers the state the editor keeps after a read
// as well as the bytes.
TEST_P(TemplateGolden, ReadingAndWritingGivesTheSameBytes)
{
    const QByteArray text = golden(GetParam().text);
    ASSERT_FALSE(text.isEmpty());
    SchemaEditWidget editor;
    loadStruct(*editor.schemaModel(), GetParam().structure);
    // A spy records only signals emitted after its construction, so it has to exist before the
    // read that sends the requests.
    QSignalSpy requests(&editor, &SchemaEditWidget::schemaImageRequested);

    editor.fromSchemaJson(QString::fromUtf8(text));

    EXPECT_EQ(editor.toSchemaJson().toUtf8(), text);
    EXPECT_FALSE(editor.isSchemaChanged());
    EXPECT_TRUE(editor.isSchemaFromServer());
    EXPECT_EQ(editor.schemaModel()->surfaceCount(), GetParam().pages);
    // Two images are requested for each page although three names are stored: one page gives 2
    // requests, two pages give 4.
    EXPECT_EQ(requests.count(), 2 * GetParam().pages);
    QString message;
    // 0 means the check found nothing to object to; otherwise the message is shown with the
    // failure.
    EXPECT_EQ(editor.checkSchema(message), 0) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, TemplateGolden, ::testing::Values(
    Golden{"template1.json", "template1_struct.json", 1},
    Golden{"template2.json", "template2_struct.json", 2}));

// Tests the writer without the reader: the cells are set by hand and the result must equal the
// golden that the round trip reads. A mistake made alike in reading and writing would cancel out
// there, but shows here.
TEST(TemplateGolden1, WrittenFromAModelBuiltAsTheEditorBuildsIt)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    loadStruct(m, "template1_struct.json");
    // Set by hand because addRegion only appends cells and doesn't advance the counter; 10002 is
    // the highest region id used below.
    m.item(0, M::RootLastObjectId)->setData(10002, Qt::EditRole);
    // addPage is not used because it would make names such as n1_org and set no image cells.
    m.surfacesItem()->appendRow(row(M::SurfaceCellCount, {
        {M::SurfaceId, QStringLiteral("S")}, {M::SurfaceNum, 1}, {M::SurfaceWidth, 1653}, {M::SurfaceHeight, 2338},
        {M::SurfaceOrgImage, QByteArray("img0")}, {M::SurfaceOrgImageName, QStringLiteral("N0")},
        {M::SurfaceRotatedImage, QByteArray("img1")}, {M::SurfaceRotatedImageName, QStringLiteral("N1")},
        {M::SurfaceRotated0Image, QByteArray("img2")}, {M::SurfaceRotated0ImageName, QStringLiteral("N2")}}));
    // Regions are appended in the order of their ids, and the 0 is the row of the page whose
    // number is 1.
    addRegion(m, 0, {{M::ObjectId, 10001}, {M::ObjectType, 6}, {M::ObjectX, 50}, {M::ObjectY, 50},
                     {M::ObjectWidth, 300}, {M::ObjectHeight, 80}, {M::ObjectStudentIdType, 2}});
    addRegion(m, 0, {{M::ObjectId, 10002}, {M::ObjectType, 7}, {M::ObjectX, 100}, {M::ObjectY, 200},
                     {M::ObjectWidth, 190}, {M::ObjectHeight, 20}, {M::ObjectRows, 1}, {M::ObjectCols, 4},
                     {M::ObjectOptionWidth, 30}, {M::ObjectOptionHeight, 20}, {M::ObjectOrientation, 1},
                     {M::ObjectQuestionMcsns, ints({1})}, {M::ObjectQuestionsText, QStringLiteral("1题")}});

    EXPECT_EQ(editor.toSchemaJson().toUtf8(), golden("template1.json"));
    // Never read from the server: the remembered text is empty.
    EXPECT_TRUE(editor.isSchemaChanged());
    EXPECT_FALSE(editor.isSchemaFromServer());
}

// Checks single cells after a read, which the round trip can't do: a value stored in the wrong
// cell and written back from there would still give the same bytes.
TEST(TemplateGolden2, ReaderFillsTheCellsTheFormatNames)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    loadStruct(m, "template2_struct.json");
    const QVector<SchemaImageRequest> requests = editor.fromSchemaJson(QString::fromUtf8(golden("template2.json")));

    EXPECT_EQ(m.index(0, M::RootLastObjectId).data().toInt(), 1000000);
    EXPECT_EQ(m.index(0, M::RootStructMd5).data().toString(), QStringLiteral("5d41402abc4b2a76b9719d911017c592"));
    const QString s1 = QStringLiteral("20261213093000_0123456789abcdef0123456789abcdef");
    // The three image names of page 1 share this prefix and differ in the hexadecimal part and the
    // ending: ...01_org, ...02_rotated, ...03_rotated0.
    const QString base = QStringLiteral("schema/1001/2002/schema") + s1 + QStringLiteral("_20261213093000_");
    ASSERT_EQ(requests.size(), 4);
    // The first page's requests come in the order rotated, rotated0, told apart by the 1 and 2 in
    // the middle.
    EXPECT_EQ(requests.at(0), (SchemaImageRequest{s1, 1, base + QStringLiteral("00000000000000000000000000000002_rotated.png")}));
    EXPECT_EQ(requests.at(1), (SchemaImageRequest{s1, 2, base + QStringLiteral("00000000000000000000000000000003_rotated0.png")}));

    const QStandardItem *pages = m.surfacesItem();
    EXPECT_EQ(pages->child(0, M::SurfaceId)->text(), s1);
    EXPECT_EQ(pages->child(1, M::SurfaceNum)->data(Qt::EditRole).toInt(), 2);
    EXPECT_EQ(pages->child(0, M::SurfaceOrgImageName)->text(), base + QStringLiteral("00000000000000000000000000000001_org.png"));
    // Reading sets the name of the original image but leaves its bytes unset.
    EXPECT_FALSE(pages->child(0, M::SurfaceOrgImage)->data(Qt::EditRole).isValid());

    // The exam-number grid: matrix cells, student-number kind; no question cells.
    const QStandardItem *p1 = elements(m, 0);
    // Row r is the region's place in the page's elements, counted from 0. The region must exist,
    // since child() returns null for a missing one.
    auto cell = [](const QStandardItem *e, int r, int c) { return e->child(r, c)->data(Qt::EditRole); };
    EXPECT_EQ(cell(p1, 3, M::ObjectId).toInt(), 999982);
    EXPECT_EQ(cell(p1, 3, M::ObjectRows).toInt(), 10);
    EXPECT_EQ(cell(p1, 3, M::ObjectCols).toInt(), 8);
    EXPECT_EQ(cell(p1, 3, M::ObjectOptionWidth).toInt(), 30);
    EXPECT_EQ(cell(p1, 3, M::ObjectOptionHeight).toInt(), 20);
    EXPECT_EQ(cell(p1, 3, M::ObjectStudentIdType).toInt(), 1);
    EXPECT_EQ(cell(p1, 3, M::ObjectOrientation).toInt(), 0);
    // toInt() gives 0 for an unset cell too, so only isValid() shows that the 0 above was really
    // stored.
    EXPECT_TRUE(cell(p1, 3, M::ObjectOrientation).isValid());
    EXPECT_FALSE(cell(p1, 3, M::ObjectQuestionType).isValid()); // written as 0, not read back for type 5
    EXPECT_FALSE(cell(p1, 3, M::ObjectQuestionMcsns).isValid());
    // Types 2 and 3 keep their rectangle.
    EXPECT_EQ(cell(p1, 1, M::ObjectType).toInt(), 2);
    EXPECT_EQ(cell(p1, 1, M::ObjectWidth).toInt(), 1500);

    // The optional subjective area keeps its optional flag and question kind.
    const QStandardItem *p2 = elements(m, 1);
    EXPECT_EQ(cell(p2, 5, M::ObjectId).toInt(), 999994);
    EXPECT_EQ(cell(p2, 5, M::ObjectIsOption).toInt(), 1);
    EXPECT_EQ(cell(p2, 5, M::ObjectQuestionType).toInt(), 2);
    EXPECT_EQ(cell(p2, 5, M::ObjectAnswerAreaNum).toInt(), 1);
    EXPECT_EQ(cell(p2, 5, M::ObjectQuestionMcsns).toList(), ints({21, 22, 23, 24}));
    EXPECT_EQ(cell(p2, 5, M::ObjectQuestionsText).toString(), QStringLiteral("选做 40/41"));
    // The numbers keep the order of the text, 141 before 140; they are not sorted on reading.
    EXPECT_EQ(cell(p2, 4, M::ObjectQuestionMcsns).toList(), ints({141, 140}));
}

// Cells may hold doubles after a move, while the text allows plain integers only, so the writer
// has to convert them. Rounding and truncating agree for 300.4 and 1700.49 but not for 100.6, so
// the byte comparison also fixes which of the two applies.
TEST(TemplateGolden2, RegionMovedToFractionalCellsWritesTheSameBytes)
{
    SchemaEditWidget editor;
    SchemaModel &m = *editor.schemaModel();
    loadStruct(m, "template2_struct.json");
    editor.fromSchemaJson(QString::fromUtf8(golden("template2.json")));
    QStandardItem *p1 = elements(m, 0);
    // Stops the test if row 8 is another region, before its cells are overwritten.
    ASSERT_EQ(p1->child(8, M::ObjectId)->data(Qt::EditRole).toInt(), 999987);
    // The seal area as a move leaves it, and the counter as a double.
    p1->child(8, M::ObjectX)->setData(100.6, Qt::EditRole);
    p1->child(8, M::ObjectY)->setData(300.4, Qt::EditRole);
    p1->child(8, M::ObjectWidth)->setData(40.5, Qt::EditRole);
    p1->child(8, M::ObjectHeight)->setData(1700.49, Qt::EditRole);
    m.item(0, M::RootLastObjectId)->setData(1000000.0, Qt::EditRole);

    const QByteArray written = editor.toSchemaJson().toUtf8();
    EXPECT_EQ(written, golden("template2.json"));
    // Qt's default text for the double 1000000.0 is 1e+06, which would break the plain integer
    // form.
    EXPECT_TRUE(written.contains("\"schema_lastobjid\":1000000,"));
    // The cells now differ from what was read, yet the template counts as unchanged because the
    // written text is the same.
    EXPECT_FALSE(editor.isSchemaChanged());
}

// What the scanning side's template loader and template painter look up in
// the text, by region type; each must be there with its JSON type.
TEST_P(TemplateGolden, HoldsWhatTheOtherReadersLookUp)
{
    const QJsonObject root = parse(QString::fromUtf8(golden(GetParam().text)));
    EXPECT_EQ(root.value(QStringLiteral("schema_type")).toString(), QStringLiteral("thirdcardschema"));
    // QJsonValue holds numbers as doubles, and toInt() falls back to 0 for one with a fraction:
    // 1.5 gives 0, which is unequal, and fails. A missing key is no double and fails too.
    auto isInt = [](const QJsonObject &o, const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() && v.toDouble() == double(v.toInt());
    };
    auto expectBox = [&](const QJsonObject &o, const std::string &where) {
        for (const char *k : {"x", "y", "width", "height"})
            EXPECT_TRUE(isInt(o, k)) << where << " " << k;
    };
    for (const QJsonValue &sv : root.value(QStringLiteral("questions")).toArray()) {
        for (const QJsonValue &qv : sv.toObject().value(QStringLiteral("questions")).toArray()) {
            const QJsonObject q = qv.toObject();
            // The array must be there even for a question without sub-questions, where it is
            // empty.
            EXPECT_TRUE(q.value(QStringLiteral("subquestions")).isArray());
            // The question and its sub-questions must carry the same keys, so they are checked as
            // one list.
            QVector<QJsonObject> levels{q};
            for (const QJsonValue &kv : q.value(QStringLiteral("subquestions")).toArray())
                levels << kv.toObject();
            for (const QJsonObject &l : levels) {
                for (const char *k : {"virtualMcsn", "mcsn", "sn", "subquestionid", "objective", "optionno", "isoption"})
                    EXPECT_TRUE(isInt(l, k)) << k;
                EXPECT_TRUE(l.value(QStringLiteral("question_code")).isString());
            }
        }
    }
    const QJsonArray pages = root.value(QStringLiteral("surfaces")).toArray();
    // A missing surfaces member reads as an empty array; the assertion catches that, where the
    // loop below would simply not run.
    ASSERT_EQ(pages.size(), GetParam().pages);
    for (const QJsonValue &pv : pages) {
        const QJsonObject page = pv.toObject();
        for (const char *k : {"surfaceNum", "width", "height"})
            EXPECT_TRUE(isInt(page, k)) << k;
        EXPECT_FALSE(page.value(QStringLiteral("rotated_img_objname")).toString().isEmpty());
        for (const QJsonValue &ev : page.value(QStringLiteral("elements")).toArray()) {
            const QJsonObject e = ev.toObject();
            const int type = e.value(QStringLiteral("type")).toInt();
            const std::string where = "region " + std::to_string(e.value(QStringLiteral("objectId")).toInt());
            EXPECT_TRUE(isInt(e, "objectId")) << where;
            expectBox(e, where);
            // Regions of types 5, 7 and 9 must hold at least one group, and each group at least
            // one option with a box and a name of its own.
            if (type == 5 || type == 7 || type == 9) {
                const QJsonArray groups = e.value(QStringLiteral("groups")).toArray();
                EXPECT_FALSE(groups.isEmpty()) << where;
                for (const QJsonValue &gv : groups) {
                    expectBox(gv.toObject(), where + " group");
                    const QJsonArray options = gv.toObject().value(QStringLiteral("options")).toArray();
                    EXPECT_FALSE(options.isEmpty()) << where;
                    for (const QJsonValue &ov : options) {
                        expectBox(ov.toObject(), where + " option");
                        EXPECT_TRUE(ov.toObject().value(QStringLiteral("option_name")).isString()) << where;
                    }
                }
            }
            // Type 5 has groups but is not asked for question numbers, while type 8 has numbers
            // and no groups to check, so the two conditions overlap only in 7 and 9.
            if (type == 7 || type == 8 || type == 9) {
                EXPECT_TRUE(e.value(QStringLiteral("question_mcsns")).isArray()) << where;
            }
            if (type == 8) {
                EXPECT_TRUE(isInt(e, "answerAreaNum")) << where;
            }
        }
    }
}
