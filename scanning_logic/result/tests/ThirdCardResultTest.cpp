// Other-layout results: the stored JSON (checked against text written by
// hand), the status bits and exam number, the result rows and the rewriting
// of a page the engine turned upright.
#include "ResultTestSupport.h"
#include "WriteFailures.h"

#include "result/PageResult.h"
#include "result/SurfaceStatus.h"
#include "result/SchemaAccess.h"
#include "result/ThirdCardResultHandler.h"
#include "template/SchemaLoader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pm;
namespace mr = marlet::result;

namespace {

// Builds one recognised page and its template lookup by hand, then compares what the result code
// makes of them with expected text, status bits, rows and file bytes. The small builders make
// regions, goldenPage gathers them into a page, goldenThirdCardOutcome wraps that page, and
// goldenLookup ties the page's schema ids to questions. Tests call the builders afresh and alter
// their own copy, so no state passes from one test to another. The fixture feeds outcomes to a
// handler that has a lookup but no database. The last test goes the other way and derives a lookup
// from a question index in JSON.
template <class T>
std::shared_ptr<T> region(int id, int type, const char *name, cv::Rect r, cv::Rect c)
{
    auto out = std::make_shared<T>();
    out->schema_obj_id = id;
    out->schema_obj_type = type;
    out->schema_obj_name = name;
    out->result_type = type;
    out->x = r.x;
    out->y = r.y;
    out->width = r.width;
    out->height = r.height;
    out->corrected_x = c.x;
    out->corrected_y = c.y;
    out->corrected_width = c.width;
    out->corrected_height = c.height;
    return out;
}

// Copies the matrix row by row: {1, 0, 5, 0, 1, -5, 0, 0, 1} is stored as
// [[1,0,5],[0,1,-5],[0,0,1]]. std::copy checks no bounds, so a caller passes exactly nine numbers.
mr::CorrectedImageTransform transform(int w, int h, std::initializer_list<double> m)
{
    mr::CorrectedImageTransform t;
    std::copy(m.begin(), m.end(), t.perspectiveTransformMat);
    t.dest_width = w;
    t.dest_height = h;
    return t;
}

// The identity matrix, for regions whose transform only has to be present. The list's backing
// array lives as long as this namespace-scope object, so tests can read it at any time.
const std::initializer_list<double> kEye = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The lookup that fits goldenPage: page regions are found by schema_obj_id, and the object id
// found there leads on to the questions. The ids here and in goldenPage must change together.
ThirdCardLookup goldenLookup()
{
    ThirdCardLookup l;
    // Objective region 10003 is object 7, subjective region 10011 is object 9 and optional region
    // 10012 is object 11. The mosaic 10013 and region 10016 have no entry, so nothing
    // question-related comes from them.
    l.objectIdByElementId = {{10003, 7}, {10011, 9}, {10012, 11}};
    // The key is object 7 and its first group, counted from 1. The question code "1" and the
    // number 5 together give the image name q1_5.jpg.
    l.objectiveItems.insert(objectiveItemKey(7, 1), {5, 5, QStringLiteral("1")});
    // Area 1 of the 2 areas of answer group 3, on surface 2. Since the group has more than one
    // area, the image name carries the area number, group3_1.jpg, and partial is 1.
    l.subjectiveAreas.insert(9, {1, 3, 2, {22}, {22, 23}, {2}});
    // Both questions of the area, 22 and 23, belong to virtual question 22. The last list holds
    // one entry per option in order: choosing the first option adds question 23 to the result of
    // virtual question 22.
    l.optionalAreas.insert(11, {11, {{22, 22, {}}, {22, 23, {}}}, {{{22, 23, {}}}}});
    return l;
}

// The order of the regions is part of the contract: tests reach the objective region as
// objResult[0] and the optional one as objResult[2] through static_cast, which would not notice
// another type there.
std::shared_ptr<mr::PageResult> goldenPage()
{
    auto page = std::make_shared<mr::PageResult>();
    page->schema_obj_id = 10001;
    page->schema_obj_type = 10001;
    page->schema_obj_name = "第2面";
    page->result_type = 10001;
    page->corrected_img_width = 800;
    page->corrected_img_height = 1000;
    page->image_orientation = 4;
    page->match_surface_num = 2;
    page->parse_success = true;
    page->corrected_img_transform = transform(800, 1000, {1, 0, 5, 0, 1, -5, 0, 0, 1});

    auto objective = region<mr::ObjectiveResult>(10003, 20012, "客观题", {10, 20, 300, 80}, {11, 21, 300, 80});
    auto group = region<mr::SchemaOptionalResult>(10004, 30007, "1", {10, 20, 100, 20}, {11, 21, 100, 20});
    // The group's transform shows up only in its cut area. The group as listed under
    // surface_parse_result is expected without it, and the same holds for the subjective and
    // mosaic regions below.
    group->corrected_img_transform = transform(100, 20, {2, 0, 0, 0, 2, 0, 0, 0, 1});
    auto option = region<mr::OptionResult>(10005, 30008, "A", {12, 22, 30, 16}, {13, 23, 30, 16});
    option->is_selected = true;
    option->option_name = "A";
    // Options and groups are stored by value, so each must be complete before it is pushed; a
    // later change to option or group would not reach the page. The regions in objResult are
    // shared pointers and can still be changed through them.
    group->options_result.push_back(*option);
    group->selected_obj_ids = {10005};
    group->selected_options = "A";
    objective->group_results.push_back(*group);
    page->objResult.push_back(objective);

    auto subjective = region<mr::SubjectiveResult>(10011, 20014, "主观题", {50, 400, 600, 200}, {51, 401, 600, 200});
    subjective->corrected_img_transform = transform(600, 200, kEye);
    page->objResult.push_back(subjective);

    auto optional = region<mr::SchemaOptionalResult>(10012, 20013, "选做题", {50, 300, 120, 20}, {51, 301, 120, 20});
    auto choice = region<mr::OptionResult>(10014, 30008, "1", {50, 300, 36, 20}, {51, 301, 36, 20});
    choice->is_selected = true;
    choice->option_name = "1";
    optional->options_result.push_back(*choice);
    optional->selected_obj_ids = {10014};
    optional->selected_options = "1";
    page->objResult.push_back(optional);

    auto mosaic = region<mr::MosaicResult>(10013, 20016, "密封区", {0, 0, 800, 60}, {0, 0, 800, 60});
    mosaic->corrected_img_transform = transform(800, 60, kEye);
    // The fractions 0.5 and 61.25 are exact in binary, so they go from float to JSON text without
    // rounding digits.
    mosaic->vertexsOnOrgImg = {{0.5f, 1}, {800, 1}, {800, 61.25f}, {0.5f, 61.25f}};
    page->objResult.push_back(mosaic);

    // A region of type 20017 still takes its place in objResult but is written as an empty object,
    // the {} that ends the list in the expected text.
    page->objResult.push_back(region<mr::SubjectiveResult>(10016, 20017, "手写分", {0, 0, 1, 1}, {0, 0, 1, 1}));
    return page;
}

// Matched surface and orientation repeat the values inside goldenPage, because the outcome and the
// page each carry them and the JSON shows both.
ThirdCardParseOutcome goldenThirdCardOutcome()
{
    ThirdCardParseOutcome o;
    o.batchNo = 4;
    o.surfaceId = 77;
    o.batchSheetNo = 3;
    o.batchSurfaceNo = 6;
    o.matchedSurface = 2;
    o.orientation = 4;
    o.imagePath = QStringLiteral("/b/77.jpg");
    o.pageResult = goldenPage();
    return o;
}

// Compares the whole text, not parsed values, so a renamed key, a different key order, added
// whitespace or another number format fails it. Keys stand in sorted order within each object, as
// QJsonObject writes them.
TEST(ThirdCardResultJson, MatchesTheFormatWrittenByHand)
{
    // The option is expected twice with the same text: in the cut area of its group and inside
    // that group in the parse result.
    const std::string opt =
        R"({"corrected_height":16,"corrected_width":30,"corrected_x":13,"corrected_y":23,"height":16,)"
        R"("is_selected":true,"option_name":"A","result_type":30008,"schema_obj_id":10005,"schema_obj_name":"A",)"
        R"("schema_obj_type":30008,"width":30,"x":12,"y":22})";
    const std::string group =
        R"({"corrected_height":20,"corrected_width":100,"corrected_x":11,"corrected_y":21,"height":20,)"
        R"("options_result":[)" + opt + R"(],"result_type":30007,"schema_obj_id":10004,"schema_obj_name":"1",)"
        R"("schema_obj_type":30007,"selected_obj_ids":[10005],"selected_options":"A","width":100,"x":10,"y":20})";
    const std::string eye = "[[1,0,0],[0,1,0],[0,0,1]]";
    // The optional region yields no cut area. It appears in objResult and through
    // additionalQuestionRecognitionItem of virtual question 22, whose own recognitionItem stays
    // empty.
    const std::string golden =
        R"({"batch":4,"batch_id":4,"batch_sheet_no":3,"batch_surface_no":6,"imgpath":"/b/77.jpg",)"
        R"("surface_cut_info":{"surfaceCorrectInfo":{"corrected_img_height":1000,"corrected_img_transform_info":)"
        R"({"dest_height":1000,"dest_width":800,"perspectiveTransformMat":[[1,0,5],[0,1,-5],[0,0,1]]},)"
        R"("corrected_img_width":800},"surfaceCutAreas":[)"
        // the objective group
        R"({"corrected_height":20,"corrected_width":100,"corrected_x":11,"corrected_y":21,"dest_height":20,)"
        R"("dest_width":100,"imgName":"q1_5.jpg","mcsns":[5],"options_result":[)" + opt +
        R"(],"partial":0,"perspectiveTransformMat":[[2,0,0],[0,2,0],[0,0,1]],"surfaceNum":2,"surfaces":[2],)"
        R"("virtualMcsns":[5]},)"
        // the subjective area, one of two of answer group 3
        R"({"corrected_height":200,"corrected_width":600,"corrected_x":51,"corrected_y":401,"dest_height":200,)"
        R"("dest_width":600,"imgName":"group3_1.jpg","mcsns":[22,23],"partial":1,"perspectiveTransformMat":)" +
        eye +
        R"(,"subjective_group_no":3,"subjective_group_part_no":1,"subjective_group_surface_nums":[2],)"
        R"("surfaceNum":2,"virtualMcsns":[22]}],)"
        R"("surfaceMosaicAreas":[{"dest_height":60,"dest_width":800,"perspectiveTransformMat":)" + eye +
        R"(,"vertexsOnOrgImg":[{"x":0.5,"y":1},{"x":800,"y":1},{"x":800,"y":61.25},{"x":0.5,"y":61.25}]}],)"
        R"("surfaceNum":2},"surface_id":77,"surface_num":2,)"
        R"("surface_parse_result":{"corrected_img_height":1000,"corrected_img_transform":{"dest_height":1000,)"
        R"("dest_width":800,"perspectiveTransformMat":[[1,0,5],[0,1,-5],[0,0,1]]},"corrected_img_width":800,)"
        R"("image_orientation":4,"match_surface_num":2,"objResult":[)"
        R"({"corrected_height":80,"corrected_width":300,"corrected_x":11,"corrected_y":21,"group_results":[)" +
        group +
        R"(],"height":80,"result_type":20012,"schema_obj_id":10003,"schema_obj_name":"客观题",)"
        R"("schema_obj_type":20012,"width":300,"x":10,"y":20},)"
        R"({"corrected_height":200,"corrected_width":600,"corrected_x":51,"corrected_y":401,"height":200,)"
        R"("result_type":20014,"schema_obj_id":10011,"schema_obj_name":"主观题","schema_obj_type":20014,)"
        R"("width":600,"x":50,"y":400},)"
        R"({"corrected_height":20,"corrected_width":120,"corrected_x":51,"corrected_y":301,"height":20,)"
        R"("options_result":[{"corrected_height":20,"corrected_width":36,"corrected_x":51,"corrected_y":301,)"
        R"("height":20,"is_selected":true,"option_name":"1","result_type":30008,"schema_obj_id":10014,)"
        R"("schema_obj_name":"1","schema_obj_type":30008,"width":36,"x":50,"y":300}],"result_type":20013,)"
        R"("schema_obj_id":10012,"schema_obj_name":"选做题","schema_obj_type":20013,"selected_obj_ids":[10014],)"
        R"("selected_options":"1","width":120,"x":50,"y":300},)"
        R"({"corrected_height":60,"corrected_width":800,"corrected_x":0,"corrected_y":0,"height":60,)"
        R"("result_type":20016,"schema_obj_id":10013,"schema_obj_name":"密封区","schema_obj_type":20016,)"
        R"("width":800,"x":0,"y":0},{}],)"
        R"("parse_success":true,"result_type":10001,"schema_obj_id":10001,"schema_obj_name":"第2面",)"
        R"("schema_obj_type":10001},"virtual_mcsn_results":[)"
        R"({"additionalQuestionRecognitionItem":"","isObjective":1,"recognitionItem":"A","virtualMcsn":5},)"
        R"({"additionalQuestionRecognitionItem":"23","isObjective":0,"recognitionItem":"","virtualMcsn":22}]})";
    EXPECT_EQ(buildThirdCardSurfaceJson(goldenLookup(), goldenThirdCardOutcome()).toStdString(), golden);
}

// Text that is not JSON gives an empty object here rather than an error, so the callers also check
// values or sizes that an empty object could not supply.
QJsonObject parsed(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// With nothing to look up, cut areas and question results drop out, while the mosaic and the list
// of five regions, the empty one included, come from the page alone.
TEST(ThirdCardResultJson, EmptyIndexStillListsRegionsAndMosaics)
{
    const QJsonObject doc = parsed(buildThirdCardSurfaceJson(ThirdCardLookup(), goldenThirdCardOutcome()));
    const QJsonObject cut = doc["surface_cut_info"].toObject();
    EXPECT_TRUE(cut["surfaceCutAreas"].toArray().isEmpty());
    EXPECT_EQ(cut["surfaceMosaicAreas"].toArray().size(), 1);
    EXPECT_TRUE(doc["virtual_mcsn_results"].toArray().isEmpty());
    EXPECT_EQ(doc["surface_parse_result"].toObject()["objResult"].toArray().size(), 5);
}

TEST(ThirdCardResultJson, GroupNamesAndOptionalChoices)
{
    ThirdCardLookup l = goldenLookup();
    // With a single area the name loses its area number, group3.jpg instead of group3_1.jpg, and
    // partial becomes 0.
    l.subjectiveAreas[9].groupAreaCount = 1; // answer group 3 with one area
    // The two numbers differ on purpose: the expected name q2b_8.jpg shows that the question code
    // and the second number, 8, make up the name, not the 6.
    l.objectiveItems.insert(objectiveItemKey(7, 2), {6, 8, QStringLiteral("2b")});
    // The first option now leads to no question and the second to question 23, so the result shows
    // whether the position of the selected option picks the entry.
    l.optionalAreas[11].choices = {{}, {{22, 23, {}}}};
    ThirdCardParseOutcome o = goldenThirdCardOutcome();
    auto page = goldenPage();
    auto *objective = static_cast<mr::ObjectiveResult *>(page->objResult[0].get());
    objective->group_results.push_back(objective->group_results[0]);
    // The lookup has keys for groups 1 and 2 of object 7 only. The third group is skipped, which
    // leaves two objective areas plus the subjective one, three in all, and likewise three
    // question results.
    objective->group_results.push_back(objective->group_results[0]); // a third group: no question
    auto *optional = static_cast<mr::SchemaOptionalResult *>(page->objResult[2].get());
    // The copy goes in front, so the page has two equal options; clearing the flag of the first
    // leaves the second as the only selected one.
    optional->options_result.insert(optional->options_result.begin(), optional->options_result[0]);
    optional->options_result[0].is_selected = false; // the second option is the chosen one
    o.pageResult = page;
    const QJsonObject doc = parsed(buildThirdCardSurfaceJson(l, o));
    const QJsonArray areas = doc["surface_cut_info"].toObject()["surfaceCutAreas"].toArray();
    ASSERT_EQ(areas.size(), 3);
    EXPECT_EQ(areas[0].toObject()["imgName"].toString(), "q1_5.jpg");
    EXPECT_EQ(areas[1].toObject()["imgName"].toString(), "q2b_8.jpg");
    EXPECT_EQ(areas[2].toObject()["imgName"].toString(), "group3.jpg");
    EXPECT_EQ(areas[2].toObject()["partial"].toInt(), 0);
    const QJsonArray v = doc["virtual_mcsn_results"].toArray();
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(v[2].toObject()["virtualMcsn"].toInt(), 22);
    EXPECT_EQ(v[2].toObject()["additionalQuestionRecognitionItem"].toString(), "23");

    // The raw pointer reaches into the page that o already shares, so the next call sees this
    // change without assigning pageResult again.
    optional->options_result[1].is_selected = false; // nothing chosen: nothing added
    const QJsonObject none = parsed(buildThirdCardSurfaceJson(l, o));
    EXPECT_EQ(none["virtual_mcsn_results"].toArray()[2].toObject()["additionalQuestionRecognitionItem"].toString(),
              "");
}

// The key is the group number times 100000000 plus the object id, here 2200012345. Group 22 is the
// first to pass the 32-bit signed maximum of 2147483647 (group 21 gives 2100012345), so the
// product has to be computed in 64 bits.
TEST(ThirdCardResultJson, KeyOfTheTwentySecondGroupDoesNotWrap)
{
    EXPECT_EQ(objectiveItemKey(12345, 22), 2200012345LL);
    EXPECT_NE(objectiveItemKey(12345, 22), objectiveItemKey(12345, 22) - (qint64(1) << 32));
}

// The handler gets a null ExamDao and readStudent an invalid QSqlDatabase, so what is tested here
// has to work from the outcome and the schema alone. Code that starts to query the exam on these
// paths breaks the fixture.
class ThirdCardHandler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto schema = QSharedPointer<BuiltThirdCardSchema>::create();
        schema->lookup = goldenLookup();
        handler.setSchema(schema);
    }
    // Returns the status bits and, when asked, the exam number. The outcome is copied into a
    // shared pointer of the base type, but the copy still shares its page with the caller's
    // outcome.
    int read(const ThirdCardParseOutcome &o, QString *number = nullptr)
    {
        QSharedPointer<ParseOutcome> p = QSharedPointer<ThirdCardParseOutcome>::create(o);
        int status = 0;
        // Starts with a leftover value so that a test expecting an empty number proves readStudent
        // cleared it, not merely left it alone.
        QString n = QStringLiteral("stale");
        handler.readStudent(p, QSqlDatabase(), status, n);
        if (number)
            *number = n;
        return status;
    }
    QVector<SurfaceResultRow> rows(const ThirdCardParseOutcome &o)
    {
        QSharedPointer<ParseOutcome> p = QSharedPointer<ThirdCardParseOutcome>::create(o);
        QVector<SurfaceResultRow> out;
        handler.resultRows(p, out);
        return out;
    }
    ThirdCardResultHandler handler{QSharedPointer<ExamDao>()};
};

