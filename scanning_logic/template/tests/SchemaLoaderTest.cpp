// The template loader: both kinds from the exam database, the cache, reload
// beside holders of the old template (on eight threads), and failed loads of
// templates of another layout that a later load recovers from.

#include "TemplateTestSupport.h"

#include "ImageDownloader.h"
#include "LogCapture.h"
#include "SchemaLoader.h"
#include "WaitUntil.h"
#include "owncard/FilledCard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>

using templatetest::TemplateEnv;

namespace {

QString thirdCardJson(const QStringList& images, int elementsPerPage = 1)
{
    QJsonArray surfaces;
    int objectId = 0;
    for (int i = 0; i < images.size(); ++i) {
        QJsonArray elements;
        for (int e = 0; e < elementsPerPage; ++e)
            elements.append(QJsonObject{{"type", 8}, {"objectId", ++objectId}, {"x", 10}, {"y", 10}, {"width", 50},
                                        {"height", 40}, {"question_mcsns", QJsonArray{1}}, {"answerAreaNum", 1}});
        surfaces.append(QJsonObject{{"surfaceNum", i + 1}, {"width", 160}, {"height", 220},
                                    {"rotated_img_objname", images[i]}, {"elements", elements}});
    }
    const QJsonObject q{{"mcsn", 1}, {"virtualMcsn", 1}, {"sn", 1}, {"objective", 1}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"schema_type", "thirdcardschema"},
                                                       {"questions", QJsonArray{QJsonObject{{"questions", QJsonArray{q}}}}},
                                                       {"surfaces", surfaces}})
                                 .toJson(QJsonDocument::Compact));
}

class SchemaLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.ok());
        env.storeObject("t/p1.png", templatetest::pagePng(160, 220, 1));
        env.storeObject("t/p2.png", templatetest::pagePng(160, 220, 2));
        loader.setExamDao(env.dao());
    }

    TemplateEnv env;
    pm::DefaultSchemaLoader loader;
};

} // namespace

TEST_F(SchemaLoaderTest, EmptyBaseInfoGivesAnEmptyOwnCardTemplate)
{
    tallmark::test::LogCapture log;
    const auto s = loader.schema();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, 0);
    EXPECT_EQ(s->pageCount, 0);
    EXPECT_TRUE(s->templateJson.isEmpty());
    EXPECT_TRUE(s->schema_version.isEmpty());
    EXPECT_TRUE(s->studentIDType.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("加载模板完成,模板为自建题卡,页数: 0")));
}

TEST_F(SchemaLoaderTest, OwnCardTemplateCountsItsSurfaces)
{
    using namespace tallmark::test::owncard;
    const QLNFMarkCardStruct card = makeFilledCard(randomTruth(3, 6, 2));
    const QString json = QString::fromStdString(cardToTemplateJson(card));
    env.setBaseInfo(json, "7", "1");
    const auto s = loader.schema();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->kind, 0);
    EXPECT_EQ(s->pageCount, int(card.surfaces.size()));
    EXPECT_EQ(s->templateJson, json);
    EXPECT_EQ(s->schema_version, "7");
    EXPECT_EQ(s->studentIDType, "1");
    const auto* own = static_cast<const pm::NorvelSchema*>(s.data());
    EXPECT_EQ(own->card.paperID, card.paperID);
    ASSERT_EQ(own->card.surfaces.size(), card.surfaces.size());
    EXPECT_EQ(own->card.surfaces[1].surfaceNum, card.surfaces[1].surfaceNum);
}

TEST_F(SchemaLoaderTest, OtherLayoutLoadsOnceAndReloadLeavesHoldersTheirTemplate)
{
    tallmark::test::LogCapture log;
    env.setBaseInfo(thirdCardJson({"t/p1.png", "t/p2.png"}), "3", "2");
    const auto first = loader.schema();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, 1);
    EXPECT_EQ(first->pageCount, 2);
    EXPECT_EQ(first->schema_version, "3");
    EXPECT_TRUE(log.contains(QStringLiteral("加载模板完成,模板为三方题卡,页数: 2")));
    const auto* third = static_cast<const pm::ThirdCardSchema*>(first.data());
    EXPECT_EQ(third->pages.size(), 2u);
    EXPECT_EQ(third->subjectiveAreas.size(), 2);
    EXPECT_EQ(env.objectRequests("t/p1.png"), 1);

    // A second schema() is the same object, read without the database or the network.
    EXPECT_EQ(loader.schema(), first);
    EXPECT_EQ(env.objectRequests("t/p1.png"), 1);

    // The server's template changes: reload builds a new object; the holder keeps the old one.
    env.setBaseInfo(thirdCardJson({"t/p2.png"}, 3), "4", "2");
    const auto second = loader.reload();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(loader.schema(), second);
    EXPECT_EQ(second->pageCount, 1);
    EXPECT_EQ(second->schema_version, "4");
    EXPECT_EQ(first->pageCount, 2);
    EXPECT_EQ(third->pages[1].surface_num, 2);
    EXPECT_EQ(third->subjectiveAreas.size(), 2);
    // Both page images came from the cache this time.
    EXPECT_EQ(env.objectRequests("t/p2.png"), 1);

    // The pages handed to the engine keep the template alive.
    std::shared_ptr<const std::vector<marlet::schema::SchemaPage>> pages =
        pm::enginePages(second.staticCast<const pm::ThirdCardSchema>());
    env.setBaseInfo(thirdCardJson({"t/p1.png"}), "5", "2");
    loader.reload();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(pages->at(0).elements.size(), 3u);
}

