// Conversion of a template of another layout into the engine's pages: the
// running ids, names, option groups, seal areas, object-id maps, page
// images and the resolution estimate.

#include "TemplateTestSupport.h"

#include "LogCapture.h"
#include "SchemaLoader.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using templatetest::TemplateEnv;
namespace ms = marlet::schema;

namespace {

QJsonObject cardRect(int x, int y, int w, int h)
{
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

// Takes the rectangle by value and adds the two keys to that copy. The types are the template's
// own numbers; the tests below show their results: 1 locate point, 4 absent flag, 5 filled exam
// number, 6 barcode, 7 objective, 8 subjective, 9 optional, 10 seal area, 11 verify area.
QJsonObject cardElement(int type, int objectId, QJsonObject r)
{
    r["type"] = type;
    r["objectId"] = objectId;
    return r;
}

// groups x options boxes of 20 x 10 starting at (x, y), one row per group.
QJsonArray groups(int count, int options, int x, int y, const QStringList& names)
{
    QJsonArray out;
    for (int g = 0; g < count; ++g) {
        // Boxes step by 30 and rows by 20, so with a start of (50, 500) the second option of the
        // second group lies at (80, 520). The group's width counts the gap after its last box.
        QJsonObject go = cardRect(x, y + 20 * g, 30 * options, 10);
        QJsonArray opts;
        for (int o = 0; o < options; ++o) {
            QJsonObject oo = cardRect(x + 30 * o, y + 20 * g, 20, 10);
            // value() gives an empty string when there are fewer names than options, where an
            // index would be out of range.
            oo["option_name"] = names.value(o);
            opts.append(oo);
        }
        go["options"] = opts;
        out.append(go);
    }
    return out;
}

// The declared size is independent of the stored picture, which the fixture draws at 160 x 220.
// Width, height and dpi in the tests therefore follow from this JSON and not from the PNG.
QJsonObject cardSurface(int num, const QString& image, const QJsonArray& elements, int w = 1653, int h = 2338)
{
    return {{"surfaceNum", num}, {"width", w}, {"height", h}, {"rotated_img_objname", image}, {"elements", elements}};
}

QString templateText(const QJsonArray& surfaces, const QString& type = "thirdcardschema")
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"schema_type", type}, {"surfaces", surfaces}}).toJson());
}

const ms::SchemaObject& byId(const ms::SchemaPage& page, int id)
{
    for (const auto& e : page.elements)
        if (e->id == id)
            return *e;
    // Static, so that the returned reference stays valid after the call. For an unknown id the
    // callers' dynamic_cast to a concrete element type then gives null and the assertion fails,
    // instead of a crash.
    static const ms::SchemaObject none;
    return none;
}

class ThirdCardConversionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.ok());
        // The two pages use different seeds, so comparing bytes can tell one image from the other.
        env.storeObject("img/p1.png", templatetest::pagePng(160, 220, 1));
        env.storeObject("img/p2.png", templatetest::pagePng(160, 220, 2));
    }

    // Returns the schema even when parsing failed; its content means something only if *ok is
    // true. ok is written without a check and must not be null.
    QSharedPointer<pm::ThirdCardSchema> convert(const QString& json, bool* ok)
    {
        auto s = QSharedPointer<pm::ThirdCardSchema>::create();
        *ok = pm::DefaultSchemaLoader::ParseThirdCardSchema(json, s);
        return s;
    }

    // gtest builds a new fixture for each test, so server, cache and database are not shared
    // between them.
    TemplateEnv env;
};

} // namespace