// A blank surface still has a page result, one without regions, so blankness is told by the flag
// and not by a null pointer.
ThirdCardParseOutcome blankOutcome()
{
    ThirdCardParseOutcome o;
    o.surfaceId = 5;
    o.blank = 1;
    o.pageResult = std::make_shared<mr::PageResult>();
    return o;
}

// A blank page is marked as failed and not to be marked, names no student and gives no rows. Its
// JSON must be a null string, which is stricter than an empty one.
TEST_F(ThirdCardHandler, BlankPage)
{
    QString number;
    EXPECT_EQ(read(blankOutcome(), &number), PRASE_FAIL | DONT_MARK);
    EXPECT_TRUE(number.isEmpty());
    EXPECT_TRUE(rows(blankOutcome()).isEmpty());
    QSharedPointer<ParseOutcome> p = QSharedPointer<ThirdCardParseOutcome>::create(blankOutcome());
    EXPECT_TRUE(handler.resultJson(p).isNull());
}

// When a page has several identity regions, the first in page order supplies the exam number,
// whatever its kind. The same two regions are tried in both orders to show it.
TEST_F(ThirdCardHandler, AbsentAndTheFirstIdentityRegion)
{
    ThirdCardParseOutcome o = goldenThirdCardOutcome();
    auto page = goldenPage();
    auto absent = region<mr::AbsenResult>(10020, 20011, "缺考", {}, {});
    absent->is_selected = true;
    auto bubbles = region<mr::OmrExamNumberResult>(10021, 20006, "考号", {}, {});
    // The number is kept as text: the leading zero of "0123" must survive.
    bubbles->result = "0123";
    auto barcode = region<mr::BarcodeExamNumberResult>(10022, 20009, "条码", {}, {});
    barcode->result = "20240001";
    page->objResult.push_back(absent);
    page->objResult.push_back(bubbles);
    page->objResult.push_back(barcode);
    o.pageResult = page;
    QString number;
    EXPECT_EQ(read(o, &number), ABSENT | ID_PAGE);
    EXPECT_EQ(number, "0123");

    // Takes off the barcode and the bubbles but leaves the absent mark, then adds them back the
    // other way round. The outcome shares this page, so it needs no new assignment.
    page->objResult.pop_back();
    page->objResult.pop_back();
    page->objResult.push_back(barcode);
    page->objResult.push_back(bubbles);
    EXPECT_EQ(read(o, &number), ABSENT | ID_PAGE);
    EXPECT_EQ(number, "20240001");

    o.pageResult = goldenPage(); // no identity region
    EXPECT_EQ(read(o, &number), 0);
    EXPECT_TRUE(number.isEmpty());
}