TEST_F(SchemaLoaderTest, FailedDownloadsFailTheLoadAndALaterLoadSucceeds)
{
    const QString json = thirdCardJson({"t/p1.png", "t/p3.png"});
    env.setBaseInfo(json);
    pm::ImageDownloader::setTimeoutMsForTesting(400);
    QSignalSpy failed(&loader, &pm::DefaultSchemaLoader::loadFailed);
    const QByteArray page3 = templatetest::pagePng(160, 220, 9);
    using A = standin::ExamRoutes::Answer;
    // 404, a cut-off reply, a hung reply, a body that is not an image.
    const struct
    {
        const char* label;
        A answer;
        QByteArray stored;
    } cases[] = {
        {"404", A::NotFound, page3},
        {"truncated", A::Truncated, page3},
        {"hung", A::Stall, page3},
        {"not an image", A::Normal, QByteArray("<html>busy</html>")},
    };
    int failures = 0;
    for (const auto& c : cases) {
        tallmark::test::LogCapture log;
        env.storeObject("t/p3.png", c.stored);
        env.routes().script("storage:t/p3.png", {c.answer, c.answer == A::Stall ? 20000 : 0});
        EXPECT_FALSE(loader.reload()) << c.label;
        // Asked again at once, it does not try again: it waits before it does.
        const int asked = env.objectRequests("t/p3.png");
        EXPECT_FALSE(loader.schema()) << c.label;
        EXPECT_EQ(env.objectRequests("t/p3.png"), asked) << c.label;
        failures += 1;
        EXPECT_EQ(failed.count(), failures) << c.label;
        EXPECT_TRUE(loader.lastError().contains(QStringLiteral("t/p3.png"))) << c.label;
        EXPECT_TRUE(log.contains(QStringLiteral("下载模板图片失败!"))) << c.label;
        EXPECT_TRUE(log.contains(QStringLiteral("模板加载失败"))) << c.label;
        EXPECT_FALSE(log.contains(QStringLiteral("模板为自建题卡"))) << c.label;
    }
    pm::ImageDownloader::setTimeoutMsForTesting(0);

    // The image is back: once the wait is over (or asked to try at once),
    // the next load succeeds.
    env.routes().resetScripts();
    env.storeObject("t/p3.png", page3);
    EXPECT_FALSE(loader.schema());
    loader.retryNow();
    const auto s = loader.schema();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, 1);
    EXPECT_EQ(s->pageCount, 2);
}

TEST_F(SchemaLoaderTest, ReloadWhileEightThreadsReadTheirTemplates)
{
    // The page images are in the cache already: this test is about reload
    // beside readers, with no network thread of the HTTP library in the way.
    for (int page : {1, 2}) {
        const QString path = pm::ImageDownloader::cacheFilePath(
            pm::DefaultSchemaLoader::pageImageUrl(QStringLiteral("t/p%1.png").arg(page)));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(templatetest::pagePng(160, 220, page));
    }
    env.setBaseInfo(thirdCardJson({"t/p1.png", "t/p2.png"}, 2));
    ASSERT_TRUE(loader.schema());
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            const QSharedPointer<const pm::SchemaBase> held = loader.schema();
            const auto* mine = static_cast<const pm::ThirdCardSchema*>(held.data());
            const size_t pages = mine->pages.size();
            const QString json = mine->templateJson;
            while (!stop.load()) {
                // The held template never changes; the loader hands out whole templates.
                if (mine->pages.size() != pages || mine->templateJson != json || mine->pages[0].elements.size() != 2)
                    ++mismatches;
                const QSharedPointer<const pm::SchemaBase> now = loader.schema();
                if (!now || now->kind != 1 || int(static_cast<const pm::ThirdCardSchema*>(now.data())->pages.size()) != now->pageCount)
                    ++mismatches;
                ++seen;
            }
        });
    }
    for (int i = 0; i < 6; ++i) {
        env.setBaseInfo(thirdCardJson(i % 2 ? QStringList{"t/p1.png"} : QStringList{"t/p2.png", "t/p1.png"}, 2),
                        QString::number(i));
        ASSERT_TRUE(loader.reload());
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(env.objectRequests("t/p1.png") + env.objectRequests("t/p2.png"), 0);
}

