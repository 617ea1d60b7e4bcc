// The template editor's golden template texts, loaded as the scanning side
// loads a template of another layout: every option of every option group
// (exam number, objective and optional elements) lands in the engine's page
// records at exactly the rectangle the text gives.
#include "TemplateTestSupport.h"

#include "SchemaLoader.h"
#include "schema/SchemaRecords.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using Box = std::array<int, 5>; // surface number, x, y, width, height

// Flattens the text's surfaces, elements, groups and options into one list of boxes, read straight
// from the JSON and without the loader, so that the loader's result has something independent to
// be compared with. A missing number reads as 0.
std::vector<Box> boxesOfText(const QJsonObject &root)
{
    std::vector<Box> out;
    for (const QJsonValue &sv : root.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject surface = sv.toObject();
        const int num = surface.value(QStringLiteral("surfaceNum")).toInt();
        for (const QJsonValue &ev : surface.value(QStringLiteral("elements")).toArray()) {
            const QJsonObject element = ev.toObject();
            const int type = element.value(QStringLiteral("type")).toInt();
            // Only these three element types contribute option boxes; an element of another type
            // is passed over even if it has groups.
            if (type != 5 && type != 7 && type != 9)
                continue;
            for (const QJsonValue &gv : element.value(QStringLiteral("groups")).toArray())
                for (const QJsonValue &ov : gv.toObject().value(QStringLiteral("options")).toArray()) {
                    const QJsonObject o = ov.toObject();
                    out.push_back({num, o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                                   o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt()});
                }
        }
    }
    // Boxes sort by surface number, then x, y, width and height, so the comparison does not depend
    // on document order. Duplicates are kept, and an option that is lost or entered twice still
    // shows.
    std::sort(out.begin(), out.end());
    return out;
}

// The parameter is the file name of a golden text, relative to the golden folder.
class GoldenTemplate : public ::testing::TestWithParam<const char *>
{
};

TEST_P(GoldenTemplate, OptionsLandWhereTheTextPutsThem)
{
    // TALLMARK_GOLDEN_DIR must be defined by the build as a quoted string, because it is joined to
    // the "/" literal at compile time.
    QFile file(QStringLiteral(TALLMARK_GOLDEN_DIR "/") + QString::fromLatin1(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    // A text that is not valid JSON gives a null document and from it an empty object, so this
    // check also covers parse errors.
    ASSERT_FALSE(root.isEmpty());

    templatetest::TemplateEnv env;
    ASSERT_TRUE(env.ok());
    // Each surface gets a page picture of the size the text states, stored under the object name
    // the text refers to. This has to come before the schema is parsed.
    for (const QJsonValue &sv : root.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject surface = sv.toObject();
        env.storeObject(surface.value(QStringLiteral("rotated_img_objname")).toString(),
                        templatetest::pagePng(surface.value(QStringLiteral("width")).toInt(),
                                              surface.value(QStringLiteral("height")).toInt()));
    }
    auto schema = QSharedPointer<pm::ThirdCardSchema>::create();
    ASSERT_TRUE(pm::DefaultSchemaLoader::ParseThirdCardSchema(QString::fromUtf8(text), schema));
    ASSERT_EQ(schema->pages.size(), size_t(root.value(QStringLiteral("surfaces")).toArray().size()));

    const std::vector<Box> expected = boxesOfText(root);
    // Without this check, two empty lists would compare equal and the test would pass without
    // having looked at a single option.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(templatetest::optionBoxesOfPages(schema->pages), expected);
}

// gtest allows only letters, digits and underscores in these names, so the file names cannot
// serve. Names must also be unique, so a third file needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Goldens, GoldenTemplate, ::testing::Values("template1.json", "template2.json"),
                         [](const auto &info) { return info.index == 0 ? "golden1" : "golden2"; });

} // namespace
