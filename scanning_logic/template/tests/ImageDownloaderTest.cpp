// The template image downloader against the stand-in object storage: the
// cache (its name, reuse, atomic replacement of a damaged copy) and every
// way a download fails.

#include "TemplateTestSupport.h"

#include "Corriden.h"
#include "ImageDownloader.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <opencv2/imgcodecs.hpp>

using templatetest::TemplateEnv;

namespace {

// Holds the results by value, so they can be checked after the downloader itself is gone.
struct Outcome
{
    bool success;
    QByteArray bytes;
    bool fromCache;
    QString error;
};

// Runs one download from start to end. wait() comes before the getters so that they are read once
// the download is over, and the downloader is destroyed on return.
Outcome fetch(const QString& url)
{
    pm::ImageDownloader d(url);
    d.wait();
    return {d.success(), d.bytes(), d.fromCache(), d.error()};
}

class ImageDownloaderTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
    // environment that did not start.
    void SetUp() override { ASSERT_TRUE(env.ok()); }
    // The timeout is set through a static function and would outlast the test that shortened it,
    // so it is put back to 0 after each one.
    void TearDown() override { pm::ImageDownloader::setTimeoutMsForTesting(0); }
    QString url(const QString& name) { return env.server().baseUrl() + QStringLiteral("/storage/") + name; }

    TemplateEnv env;
};

} // namespace

TEST_F(ImageDownloaderTest, SecondFetchReadsTheCacheWithoutARequest)
{
    const QByteArray png = templatetest::pagePng(120, 160);
    env.storeObject("schema/1/2/p1.png", png);
    const Outcome first = fetch(url("schema/1/2/p1.png"));
    ASSERT_TRUE(first.success) << first.error.toStdString();
    EXPECT_FALSE(first.fromCache);
    EXPECT_EQ(first.bytes, png);
    // The storage counts requests per object. This count, together with the unchanged 1 after the
    // second fetch, proves that the cache was used without even asking the server.
    EXPECT_EQ(env.objectRequests("schema/1/2/p1.png"), 1);

    // Cache file: upper-case hex MD5 of address + "&" + signing key, in the user's cache folder.
    const QByteArray digest = QCryptographicHash::hash(url("schema/1/2/p1.png").toUtf8() + "&" + Corriden::SignKey().toUtf8(),
                                                       QCryptographicHash::Md5).toHex().toUpper();
    const QString cachePath = env.cacheDir() + "/Tallmark/template-images/IMG_" + QString::fromLatin1(digest);
    EXPECT_EQ(pm::ImageDownloader::cacheFilePath(url("schema/1/2/p1.png")), cachePath);
    QFile cached(cachePath);
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), png);
    // Other users of the machine may neither read nor write the cached page.
    EXPECT_EQ(cached.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0);

    const Outcome second = fetch(url("schema/1/2/p1.png"));
    ASSERT_TRUE(second.success);
    EXPECT_TRUE(second.fromCache);
    EXPECT_EQ(second.bytes, png);
    EXPECT_EQ(env.objectRequests("schema/1/2/p1.png"), 1);

    // The same object under another base address is another cache file.
    const QString other = QStringLiteral("http://localhost:%1/storage/schema/1/2/p1.png").arg(env.server().port());
    // The name is a digest over the whole address, so localhost and the base address give
    // different files although both reach the same server. The third fetch therefore raises the
    // request count to 2.
    EXPECT_NE(pm::ImageDownloader::cacheFilePath(other), cachePath);
    const Outcome third = fetch(other);
    ASSERT_TRUE(third.success);
    EXPECT_FALSE(third.fromCache);
    EXPECT_EQ(env.objectRequests("schema/1/2/p1.png"), 2);
}