// One counter runs through the whole template and is not reset per page: page 10001, its image
// 10002, locate point 10003, barcode 10004, seal area 10005, then the second page 10006 and its
// image 10007.
TEST_F(ThirdCardConversionTest, TwoSurfaceExampleIdsNamesAndSealOverride)
{
    const QString json = templateText(
        {cardSurface(1, "img/p1.png",
                 {cardElement(1, 11, cardRect(10, 20, 30, 40)), cardElement(2, 12, cardRect(0, 0, 5, 5)), cardElement(3, 13, cardRect(0, 0, 5, 5)),
                  cardElement(6, 14, cardRect(100, 200, 300, 80))}),
         cardSurface(2, "img/p2.png", {}, 2480, 3508)});
    bool ok = false;
    const auto s = convert(json, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(s->pages.size(), 2u);
    const ms::SchemaPage& p1 = s->pages[0];
    EXPECT_EQ(p1.id, 10001);
    EXPECT_EQ(p1.type, ms::kTypePage);
    EXPECT_EQ(p1.name, "第1面");
    EXPECT_EQ(p1.index, 0);
    EXPECT_EQ(p1.width, 1653);
    EXPECT_EQ(p1.height, 2338);
    EXPECT_EQ(p1.dpi, 200.0f);
    EXPECT_EQ(p1.surface_num, 1);
    ASSERT_TRUE(p1.page_image);
    EXPECT_EQ(p1.page_image->id, 10002);
    EXPECT_EQ(p1.page_image->type, ms::kTypeLocateImage);
    EXPECT_EQ(p1.page_image->name, "图片模板定位10002");
    const QByteArray png = templatetest::pagePng(160, 220, 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p1.page_image->image_data.data()),
                         int(p1.page_image->image_data.size())),
              png);
    ASSERT_EQ(p1.locate_points.size(), 1u);
    EXPECT_EQ(p1.locate_points[0].id, 10003);
    EXPECT_EQ(p1.locate_points[0].type, ms::kTypeLocatePoint);
    EXPECT_EQ(p1.locate_points[0].name, "定位点10003");
    // The centre is the middle of the rectangle: 10 + 30 / 2 = 25 and 20 + 40 / 2 = 40.
    EXPECT_EQ(p1.locate_points[0].center_x, 25.0f);
    EXPECT_EQ(p1.locate_points[0].center_y, 40.0f);
    // Types 2 and 3 take no id; the barcode is followed by its seal area.
    ASSERT_EQ(p1.elements.size(), 2u);
    EXPECT_EQ(p1.elements[0]->id, 10004);
    EXPECT_EQ(p1.elements[0]->type, ms::kTypeBarcodeExamNumber);
    EXPECT_EQ(p1.elements[0]->name, "条码10004");
    EXPECT_NE(dynamic_cast<const ms::SchemaBarcodeExamNumber*>(p1.elements[0].get()), nullptr);
    EXPECT_EQ(p1.elements[1]->id, 10005);
    EXPECT_EQ(p1.elements[1]->type, ms::kTypeMosaic);
    EXPECT_EQ(p1.elements[1]->name, "条码密封区10005");
    // The seal area takes over the rectangle of its barcode, here 300 wide.
    EXPECT_EQ(p1.elements[1]->width, 300.0f);
    const ms::SchemaPage& p2 = s->pages[1];
    EXPECT_EQ(p2.id, 10006);
    EXPECT_EQ(p2.page_image->id, 10007);
    EXPECT_EQ(p2.index, 1);
    EXPECT_EQ(p2.name, "第2面");
    // 2480 x 3508 is not in the estimator's table and falls to the nearest entry, see the
    // EstimateDpi test below.
    EXPECT_EQ(p2.dpi, 200.0f);

    // Object 14 yields two elements, barcode 10004 and seal area 10005, but the map holds one id
    // per object. The later seal area wins, so 10004 has no way back to an object id.
    EXPECT_EQ(s->elementIdByObjectId, (QMap<int, int>{{11, 10003}, {14, 10005}}));
    EXPECT_EQ(s->objectIdByElementId, (QMap<int, int>{{10003, 11}, {10005, 14}}));
    EXPECT_FALSE(s->objectIdByElementId.contains(10004));
}

