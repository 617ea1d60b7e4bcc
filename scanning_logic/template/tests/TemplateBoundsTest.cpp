// Templates of another layout held to what a card can be: page and region
// sizes no sheet has are refused before any image is fetched; page images
// are held to the limits of scanned pages from their header, and a body
// above the file limit is not read on; a cached copy beyond the limits is
// not decoded. Each refusal comes back as the loader's reason, and the
// memory it costs stays small.

#include "TemplateTestSupport.h"

#include "DQLaunchContext.h"
#include "ImageBombs.h"
#include "ImageDownloader.h"
#include "ProcessStats.h"
#include "SchemaLoader.h"
#include "StreamingHttpServer.h"
#include "batch/ImageIntake.h"
#include "os/ImageFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using templatetest::TemplateEnv;
using tallmark::test::peakGrowthKb;

namespace {

QJsonObject boundsRect(qint64 x, qint64 y, qint64 w, qint64 h)
{
    return {{"x", double(x)}, {"y", double(y)}, {"width", double(w)}, {"height", double(h)}};
}

QString templateOf(qint64 width, qint64 height, const QJsonArray& elements, const QString& image = "t/p1.png")
{
    const QJsonObject surface{{"surfaceNum", 1},
                              {"width", double(width)},
                              {"height", double(height)},
                              {"rotated_img_objname", image},
                              {"elements", elements}};
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"schema_type", "thirdcardschema"}, {"surfaces", QJsonArray{surface}}})
            .toJson(QJsonDocument::Compact));
}

QJsonObject boundsElement(int type, const QJsonObject& r)
{
    QJsonObject e = r;
    e["type"] = type;
    e["objectId"] = 7;
    return e;
}

// An objective element of one group whose one option has the given rectangle.
QJsonObject objectiveWithOption(const QJsonObject& option)
{
    QJsonObject o = option;
    o["option_name"] = "A";
    QJsonObject group = boundsRect(100, 100, 40, 20);
    group["options"] = QJsonArray{o};
    QJsonObject e = boundsElement(7, boundsRect(100, 100, 40, 20));
    e["groups"] = QJsonArray{group};
    return e;
}

// The image limits of the settings, put back when the test ends.
class LimitSettings
{
public:
    LimitSettings()
    {
        DQLaunchContext::GetInstance()->GetImageMaxFileMB(m_fileMB);
        DQLaunchContext::GetInstance()->GetImageMaxPixels(m_pixels);
    }
    ~LimitSettings()
    {
        DQLaunchContext::GetInstance()->SetImageMaxFileMB(m_fileMB);
        DQLaunchContext::GetInstance()->SetImageMaxPixels(m_pixels);
        platform::setImageLimits(m_process);
    }

private:
    qint64 m_fileMB = platform::ImageLimits().maxFileBytes >> 20;
    qint64 m_pixels = platform::ImageLimits().maxPixels;
    const platform::ImageLimits m_process = platform::imageLimits();
};

class TemplateBoundsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.ok());
        env.storeObject("t/p1.png", templatetest::pagePng(160, 220, 1));
        loader.setExamDao(env.dao());
        loader.setRetryDelays(1, 1);
    }

    LimitSettings settings;
    TemplateEnv env;
    pm::DefaultSchemaLoader loader;
};

} // namespace

// A page or region of a size no card has is refused with the loader's
// reason, before its page image is fetched and before anything is sized
// from it; nothing is held.
TEST_F(TemplateBoundsTest, PageAndRegionSizesOfNoCardAreRefusedBeforeTheImageIsFetched)
{
    const qint64 intMax = 2147483647;
    struct Case
    {
        const char* what;
        QString json;
        QString reason;
    };
    const QList<Case> cases = {
        {"a page of 1,654,000 x 2,339,000", templateOf(1654000, 2339000, {}), "超出范围"},
        {"a page of 2^31 - 1 a side", templateOf(intMax, intMax, {}), "超出范围"},
        {"a strip 20000 long", templateOf(20000, 1000, {}), "超出范围"},
        {"a negative width", templateOf(-1654, 2339, {}), "不是题卡的尺寸"},
        {"a barcode at x = 2e9", templateOf(1654, 2339, {boundsElement(6, boundsRect(2000000000, 10, 300, 80))}), "条码"},
        {"a subjective area of the largest width",
         templateOf(1654, 2339, {boundsElement(8, boundsRect(10, 10, intMax, 100))}), "主观题"},
        {"a locate point of the smallest height",
         templateOf(1654, 2339, {boundsElement(1, boundsRect(10, 10, 40, -intMax - 1))}), "定位点"},
        {"an option 100000 wide", templateOf(1654, 2339, {objectiveWithOption(boundsRect(100, 100, 100000, 20))}),
         "选项"},
    };
    for (const Case& c : cases) {
        auto schema = QSharedPointer<pm::ThirdCardSchema>::create();
        QString why;
        QElapsedTimer clock;
        clock.start();
        bool converted = true;
        const std::optional<long> growth = peakGrowthKb(
            [&] { converted = pm::DefaultSchemaLoader::ParseThirdCardSchema(c.json, schema, &why); });
        EXPECT_FALSE(converted) << c.what;
        EXPECT_TRUE(why.contains(c.reason)) << c.what << ": " << why.toStdString();
        EXPECT_TRUE(schema->pages.empty()) << c.what;
        EXPECT_EQ(env.objectRequests("t/p1.png"), 0) << c.what;
        ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
        EXPECT_LT(*growth, 64 * 1024) << c.what;
        EXPECT_LT(clock.elapsed(), 20000) << c.what;
    }

    // Through the loader: nothing held, the reason given to the user.
    env.setBaseInfo(cases.first().json);
    EXPECT_FALSE(loader.schema());
    EXPECT_TRUE(loader.lastError().contains(QStringLiteral("模板加载失败"))) << loader.lastError().toStdString();
    EXPECT_TRUE(pm::templateProblem(nullptr, &loader).contains(QStringLiteral("超出范围")));

    // The largest real sheet still loads: A3 at 600 dpi, a region at its far corner.
    env.setBaseInfo(templateOf(7016, 9921, {boundsElement(8, boundsRect(6900, 9800, 100, 100))}));
    loader.retryNow();
    const auto loaded = loader.reload();
    ASSERT_TRUE(loaded) << loader.lastError().toStdString();
    EXPECT_EQ(loaded->pageCount, 1);
}

