// The template editor's golden texts, loaded as the scanning side loads a
// template of another layout, and drawn by the batch's template image: every
// option the loader put into the engine's page records is painted at exactly
// that rectangle (filled inside, outlined on its four edges).
#include "TemplateTestSupport.h"

#include "SchemaLoader.h"
#include "batch/BatchEngine.h"
#include "batch/BatchExam.h"
#include "schema/SchemaRecords.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardItemModel>

namespace {

namespace ms = marlet::schema;

// Plays both the exam and its schema loader, so the batch engine can ask for a template and get
// the one the test has parsed. Only loaded carries data; the parser factory, the id generator and
// the three models answer null.
class GoldenExam : public pm::BatchExam, public pm::SchemaLoader
{
public:
    QSharedPointer<const pm::SchemaBase> loaded;
    QSharedPointer<const pm::SchemaBase> schema() override { return loaded; }
    QString scanExamId1() override { return QStringLiteral("golden"); }
    QSharedPointer<pm::SchemaLoader> getSchemaLoader() override
    {
        // The deleter does nothing because the test's own shared pointer already owns this object,
        // and a second deleting owner would destroy it twice. In return the pointer handed out
        // does not keep the exam alive.
        return QSharedPointer<pm::SchemaLoader>(this, [](pm::SchemaLoader *) {});
    }
    QSharedPointer<pm::ParserFactory> getParserFactory() override { return nullptr; }
    QSharedPointer<pm::PaperIdGenerator> GetPaperIdGenerator() override { return nullptr; }
    QSharedPointer<QStandardItemModel> examBatchModel() override { return nullptr; }
    QSharedPointer<QStandardItemModel> exameSurfaceModel() override { return nullptr; }
    QSharedPointer<QAbstractItemModel> examPaperModel() override { return nullptr; }
    void LoadBaseInfoAsyn() override {}
    int baseInfoLastRefreshStatus() override { return Loaded; }
    int SchemaInfoLastRefreshStatus() override { return Loaded; }
    int nextCommitId() override { return -1; }
};

class GoldenTemplateImage : public ::testing::TestWithParam<const char *>
{
};

TEST_P(GoldenTemplateImage, OptionsPaintedWhereTheLoaderPutsThem)
{
    QFile file(QStringLiteral(TALLMARK_GOLDEN_DIR "/") + QString::fromLatin1(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    templatetest::TemplateEnv env;
    ASSERT_TRUE(env.ok());
    // The loader fetches page images by object name while it parses, so a drawn page of the
    // declared size has to be in storage before ParseThirdCardSchema runs.
    for (const QJsonValue &sv : root.value(QStringLiteral("surfaces")).toArray()) {
        const QJsonObject surface = sv.toObject();
        env.storeObject(surface.value(QStringLiteral("rotated_img_objname")).toString(),
                        templatetest::pagePng(surface.value(QStringLiteral("width")).toInt(),
                                              surface.value(QStringLiteral("height")).toInt()));
    }
    auto schema = QSharedPointer<pm::ThirdCardSchema>::create();
    ASSERT_TRUE(pm::DefaultSchemaLoader::ParseThirdCardSchema(QString::fromUtf8(text), schema));
    schema->templateJson = QString::fromUtf8(text);

    auto exam = QSharedPointer<GoldenExam>::create();
    exam->loaded = schema;
    pm::BatchEngine batch;
    batch.setBatchExam(exam);

    // The boxes come from the parsed pages and not from the JSON, so the picture is measured
    // against what the loader produced. Entry 0 is the surface number, which is also the key of
    // images.
    const std::vector<std::array<int, 5>> options = templatetest::optionBoxesOfPages(schema->pages);
    // Without any option the pixel loop below would pass without looking at a single pixel.
    ASSERT_FALSE(options.empty());
    std::map<int, QImage> images;
    for (const ms::SchemaPage &page : schema->pages) {
        images[page.surface_num] = batch.GetTemplateImage(page.surface_num);
        ASSERT_FALSE(images[page.surface_num].isNull()) << page.surface_num;
        EXPECT_EQ(images[page.surface_num].size(), QSize(page.width, page.height));
    }
    for (const auto &o : options) {
        const QImage &img = images.at(o[0]);
        // QRect's right() is x + width - 1 and bottom() likewise, so a box at x 10 of width 20 is
        // probed at columns 10 and 29, both inside it.
        const QRect r(o[1], o[2], o[3], o[4]);
        // This has to hold before any probe, since pixelColor() has no valid colour to give for a
        // point outside the image.
        ASSERT_TRUE(img.rect().contains(r)) << r.x() << "," << r.y();
        // Inside: filled at least once (the option, and its group and element).
        EXPECT_GE(img.pixelColor(r.center()).alpha(), 54) << r.x() << "," << r.y();
        // The outline runs on the rectangle's own edge pixels.
        for (const QPoint p : {QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y()),
                               QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom())})
            EXPECT_GE(img.pixelColor(p).alpha(), 178) << p.x() << "," << p.y() << " of " << r.x() << "," << r.y();
    }
}

// gtest allows only letters, digits and underscores in these names, so the file names with their
// dot cannot serve. A third file would also be named golden2, and gtest rejects duplicates, so
// extend the lambda together with the list.
INSTANTIATE_TEST_SUITE_P(Goldens, GoldenTemplateImage, ::testing::Values("template1.json", "template2.json"),
                         [](const auto &info) { return info.index == 0 ? "golden1" : "golden2"; });

} // namespace