// Of the seven regions four make a row: the objective group, the optional area, the score grid and
// the QR code. The subjective, mosaic and 20017 regions make none, and rows follow the order of
// the regions on the page.
TEST_F(ThirdCardHandler, RowsOfEachRegionKind)
{
    ThirdCardParseOutcome o = goldenThirdCardOutcome();
    auto page = goldenPage();
    auto grid = region<mr::SchemaGridScoreResult>(10030, 20015, "打分", {}, {});
    auto qr = region<mr::BarcodeExamNumberResult>(10031, 20010, "二维码", {}, {});
    qr->result = "123456789012";
    page->objResult.push_back(grid);
    page->objResult.push_back(qr);
    auto *optional = static_cast<mr::SchemaOptionalResult *>(page->objResult[2].get());
    optional->options_result.push_back(optional->options_result[0]); // two selected options
    o.pageResult = page;
    const QVector<SurfaceResultRow> r = rows(o);
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(r[0].type, "objective_group_result");
    // Built on the group's own id 10004, not on that of its region 10003, while the optional row
    // below is named by the object id 11 from the lookup instead of the schema id 10012.
    EXPECT_EQ(r[0].identifier, "10004_1");
    EXPECT_EQ(r[0].value1, "A");
    EXPECT_EQ(r[1].type, "option_group");
    EXPECT_EQ(r[1].identifier, "11");
    // Questions 22 and 23 both map to virtual question 22, so one selected option gives "22" once;
    // the second selected option adds its own "22".
    EXPECT_EQ(r[1].value1, "22;22"); // each selected option: the area's virtual questions, repeats left out
    EXPECT_EQ(r[2].type, "gridscore_result");
    EXPECT_EQ(r[2].identifier, "10030");
    EXPECT_EQ(r[2].value1, ""); // an empty score still makes a row
    EXPECT_EQ(r[3].type, "qrcode_result");
    EXPECT_EQ(r[3].value1, "123456789012");
    for (const auto &row : r)
        EXPECT_EQ(row.surface_id, 77);
}

