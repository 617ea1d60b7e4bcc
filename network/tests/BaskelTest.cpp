/*
 * Runs the blocking client against a test server and checks how outcomes map to states, what the
 * result holds afterwards and what is posted. The tests share the client name "test": client()
 * creates the instance on first use and TearDown deletes it, so a test does not inherit an earlier
 * one's timer, reply or result.
 */
#include "Baskel.h"
#include "LogCapture.h"
#include "ServerFixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using tallmark::test::LogCapture;

class BaskelTest : public ServerFixture
{
protected:
    // The client goes before the base fixture is torn down.
    void TearDown() override
    {
        Baskel::DeleteInstance(QStringLiteral("test"));
        ServerFixture::TearDown();
    }
    Baskel *client() { return Baskel::GetInstance(QStringLiteral("test")); }
};

TEST_F(BaskelTest, InstancesAreNamed)
{
    Baskel *a = Baskel::GetInstance(QStringLiteral("test"));
    EXPECT_EQ(a, Baskel::GetInstance(QStringLiteral("test")));
    Baskel *b = Baskel::GetInstance(QStringLiteral("other"));
    EXPECT_NE(a, b);
    // TearDown deletes the client "test" alone, so this one has to go here.
    Baskel::DeleteInstance(QStringLiteral("other"));
}

TEST_F(BaskelTest, ResultHoldsTheBodyForAnyStatus)
{
    QString result;
    EXPECT_EQ(client()->GetData(url(QStringLiteral("/test/status?code=200&body=fine")), result), Baskel::Success);
    EXPECT_EQ(result, QStringLiteral("fine"));
    // A status other than 200 is Failed, yet its body still arrives.
    EXPECT_EQ(client()->GetData(url(QStringLiteral("/test/status?code=404&body=missing")), result), Baskel::Failed);
    EXPECT_EQ(result, QStringLiteral("missing"));
}

TEST_F(BaskelTest, DefaultTimeoutIsFiveSecondsAndEndsAsFailed)
{
    // This text has to be gone afterwards, which shows that a time-out overwrites the result as
    // well.
    QString result = QStringLiteral("keep");
    QElapsedTimer t;
    t.start();
    // The server answers only after a minute; a loaded machine may wake the
    // waiting loop late, so the upper bound only tells the time-out from the
    // server's answer.
    EXPECT_EQ(client()->GetData(url(QStringLiteral("/test/stall?ms=60000")), result, -1), Baskel::Failed);
    // Lets the 5000 ms default strike up to 100 ms early.
    EXPECT_GE(t.elapsed(), 4900);
    EXPECT_LT(t.elapsed(), 40000);
    EXPECT_TRUE(result.isEmpty());
}

TEST_F(BaskelTest, CancelEndsTheWaitWithCancelled)
{
    Baskel *c = client();
    // Fires inside the event loop GetData waits in; at 100 ms it comes well before the server's
    // 5000 ms and the 20000 ms time-out.
    QTimer::singleShot(100, [c] { c->HandleCancel(); });
    QString result = QStringLiteral("keep");
    EXPECT_EQ(c->GetData(url(QStringLiteral("/test/stall?ms=5000")), result, 20000), Baskel::Cancelled);
    EXPECT_TRUE(result.isEmpty());
}

TEST_F(BaskelTest, PostSendsUtf8WithByteLength)
{
    // These are 14 characters but 19 bytes in UTF-8: each Chinese character takes 3 and ü takes 2,
    // so a length counted in characters would fail below.
    const QString body = QStringLiteral("name=李四&note=ü");
    QString result;
    ASSERT_EQ(client()->PostData(url(QStringLiteral("/test/echo")), body, result), Baskel::Success);
    const QJsonObject echo = QJsonDocument::fromJson(result.toUtf8()).object();
    EXPECT_EQ(echo.value(QStringLiteral("body")).toString(), body);
    EXPECT_EQ(echo.value(QStringLiteral("contentLength")).toString().toInt(), body.toUtf8().size());
}

TEST_F(BaskelTest, MultipartPostsEveryFileAndLogsMissingOnes)
{
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("page1.jpg"));
    QFile f(present);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("JPEGDATA");
    f.close();
    // This file is not created, so opening it fails and its part goes out empty.
    const QString missing = dir.filePath(QStringLiteral("page2.jpg"));

    LogCapture log;
    QString result;
    ASSERT_EQ(client()->PostData(url(QStringLiteral("/test/echo")), QList<QFileInfo>{QFileInfo(present), QFileInfo(missing)},
                                 result),
              Baskel::Success);
    const QString body = QJsonDocument::fromJson(result.toUtf8()).object().value(QStringLiteral("body")).toString();
    // One part header for each file, the missing one included.
    EXPECT_EQ(body.count(QStringLiteral("form-data; name=\"file\"; filename=\"")), 2);
    EXPECT_TRUE(body.contains(QStringLiteral("filename=\"page1.jpg\"")));
    EXPECT_TRUE(body.contains(QStringLiteral("filename=\"page2.jpg\"")));
    EXPECT_TRUE(body.contains(QStringLiteral("JPEGDATA")));
    EXPECT_EQ(body.count(QStringLiteral("Content-Type: image/jpeg")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("failed to open")));
    EXPECT_TRUE(log.contains(missing));

    int code = 0;
    // The single-file overload has its own code path and also returns the status itself.
    ASSERT_EQ(client()->PostData(url(QStringLiteral("/test/echo")), QFileInfo(present), code, result), Baskel::Success);
    EXPECT_EQ(code, 200);
}

} // namespace