// A 579-byte JPEG whose header says 30000 x 30000: refused from its header
// under the limits of the settings, never decoded, not cached.
TEST_F(TemplateBoundsTest, APageImageDeclaringAHugePageIsRefusedFromItsHeader)
{
    const QByteArray bomb = tallmark::test::jpegDeclaring(30000, 30000);
    ASSERT_FALSE(bomb.isEmpty());
    ASSERT_LT(bomb.size(), 1024);
    env.storeObject("t/bomb.jpg", bomb);
    env.setBaseInfo(templateOf(1654, 2339, {}, "t/bomb.jpg"));
    QSharedPointer<const pm::SchemaBase> loaded;
    const std::optional<long> growth = peakGrowthKb([&] { loaded = loader.reload(); });
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(loader.lastError().contains(QStringLiteral("过大"))) << loader.lastError().toStdString();
    ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
    EXPECT_LT(*growth, 128 * 1024);
    EXPECT_FALSE(QFile::exists(pm::ImageDownloader::cacheFilePath(pm::DefaultSchemaLoader::pageImageUrl("t/bomb.jpg"))));

    // A page image above a pixel limit set lower in the settings is refused
    // the same way (the declared page itself is within it).
    DQLaunchContext::GetInstance()->SetImageMaxPixels(10000);
    env.setBaseInfo(templateOf(90, 100, {}));
    loader.retryNow();
    EXPECT_FALSE(loader.reload());
    EXPECT_TRUE(loader.lastError().contains(QStringLiteral("图像尺寸过大"))) << loader.lastError().toStdString();
}

// A body above the file limit ("App/ImageMaxFileMB") is not read on, whether
// its length is announced or not: the download stops near the limit and the
// memory it holds stays there.
TEST_F(TemplateBoundsTest, ABodyAboveTheFileLimitIsNotReadOn)
{
    DQLaunchContext::GetInstance()->SetImageMaxFileMB(2);
    pm::loadImageLimits();
    const qint64 body = 128LL << 20;
    for (bool announced : {true, false}) {
        // A real page's header, then filler: only the size gives it away.
        tallmark::test::StreamingHttpServer server(templatetest::pagePng(160, 220).left(64), body, announced);
        ASSERT_TRUE(server.ok());
        bool success = true;
        QString error;
        const std::optional<long> growth = peakGrowthKb([&] {
            pm::ImageDownloader d(server.url(QStringLiteral("big.png")));
            d.wait();
            success = d.success();
            error = d.error();
        });
        ASSERT_TRUE(server.waitDone(30000)) << announced;
        EXPECT_FALSE(success) << announced;
        EXPECT_TRUE(error.contains(QStringLiteral("过大"))) << announced << ": " << error.toStdString();
        EXPECT_FALSE(server.completed()) << announced;
        EXPECT_LT(server.sent(), body / 4) << announced;
        ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
        EXPECT_LT(*growth, 48 * 1024) << announced;
        EXPECT_FALSE(QFile::exists(pm::ImageDownloader::cacheFilePath(server.url(QStringLiteral("big.png")))));
    }
}

// A cached copy beyond the limits (a bomb put there, or limits lowered
// since) is not decoded: it is dropped and the image fetched again.
TEST_F(TemplateBoundsTest, ACachedCopyBeyondTheLimitsIsNotDecoded)
{
    const QByteArray good = templatetest::pagePng(160, 220, 4);
    env.storeObject("t/cached.png", good);
    const QString url = pm::DefaultSchemaLoader::pageImageUrl("t/cached.png");
    const QString cachePath = pm::ImageDownloader::cacheFilePath(url);
    ASSERT_TRUE(QDir().mkpath(pm::ImageDownloader::cacheDir()));
    {
        QFile f(cachePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tallmark::test::jpegDeclaring(30000, 30000));
    }
    bool success = false, fromCache = true;
    QByteArray bytes;
    const std::optional<long> growth = peakGrowthKb([&] {
        pm::ImageDownloader d(url);
        d.wait();
        success = d.success();
        fromCache = d.fromCache();
        bytes = d.bytes();
    });
    EXPECT_TRUE(success);
    EXPECT_FALSE(fromCache);
    EXPECT_EQ(bytes, good);
    EXPECT_EQ(env.objectRequests("t/cached.png"), 1);
    ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
    EXPECT_LT(*growth, 128 * 1024);
}