TEST_F(SchemaLoaderTest, SixtyFourBitPaperIdsGivenAsNumbersAreKeptExactly)
{
    // Beyond 2^53 a double would change the last digits.
    env.setBaseInfo(R"({"paperID":12345678901234567,"subjectID":9007199254740993,"oneSurfaceInfo":[{"surfaceNum":1}]})");
    const auto s = loader.schema();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->kind, 0);
    EXPECT_EQ(s->pageCount, 1);
    const auto* own = static_cast<const pm::NorvelSchema*>(s.data());
    EXPECT_EQ(own->card.paperID, "12345678901234567");
    EXPECT_EQ(own->card.subjectID, "9007199254740993");
}

TEST_F(SchemaLoaderTest, TemplateTextThatIsNotAJsonObjectFailsTheLoad)
{
    QSignalSpy failed(&loader, &pm::DefaultSchemaLoader::loadFailed);
    for (const QString& bad : {QStringLiteral("{\"schema_type\":\"thirdcardschema\",\"surfaces\":["),
                               QStringLiteral("<html>gateway</html>"), QStringLiteral("[1,2]")}) {
        tallmark::test::LogCapture log;
        env.setBaseInfo(bad);
        EXPECT_FALSE(loader.reload()) << bad.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("模板加载失败"))) << bad.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("模板为自建题卡"))) << bad.toStdString();
    }
    EXPECT_EQ(failed.count(), 3);
    env.setBaseInfo(thirdCardJson({"t/p1.png"}));
    const auto s = loader.reload();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, 1);
}

// After a failed load the loader waits before it tries again, longer after
// each failure: a run's pages, each asking for the template, do not each
// wait for the same failing download.
TEST_F(SchemaLoaderTest, AFailedLoadIsTriedAgainOnlyAfterAGrowingWait)
{
    env.setBaseInfo(thirdCardJson({"t/gone.png"}));
    loader.setRetryDelays(300, 1200);
    QSignalSpy failed(&loader, &pm::DefaultSchemaLoader::loadFailed);
    tallmark::test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(loader.schema());
    EXPECT_EQ(failed.count(), 1);
    // A hundred pages asking within the wait: no new attempt.
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(loader.schema());
    EXPECT_EQ(env.objectRequests("t/gone.png"), 1);
    EXPECT_EQ(failed.count(), 1);
    // After the wait, one more attempt; then the wait has doubled.
    ASSERT_TRUE(tallmark::test::waitUntil([&] {
        loader.schema();
        return failed.count() == 2;
    }, 5000));
    const qint64 second = clock.elapsed();
    EXPECT_GE(second, 300);
    ASSERT_TRUE(tallmark::test::waitUntil([&] {
        loader.schema();
        return failed.count() == 3;
    }, 5000));
    EXPECT_GE(clock.elapsed() - second, 600) << "the wait grows";
    EXPECT_EQ(env.objectRequests("t/gone.png"), 3);
    // A new template text (a reload) is tried at once.
    env.storeObject("t/gone.png", templatetest::pagePng(160, 220, 3));
    ASSERT_TRUE(loader.reload());
    EXPECT_TRUE(loader.lastError().isEmpty());
}

// On the thread that must not wait (the windows'), the loader never
// downloads: an own-card template is converted there, a template of another
// layout is loaded on the loader's own thread and handed over when ready,
// and meanwhile the template held is what readers get.
TEST_F(SchemaLoaderTest, TheNoWaitThreadNeverWaitsOnADownload)
{
    QThread own;
    own.start();
    pm::DefaultSchemaLoader background;
    background.setExamDao(env.dao());
    background.setNoWaitThread(QThread::currentThread());
    background.moveToThread(&own);
    // The loads are counted here, on this thread: a spy would be written by
    // the loader's thread while this one reads it.
    QObject receiver;
    int loaded = 0;
    QObject::connect(&background, &pm::DefaultSchemaLoader::schemaLoaded, &receiver, [&] { ++loaded; },
                     Qt::QueuedConnection);

    // An own-card template: converted right here.
    env.setBaseInfo(QString::fromStdString(tallmark::test::owncard::cardToTemplateJson(
        tallmark::test::owncard::makeFilledCard(tallmark::test::owncard::randomTruth(3, 4, 2)))));
    const auto ownCard = background.schema();
    ASSERT_TRUE(ownCard);
    EXPECT_EQ(ownCard->kind, 0);

    // Another layout, with its page image answering after 5 s: the call
    // returns at once with the template held, the new one comes later.
    env.setBaseInfo(thirdCardJson({"t/p1.png"}));
    env.routes().script("storage:t/p1.png", {standin::ExamRoutes::Answer::Normal, 5000, -1});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(background.reload(), ownCard);
    EXPECT_LT(clock.elapsed(), 4000);
    ASSERT_TRUE(tallmark::test::waitUntil([&] { return background.schema() && background.schema()->kind == 1; }, 30000));
    EXPECT_GE(clock.elapsed(), 4900) << "it waited for the download, on its own thread";
    // The template is held before its signal goes out.
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return loaded >= 2; }, 5000)) << loaded;
    own.quit();
    own.wait();
}
