// The export route's scripted answers and the scan status roster, asked over
// plain HTTP as the client's export does.
#include "DemoData.h"
#include "ScanStatusRoutes.h"

#include "Corriden.h"
#include "DQLaunchContext.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using standin::ExportRoutes;

// Uses Qt's own client instead of MyNetWorkMgr because the answers differ in status and raw
// headers, which the tests compare.
class ExportRoute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), dir.path()});
        routes = std::make_unique<ExportRoutes>(*server);
        routes->installControlRoutes(*server);
        ASSERT_TRUE(server->start(0));
    }
    // Stopping first keeps requests away from routes, which is destroyed before the server because
    // it is declared after it.
    void TearDown() override { server->stop(); }

    // Status, raw Content-Type (absent: "-"), Content-Disposition and body.
    struct Answer
    {
        int status = 0;
        QByteArray type;
        QByteArray disposition;
        QByteArray body;
    };
    Answer ask(int timeoutMs = 5000)
    {
        QNetworkAccessManager manager;
        // The subject ID is filled in before signing, so the signature covers it.
        const QString query = Corriden::MD5SignedParamString(
            QStringLiteral("action=export&examSubjectID=%1&norvelID=demo&platform=PC&version=1.0.0")
                .arg(QString::fromLatin1(standin::demo::kRosterRoomSubjectId)));
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server->baseUrl() + QStringLiteral(
                                                                    "/korvane-api/korvane/export/students?") + query)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // abort() makes the reply emit finished, so the loop ends on timeout too. With reply as
        // the context object the timer is dropped once reply is deleted, and cannot fire on a dead
        // pointer after a quick answer.
        QTimer::singleShot(timeoutMs, reply, &QNetworkReply::abort);
        loop.exec();
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.type = reply->hasRawHeader("Content-Type") ? reply->rawHeader("Content-Type") : QByteArray("-");
        a.disposition = reply->rawHeader("content-disposition");
        a.body = reply->readAll();
        delete reply;
        return a;
    }

    QTemporaryDir dir;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<ExportRoutes> routes;
};

TEST_F(ExportRoute, EveryScriptedAnswer)
{
    Answer a = ask();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, ExportRoutes::fileBytes());
    EXPECT_TRUE(a.disposition.startsWith("attachment;filename=2024%E6")) << a.disposition.constData();
    // "attachment;filename=" is 20 characters long, so mid(20) leaves the percent-encoded file
    // name.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(a.disposition.mid(20))), ExportRoutes::fileName());

    routes->setAnswer(ExportRoutes::Answer::JsonError);
    a = ask();
    // The whole header is compared, charset included: this error and the next one are both JSON
    // but announce it differently.
    EXPECT_EQ(a.type, QByteArray("application/json;charset=UTF-8"));
    EXPECT_EQ(QJsonDocument::fromJson(a.body).object().value("errmsg").toString(), ExportRoutes::errorMessage());

    routes->setAnswer(ExportRoutes::Answer::JsonNoMessage);
    a = ask();
    EXPECT_EQ(a.type, QByteArray("application/json"));
    EXPECT_FALSE(QJsonDocument::fromJson(a.body).object().value("errmsg").isString());

    routes->setAnswer(ExportRoutes::Answer::ServerError);
    EXPECT_EQ(ask().status, 500);

    // This answer and the next carry the same file bytes and differ in what the headers leave out:
    // the type here, the disposition there.
    routes->setAnswer(ExportRoutes::Answer::NoContentType);
    a = ask();
    EXPECT_EQ(a.type, QByteArray("-"));
    EXPECT_EQ(a.body, ExportRoutes::fileBytes());

    routes->setAnswer(ExportRoutes::Answer::NoFileName);
    a = ask();
    EXPECT_TRUE(a.disposition.isEmpty());
    EXPECT_EQ(a.body, ExportRoutes::fileBytes());

    // ask() aborts after 300 ms with no status line received, so the missing attribute converts to
    // 0.
    routes->setAnswer(ExportRoutes::Answer::Never, 3000);
    EXPECT_EQ(ask(300).status, 0); // nothing came before the caller gave up
}

TEST(RosterDemo, SchoolsOneAndTwelveSharedClassNamesAndOtherUploaders)
{
    standin::ExamDataSet data;
    // The roster demo takes its card template from a subject already present, so one is put in
    // first; its "{}" is found again under the room subject below.
    data.subjectInfo.insert(QStringLiteral("x"), QJsonObject{{"markCardInfo", "{}"}});
    standin::demo::addRosterDemo(data, QStringLiteral("demo"));
    ASSERT_EQ(data.exams.size(), 1);
    EXPECT_EQ(data.exams[0].toObject()["subjectListInfo"].toArray().size(), 2);
    const QString room = QString::fromLatin1(standin::demo::kRosterRoomSubjectId);
    EXPECT_EQ(data.subjectInfo.value(room)["examRoomArrangement"].toInt(), 1);
    EXPECT_EQ(data.subjectInfo.value(room)["markCardInfo"].toString(), QStringLiteral("{}"));

    QSet<QString> schools;
    QMap<QString, QSet<QString>> schoolsOfClass;
    for (const auto &s : standin::demo::rosterStudents(QStringLiteral("demo"))) {
        schools << s.unitID;
        schoolsOfClass[s.className] << s.unitID;
        EXPECT_FALSE(s.examSiteNo.isEmpty());
    }
    // "1" is a prefix of "12", so code that matches school IDs by their beginning would mix the
    // two up.
    EXPECT_TRUE(schools.contains(QStringLiteral("1")) && schools.contains(QStringLiteral("12")));
    // Class 1班 exists in two schools, so a class name identifies a class only together with its
    // school.
    EXPECT_EQ(schoolsOfClass.value(QStringLiteral("1班")).size(), 2);

    QSet<QString> creators;
    for (const QJsonValue &v : data.submitted.value(room)["studentList"].toArray())
        creators << v.toObject()["creator"].toString();
    // Equality of sets demands both uploaders and no third; how often each occurs does not matter.
    EXPECT_EQ(creators, (QSet<QString>{QStringLiteral("demo"), QString::fromLatin1(standin::demo::kOtherUploader)}));
}

} // namespace