// The working copy is either replaced by the complete upright image or left as it was. The file is
// closed before each call and opened again by name afterwards, so the test reads whatever then
// lies at that path.
TEST_F(ThirdCardHandler, TurnedPageReplacesTheWorkingCopyWhole)
{
    QTemporaryDir dir;
    ThirdCardParseOutcome o = goldenThirdCardOutcome();
    o.imagePath = dir.filePath("77.jpg");
    QFile f(o.imagePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("scanned bytes");
    f.close();
    auto page = goldenPage();
    // goldenPage has orientation 4, and together with these bytes that makes the handler rewrite
    // the file. The bytes need not be a real JPEG, as they are expected back unchanged.
    page->upright_jpeg = {0xff, 0xd8, 'u', 'p'};
    o.pageResult = page;
    QSharedPointer<ParseOutcome> p = QSharedPointer<ThirdCardParseOutcome>::create(o);
    handler.writeSurfaceImage(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xff\xd8up"));
    f.close();

    // Upright pages and pages without upright bytes keep their file.
    for (int orientation : {1, 4}) {
        // goldenPage leaves upright_jpeg empty, so orientation 4 is here the turned page that has
        // nothing to write: the orientation alone must not empty the file.
        auto keep = goldenPage();
        keep->image_orientation = orientation;
        ThirdCardParseOutcome k = o;
        k.pageResult = keep;
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("scanned bytes");
        f.close();
        QSharedPointer<ParseOutcome> kp = QSharedPointer<ThirdCardParseOutcome>::create(k);
        handler.writeSurfaceImage(kp);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("scanned bytes")) << orientation;
        f.close();
    }

    // A disk that cannot take the upright page leaves the page as scanned,
    // never empty or cut short.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("scanned bytes");
    f.close();
    auto large = goldenPage();
    // The 8 KiB image is twice the 4 KiB limit set below, so its write cannot complete.
    large->upright_jpeg.assign(8 * 1024, 0x5a); // as small as a page encodes (buffered whole before it is written)
    ThirdCardParseOutcome l = o;
    l.pageResult = large;
    QSharedPointer<ParseOutcome> lp = QSharedPointer<ThirdCardParseOutcome>::create(l);
    {
        // The inner braces end this object before the file is opened and read back.
        tallmark::test::FileSizeLimit full(4 * 1024);
        ASSERT_TRUE(full.ok());
        handler.writeSurfaceImage(lp);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("scanned bytes"));
    f.close();
    // The failed write must leave no partial or temporary file beside the page; hidden files are
    // listed too, so that one with a leading dot would be seen.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("77.jpg")});
}

} // namespace