// An element takes its id first, then each group numbers its options before itself. Ten options
// therefore put the first group at n + 11, the second group's options at n + 12 to n + 21 and that
// group at n + 22.
TEST_F(ThirdCardConversionTest, OptionGroupsTakeIdsAfterTheirOptions)
{
    const QStringList digits = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    QJsonObject exam = cardElement(5, 21, cardRect(400, 100, 300, 200));
    exam["groups"] = groups(2, 10, 400, 100, digits);
    QJsonObject objective = cardElement(7, 22, cardRect(50, 500, 200, 40));
    objective["groups"] = groups(2, 4, 50, 500, {"A", "B", "C", "D"});
    QJsonObject optional = cardElement(9, 23, cardRect(50, 700, 200, 40));
    optional["groups"] = groups(2, 2, 50, 700, {"31", "32"});
    const QString json = templateText({cardSurface(1, "img/p1.png",
                                               {exam, objective, optional, cardElement(4, 24, cardRect(5, 6, 7, 8)),
                                                cardElement(8, 25, cardRect(1, 2, 3, 4)), cardElement(10, 26, cardRect(1, 2, 3, 4)),
                                                cardElement(11, 27, cardRect(1, 2, 3, 4)), cardElement(99, 28, cardRect(1, 2, 3, 4))})});
    bool ok = false;
    const auto s = convert(json, &ok);
    ASSERT_TRUE(ok);
    const ms::SchemaPage& page = s->pages.at(0);
    // Ids 10001 and 10002 have gone to the page and its image, so the first element starts at
    // 10003.
    const int n = 10003;
    const auto* omr = dynamic_cast<const ms::SchemaOmrExamNumber*>(&byId(page, n));
    ASSERT_NE(omr, nullptr);
    EXPECT_EQ(omr->name, "填涂考号10003");
    ASSERT_EQ(omr->groups.size(), 2u);
    const ms::SchemaOptionGroup& g1 = omr->groups[0];
    ASSERT_EQ(g1.options.size(), 10u);
    EXPECT_EQ(g1.options[0].id, n + 1);
    EXPECT_EQ(g1.options[9].id, n + 10);
    EXPECT_EQ(g1.options[9].type, ms::kTypeOption);
    EXPECT_EQ(g1.options[9].option_name, "9");
    EXPECT_EQ(g1.options[9].name, "填涂考号10003,第1位考号,第10选项");
    EXPECT_EQ(g1.id, n + 11);
    EXPECT_EQ(g1.type, ms::kTypeOptionGroup);
    EXPECT_EQ(g1.name, "填涂考号10003第1位考号");
    EXPECT_EQ(g1.label, "第1位考号");
    EXPECT_EQ(omr->groups[1].options[0].id, n + 12);
    EXPECT_EQ(omr->groups[1].id, n + 22);
    // Rows are 20 apart, so the second group lies at 100 + 20 = 120.
    EXPECT_EQ(omr->groups[1].y, 120.0f);
    EXPECT_EQ(byId(page, n + 23).name, "填涂密封区10026");
    EXPECT_EQ(byId(page, n + 23).type, ms::kTypeMosaic);
    // As with the barcode, the object id leads to the seal area and not to the exam number
    // element.
    EXPECT_EQ(s->elementIdByObjectId.value(21), n + 23);

    // The seal area took n + 23, so the objective element is 10027. With four options per group
    // its groups follow at o + 5 and o + 10.
    const int o = n + 24;
    const auto* obj = dynamic_cast<const ms::SchemaObjective*>(&byId(page, o));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->name, "客观题10027");
    EXPECT_EQ(obj->groups[0].options[1].name, "客观题10027,第1组,第2选项");
    EXPECT_EQ(obj->groups[0].options[1].option_name, "B");
    EXPECT_EQ(obj->groups[0].id, o + 5);
    EXPECT_EQ(obj->groups[1].name, "客观题10027第2组");
    EXPECT_EQ(obj->groups[1].label, "第2组");
    EXPECT_EQ(obj->groups[1].id, o + 10);

    // Optional groups are flattened into one list and take no ids of their own: the four options
    // are p + 1 to p + 4 and the next element is p + 5. The group number survives only in the
    // name, where options[3] is group 2, option 2.
    const int p = o + 11;
    const auto* opt = dynamic_cast<const ms::SchemaOptional*>(&byId(page, p));
    ASSERT_NE(opt, nullptr);
    ASSERT_EQ(opt->options.size(), 4u);
    EXPECT_EQ(opt->options[3].id, p + 4);
    EXPECT_EQ(opt->options[3].name, "选做题10038,第2组,第2选项");
    EXPECT_EQ(opt->options[3].option_name, "32");

    const auto* absent = dynamic_cast<const ms::SchemaAbsentFlag*>(&byId(page, p + 5));
    ASSERT_NE(absent, nullptr);
    EXPECT_EQ(absent->option_name, "Q");
    EXPECT_EQ(absent->name, "缺考标记10043");
    // 5 + 7 / 2 = 8.5, so the half pixel is kept and not cut off.
    EXPECT_EQ(absent->center_x, 8.5f);
    EXPECT_EQ(byId(page, p + 6).name, "主观题10044");
    EXPECT_EQ(byId(page, p + 7).name, "密封区10045");
    EXPECT_EQ(byId(page, p + 8).name, "验证区10046");
    EXPECT_EQ(byId(page, p + 8).type, ms::kTypeVerifyArea);
    // Eight results from eight inputs is a coincidence: the exam number adds a seal area, and the
    // unknown type drops out.
    EXPECT_EQ(page.elements.size(), 8u); // the unknown type 99 is skipped
    EXPECT_FALSE(s->elementIdByObjectId.contains(28));
}