TEST_F(ImageDownloaderTest, DamagedCacheFileIsFetchedAgain)
{
    const QByteArray png = templatetest::pagePng(100, 100, 3);
    env.storeObject("p.png", png);
    // The path depends on the address and the signing key, not on the content, so it can be worked
    // out before the first download.
    const QString path = pm::ImageDownloader::cacheFilePath(url("p.png"));
    ASSERT_TRUE(fetch(url("p.png")).success);
    // Covers a picture cut in half, an empty file and bytes that are no picture. Each round starts
    // from a whole cache file, because the round before it ended by checking that the file had
    // been restored.
    for (const QByteArray& damage : {png.left(png.size() / 2), QByteArray(), QByteArray("not an image")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damage);
        f.close();
        const int before = env.objectRequests("p.png");
        const Outcome o = fetch(url("p.png"));
        ASSERT_TRUE(o.success);
        EXPECT_FALSE(o.fromCache);
        EXPECT_EQ(o.bytes, png);
        // Exactly one new request per damaged file: the bad copy is noticed and the page is
        // fetched once.
        EXPECT_EQ(env.objectRequests("p.png"), before + 1);
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), png);
    }
}

TEST_F(ImageDownloaderTest, FailuresLeaveNoCacheFile)
{
    const QByteArray png = templatetest::pagePng(200, 300, 5);
    QByteArray jpeg;
    {
        // The matrix only wraps the PNG bytes without copying them. The const_cast is needed
        // because the constructor takes a plain pointer; imdecode just reads from it. The flag 0
        // asks for a greyscale picture.
        const cv::Mat grey = cv::imdecode(cv::Mat(1, png.size(), CV_8UC1, const_cast<char*>(png.constData())), 0);
        std::vector<uchar> buf;
        cv::imencode(".jpg", grey, buf);
        // This QByteArray constructor copies the data, so jpeg stays valid after buf goes out of
        // scope.
        jpeg = QByteArray(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
    }
    env.storeObject("page.png", png);
    // The cut files are served in full as stored, so only a look at the picture data itself can
    // reveal that their end is missing.
    env.storeObject("cut.png", png.left(png.size() * 2 / 3));
    env.storeObject("cut.jpg", jpeg.left(jpeg.size() * 2 / 3));
    env.storeObject("html.png", "<html>gateway</html>");
    // These three objects are stored whole. Their failures come from the scripted answers below,
    // not from the bytes.
    env.storeObject("truncated.png", png);
    env.storeObject("stalled.png", png);
    env.storeObject("server-error.png", png);
    env.routes().script("storage:truncated.png", {standin::ExamRoutes::Answer::Truncated});
    env.routes().script("storage:stalled.png", {standin::ExamRoutes::Answer::Stall, 20000});
    env.routes().script("storage:server-error.png", {standin::ExamRoutes::Answer::ServerError});
    // Shortened so that the stalled answer is given up after 400 ms and does not hold up the test
    // run.
    pm::ImageDownloader::setTimeoutMsForTesting(400);

    for (const char* name : {"missing.png", "cut.png", "cut.jpg", "html.png", "truncated.png", "stalled.png",
                             "server-error.png"}) {
        QElapsedTimer timer;
        timer.start();
        const Outcome o = fetch(url(name));
        EXPECT_FALSE(o.success) << name;
        EXPECT_TRUE(o.bytes.isEmpty()) << name;
        EXPECT_FALSE(o.error.isEmpty()) << name;
        // A bound well above the 400 ms timeout, which leaves room for a slow machine but still
        // catches a fetch that hangs.
        EXPECT_LT(timer.elapsed(), 15000) << name;
        // A failed download must leave nothing behind under the final name, or a later fetch could
        // find it there.
        EXPECT_FALSE(QFile::exists(pm::ImageDownloader::cacheFilePath(url(name)))) << name;
    }
    // The good page and a whole JPEG still load.
    EXPECT_TRUE(fetch(url("page.png")).success);
    // The uncut JPEG passes the same completeness check, which shows that cut.jpg is refused for
    // its missing end and not for its format.
    EXPECT_TRUE(pm::ImageDownloader::isCompleteImage(jpeg));
}

TEST_F(ImageDownloaderTest, ConnectionRefusedFailsAndDestructionEndsTheThread)
{
    // With the server stopped, nothing answers at the address. Both wait() and the destructor run
    // inside fetch, so reaching the checks below means that both have returned.
    env.server().stop();
    const Outcome o = fetch(url("page.png"));
    EXPECT_FALSE(o.success);
    EXPECT_FALSE(o.error.isEmpty());
}