namespace {

// One entry of the question index. Serial number and question code are both taken from mcsn, so a
// test can recognise a question by its code, as question 2 by "2".
QJsonObject indexQuestion(int mcsn, int virtualMcsn, int objective)
{
    return {{"mcsn", mcsn}, {"virtualMcsn", virtualMcsn}, {"sn", mcsn}, {"subquestionid", 0},
            {"question_code", QString::number(mcsn)}, {"objective", objective}, {"isoption", 0},
            {"optionno", 0}, {"subquestions", QJsonArray{}}};
}

// One element of a surface. In the test below, type 7 leads to objective items and type 8 to
// subjective areas, for which answerAreaNum tells the area's number within its answer group.
QJsonObject indexElement(int type, int objectId, const QJsonArray &mcsns, int answerAreaNum = 0)
{
    return {{"type", type}, {"objectId", objectId}, {"question_mcsns", mcsns}, {"answerAreaNum", answerAreaNum}};
}

} // namespace

// A loaded template's lookups come from its question index: objective items
// by key, and subjective areas with their answer group (areas 50 and 51 share
// one through virtual question 1; 52 stands alone).
TEST(ThirdCardLookup, ComesFromTheLoadedQuestionIndex)
{
    // The arguments are mcsn, virtual question and objective. Questions 1 and 5 share virtual
    // question 1, which is what joins the areas holding them. The objective value is 0 for
    // question 2, in the objective element 60, and 1 for those in the subjective areas.
    const QJsonArray questions{indexQuestion(1, 1, 1), indexQuestion(2, 2, 0), indexQuestion(3, 3, 1),
                               indexQuestion(4, 4, 1), indexQuestion(5, 1, 1)};
    // Area 50 on surface 1 holds questions 3 and 1, area 51 on surface 2 holds question 5, and
    // area 52 holds question 4 alone. The joined group therefore spans two surfaces.
    const QJsonArray surfaces{
        QJsonObject{{"surfaceNum", 1},
                    {"elements", QJsonArray{indexElement(8, 50, {3, 1}, 1), indexElement(7, 60, {2}),
                                            indexElement(8, 52, {4}, 2)}}},
        QJsonObject{{"surfaceNum", 2}, {"elements", QJsonArray{indexElement(8, 51, {5}, 1)}}}};
    const QJsonObject root{{"schema_type", "thirdcardschema"},
                           {"surfaces", surfaces},
                           {"questions", QJsonArray{QJsonObject{{"questions", questions}}}}};
    ThirdCardSchema schema;
    // Fills seven containers of the schema from the index. The map from element id to object id is
    // not among them, so the test adds its entry by hand before the lookup is built.
    DefaultSchemaLoader::parseThirdCardQuestions(root, schema.questions, schema.virtualQuestions, schema.surfaces,
                                                 schema.objectiveItems, schema.subjectiveAreas, schema.optionalAreas,
                                                 schema.answerGroups);
    schema.objectIdByElementId.insert(10003, 60);

    const auto lookup = thirdCardLookupOf(schema);
    EXPECT_EQ(lookup->objectIdByElementId.value(10003), 60);
    // The second part of the key is the question's place in its element counted from 1, so the
    // only question of element 60 is found under 1.
    ASSERT_TRUE(lookup->objectiveItems.contains(objectiveItemKey(60, 1)));
    EXPECT_EQ(lookup->objectiveItems.value(objectiveItemKey(60, 1)).mcsn, 2);
    EXPECT_EQ(lookup->objectiveItems.value(objectiveItemKey(60, 1)).question_code, QStringLiteral("2"));

    ASSERT_TRUE(lookup->subjectiveAreas.contains(50));
    const ThirdCardSubjectiveAreaRef a50 = lookup->subjectiveAreas.value(50);
    const ThirdCardSubjectiveAreaRef a51 = lookup->subjectiveAreas.value(51);
    const ThirdCardSubjectiveAreaRef a52 = lookup->subjectiveAreas.value(52);
    EXPECT_EQ(a50.groupIndex, a51.groupIndex);
    EXPECT_EQ(a50.groupAreaCount, 2);
    EXPECT_EQ(a50.answerAreaNum, 1);
    // The area lists the questions of its whole answer group, not just its own 3 and 1. Question 5
    // comes in from area 51 and stands next to 1, with which it shares a virtual question, so the
    // order is 1, 5, 3.
    EXPECT_EQ(a50.mcsns, (QVector<int>{1, 5, 3}));
    EXPECT_EQ(a50.surfaceNums, (QVector<int>{1, 2}));
    // Three questions but two virtual ones, since 1 and 5 count as one.
    EXPECT_EQ(a50.virtualMcsns.size(), 2);
    EXPECT_NE(a52.groupIndex, a50.groupIndex);
    EXPECT_EQ(a52.groupAreaCount, 1);
    EXPECT_EQ(a52.mcsns, (QVector<int>{4}));

    // Pages come from the template itself.
    schema.pages.resize(2);
    // Only the number of pages is compared, so two default-made pages are enough.
    EXPECT_EQ(thirdCardPagesOf(schema)->size(), 2u);
}