// Three texts are refused: a wrong schema_type, broken JSON, and valid JSON whose root is an
// array. A proper text without surfaces is accepted and gives no pages, so an empty result alone
// does not mean failure.
TEST_F(ThirdCardConversionTest, RejectedTextsAndEmptySurfaces)
{
    bool ok = true;
    convert(templateText({}, "norvel"), &ok);
    EXPECT_FALSE(ok);
    convert("{not json", &ok);
    EXPECT_FALSE(ok);
    convert("[]", &ok);
    EXPECT_FALSE(ok);
    const auto s = convert(templateText({}), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(s->pages.empty());
}

TEST_F(ThirdCardConversionTest, MissingPageImageFailsWithALogLine)
{
    // Created before the conversion, so that the line logged during it is captured.
    tallmark::test::LogCapture log;
    bool ok = true;
    // The first image exists, so the failure comes from the second surface: one missing image
    // rejects the whole template.
    const auto s = convert(templateText({cardSurface(1, "img/p1.png", {}), cardSurface(2, "img/missing.png", {})}), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains(QStringLiteral("下载模板图片失败!")));
    // An empty object name counts as a missing image too.
    convert(templateText({cardSurface(1, "", {})}), &ok);
    EXPECT_FALSE(ok);
}

// The sizes come in triples for 150, 200 and 250 dpi, in both orientations; A4 at 150 dpi is 210 /
// 25.4 * 150 = 1240 wide. Other sizes take the entry with the smallest sum of width and height
// differences, so 0 x 0 ends at the lowest value and a huge page at the highest.
TEST(EstimateDpi, PaperTable)
{
    const struct
    {
        int w, h, dpi;
    } cases[] = {
        {1240, 1753, 150}, {1653, 2338, 200}, {2066, 2923, 250}, {1753, 1240, 150}, {2338, 1653, 200},
        {2923, 2066, 250}, {1753, 2480, 150}, {2338, 3307, 200}, {2923, 4133, 250}, {2480, 1753, 150},
        {3307, 2338, 200}, {4133, 2923, 250}, {1594, 2303, 150}, {2125, 3070, 200}, {2657, 3838, 250},
        {2303, 1594, 150}, {3070, 2125, 200}, {3838, 2657, 250},
        {2480, 3508, 200}, // nearest: A3 portrait at 200 (142 + 201)
        {0, 0, 150},       {100000, 100000, 250},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pm::DefaultSchemaLoader::estimateDpi(c.w, c.h), c.dpi) << c.w << " x " << c.h;
}
