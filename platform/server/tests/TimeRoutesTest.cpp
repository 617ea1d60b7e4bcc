// The stand-in time service of the server program and its control route.
#include "MyNetWorkMgr.h"
#include "ServerProcess.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The result of GetData is dropped, so the checks judge a request by its body alone.
QString fetch(const QString &url)
{
    QString text;
    MyNetWorkMgr::GetInstance()->GetData(url, text, 5000);
    return text;
}

} // namespace

TEST(TimeRoutes, TimestampWithOffsetFixedTimeAndBrokenAnswers)
{
    tallmark::test::ServerProcess server{{QStringLiteral("--demo")}};
    ASSERT_TRUE(server.start());
    const QString base = server.baseUrl();
    // Each call sends a new request, so t() shows the effect of the last control call. A body that
    // is no JSON object gives an undefined value.
    auto t = [&] {
        return QJsonDocument::fromJson(fetch(base + QStringLiteral("/timestamp")).toUtf8())
            .object()
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("t"));
    };
    // Read once before the requests; the 60000 ms tolerance covers the time they take.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(t().isString());
    EXPECT_LT(qAbs(t().toString().toLongLong() - now), 60000);

    EXPECT_EQ(fetch(base + QStringLiteral("/test/time?offset=-3600000")), QStringLiteral("ok"));
    EXPECT_LT(qAbs(t().toString().toLongLong() - (now - 3600000)), 60000);
    fetch(base + QStringLiteral("/test/time?fixed=1700000000000"));
    EXPECT_EQ(t().toString(), QStringLiteral("1700000000000"));
    // The fixed time set above still holds, so only the JSON type of t changes. 1700000000000 is
    // below 2^53, so a double holds it exactly.
    fetch(base + QStringLiteral("/test/time?answer=number"));
    EXPECT_TRUE(t().isDouble());
    EXPECT_EQ(t().toDouble(), 1700000000000.0);
    fetch(base + QStringLiteral("/test/time?answer=badjson"));
    EXPECT_TRUE(QJsonDocument::fromJson(fetch(base + QStringLiteral("/timestamp")).toUtf8()).isNull());
    fetch(base + QStringLiteral("/test/time?answer=empty"));
    EXPECT_TRUE(fetch(base + QStringLiteral("/timestamp")).isEmpty());
    // Refused values must not be answered with "ok".
    EXPECT_NE(fetch(base + QStringLiteral("/test/time?answer=nonsense")), QStringLiteral("ok"));
    EXPECT_NE(fetch(base + QStringLiteral("/test/time?offset=soon")), QStringLiteral("ok"));
    // fixed=0 lets the clock run again, as the last check shows.
    fetch(base + QStringLiteral("/test/time?answer=normal&fixed=0&offset=0"));
    EXPECT_LT(qAbs(t().toString().toLongLong() - QDateTime::currentMSecsSinceEpoch()), 60000);
}
