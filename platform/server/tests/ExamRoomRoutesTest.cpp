// The exam-room check route: its answers, scripted per test and through its
// control route, and the record of the subjects asked for.

#include "ExamRoomRoutes.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTemporaryDir>

namespace {

// Fetches the URL through the client's own network manager and parses the body. A body that is no
// JSON object, an empty one included, comes back as an empty object, so the tests read isEmpty()
// as "nothing usable was answered".
QJsonObject getObject(const QString &url)
{
    QString reply;
    MyNetWorkMgr::GetInstance()->GetData(url, reply, -1);
    return QJsonDocument::fromJson(reply.toUtf8()).object();
}

// One signed URL serves for the whole test, so the replies differ only through the answer set on
// the routes in between.
TEST(ExamRoomRoutesTest, AnswersAsScripted)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir data;
    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
    standin::ExamRoomRoutes routes(server);
    ASSERT_TRUE(server.start(0));
    const QString url = server.baseUrl() + "/korvane-api/korvane/examroom/100101?"
                        + Corriden::MD5SignedParamString(QStringLiteral("norvelID=t1&platform=PC&version=1.0.0"));

    EXPECT_EQ(getObject(url).value("status"), QJsonValue(true));
    routes.setAnswer(standin::ExamRoomRoutes::Answer::Refused, QStringLiteral("考场未安排"));
    const QJsonObject refused = getObject(url);
    // Comparing with QJsonValue(false) is stricter than toBool(): a missing status or the text
    // "false" fails here.
    EXPECT_EQ(refused.value("status"), QJsonValue(false));
    EXPECT_EQ(refused.value("errmsg").toString(), QStringLiteral("考场未安排"));
    routes.setAnswer(standin::ExamRoomRoutes::Answer::NotJson);
    EXPECT_TRUE(getObject(url).isEmpty());

    // The control route sets it back.
    QString reply;
    MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + "/test/examroom-answer?answer=ok", reply, -1);
    EXPECT_EQ(getObject(url).value("status"), QJsonValue(true));
    // Four entries for four calls of getObject(url): normal, refused, not JSON, normal again.
    // Requests with a scripted answer are recorded too, while the request to the control route is
    // not.
    EXPECT_EQ(routes.asked(), (QStringList{"100101", "100101", "100101", "100101"}));
}

} // namespace
