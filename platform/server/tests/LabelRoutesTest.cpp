// The label wizard's endpoints: the test data set, the normal answers by
// subject and school, the scripted answers, and the signature they require.
#include "LabelRoutes.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using standin::LabelRoutes;

// Starts a server with the label routes and the label test data for each test. The routes hold on
// to the server they were built with, so they are declared after it and destroyed before it.
class LabelRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        routes = std::make_unique<LabelRoutes>(*server);
        // The control routes are installed by a call of their own; ScriptedAnswers needs them for
        // /test/label-answer.
        routes->installControlRoutes(*server);
        routes->setData(standin::demo::makeLabelTestData());
        ASSERT_TRUE(server->start(0));
    }
    // Puts the three common parameters first, appends the caller's own, signs the whole list and
    // returns the parsed reply. Text that is no JSON object gives an empty object, so the raw text
    // is also kept in lastText.
    QJsonObject get(const QString &endpoint, const Corriden::QueryItems &own = {})
    {
        Corriden::QueryItems items{{QStringLiteral("norvelID"), QStringLiteral("demo")},
                                   {QStringLiteral("platform"), QStringLiteral("PC")},
                                   {QStringLiteral("version"), QStringLiteral("1.0.0")}};
        items.append(own);
        QString reply;
        MyNetWorkMgr::GetInstance()->GetData(
            server->baseUrl() + LabelRoutes::pathOf(endpoint) + QLatin1Char('?') + Corriden::MD5SignedParams(items),
            reply, 10000);
        lastText = reply;
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }

    QTemporaryDir data;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<LabelRoutes> routes;
    // The body of the latest get(), replaced by each call. It tells an empty reply from one that
    // is not JSON.
    QString lastText;
};

// Goes the way the wizard's data hangs together: exams, then the schools of a subject, then the
// classes of a school. The counts are those of the test data set, so changing that set means
// changing them here.
TEST_F(LabelRoutesTest, ServesExamsSchoolsAndClasses)
{
    const QJsonObject exams = get(QStringLiteral("exams"));
    ASSERT_TRUE(exams.value(QStringLiteral("status")).toBool());
    const QJsonArray list = exams.value(QStringLiteral("result")).toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("subjectListInfo")).toArray().size(), 1);
    EXPECT_EQ(list.at(1).toObject().value(QStringLiteral("subjectListInfo")).toArray().size(), 3);

    const QString subject = QString::fromLatin1(standin::demo::kLabelSingleSubjectId);
    const QJsonArray units =
        get(QStringLiteral("units"), {{QStringLiteral("examSubjectID"), subject}}).value(QStringLiteral("result")).toArray();
    ASSERT_EQ(units.size(), 2);
    // The school id is a number in the reply, although the query of the classes endpoint carries
    // it as text.
    EXPECT_TRUE(units.at(0).toObject().value(QStringLiteral("unitID")).isDouble());

    const QJsonArray first = get(QStringLiteral("classes"), {{QStringLiteral("examSubjectID"), subject},
                                                            {QStringLiteral("unitID"), QStringLiteral("501")}})
                                 .value(QStringLiteral("result"))
                                 .toArray();
    ASSERT_EQ(first.size(), 3);
    int students = 0, withoutNorvel = 0, withoutExamCode = 0, notAscii = 0;
    for (const QJsonValue &c : first) {
        const QJsonArray groups = c.toObject().value(QStringLiteral("students")).toArray();
        EXPECT_EQ(groups.size(), 2);
        for (const QJsonValue &g : groups) {
            for (const QJsonValue &s : g.toObject().value(QStringLiteral("stus")).toArray()) {
                const QJsonObject st = s.toObject();
                ++students;
                // isEmpty() adds 1 for a student without the id and 0 otherwise; the two counters
                // below work the same way.
                withoutNorvel += st.value(QStringLiteral("norvelID")).toString().isEmpty();
                const QString exam = st.value(QStringLiteral("examCode")).toString();
                withoutExamCode += exam.isEmpty();
                // Two tests cover what is not ASCII. A character outside Latin-1 is lost in the
                // round trip, so the strings differ. One inside it, as in "12é", survives, but
                // takes 4 bytes in UTF-8 against a size of 3. An empty code passes both and is not
                // counted.
                notAscii += exam != QString::fromLatin1(exam.toLatin1()) || exam.toUtf8().size() != exam.size();
            }
        }
    }
    // The 24 students are spread over 3 classes with 2 groups each. The data set holds one example
    // of each irregular student: no norvelID, no examCode, and an examCode that is not ASCII.
    EXPECT_EQ(students, 24);
    EXPECT_EQ(withoutNorvel, 1);
    EXPECT_EQ(withoutExamCode, 1);
    EXPECT_EQ(notAscii, 1);
    const QJsonArray second = get(QStringLiteral("classes"), {{QStringLiteral("examSubjectID"), subject},
                                                             {QStringLiteral("unitID"), QStringLiteral("502")}})
                                  .value(QStringLiteral("result"))
                                  .toArray();
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.at(1).toObject().value(QStringLiteral("studentNum")).toInt(), 10);
    // An unknown school: an empty list.
    EXPECT_TRUE(get(QStringLiteral("classes"), {{QStringLiteral("examSubjectID"), subject},
                                                {QStringLiteral("unitID"), QStringLiteral("999")}})
                    .value(QStringLiteral("result"))
                    .toArray()
                    .isEmpty());
    // The schools 501, 502 and 999 were asked for once each; the request for the unknown school is
    // recorded like the others.
    ASSERT_EQ(routes->asked(QStringLiteral("classes")).size(), 3);
}

// Covers a script that ends by its count, one ended by resetScripts(), and one set over HTTP.
TEST_F(LabelRoutesTest, ScriptedAnswers)
{
    routes->script(QStringLiteral("exams"), {LabelRoutes::Answer::Refused, 0, 1});
    QJsonObject reply = get(QStringLiteral("exams"));
    // Checked before the value, because toBool() also gives false for a missing status.
    EXPECT_TRUE(reply.value(QStringLiteral("status")).isBool());
    EXPECT_FALSE(reply.value(QStringLiteral("status")).toBool());
    EXPECT_FALSE(reply.value(QStringLiteral("errmsg")).toString().isEmpty());
    EXPECT_TRUE(get(QStringLiteral("exams")).value(QStringLiteral("status")).toBool()) << "scripted once";

    // The count of -1 is not meant to run out after one request, so resetScripts() removes the
    // script before the next step.
    routes->script(QStringLiteral("units"), {LabelRoutes::Answer::NotJson, 0, -1});
    EXPECT_TRUE(get(QStringLiteral("units")).isEmpty());
    // An empty object could also come from an empty body; this shows that text did arrive and was
    // not JSON.
    EXPECT_FALSE(lastText.isEmpty());
    routes->resetScripts();

    // Through the control route, as a test program outside would.
    QString text;
    MyNetWorkMgr::GetInstance()->GetData(
        server->baseUrl() + QStringLiteral("/test/label-answer?endpoint=classes&answer=empty&times=1"), text, 10000);
    // School 501 has three classes in the normal answer, so an empty list with a true status can
    // only come from the script.
    const QJsonObject empty = get(QStringLiteral("classes"),
                                  {{QStringLiteral("examSubjectID"), QString::fromLatin1(standin::demo::kLabelSingleSubjectId)},
                                   {QStringLiteral("unitID"), QStringLiteral("501")}});
    EXPECT_TRUE(empty.value(QStringLiteral("status")).toBool());
    EXPECT_TRUE(empty.value(QStringLiteral("result")).toArray().isEmpty());
}

// Builds the URL by hand, since get() signs whatever it sends. The path and the common parameters
// are the usual ones, which leaves the missing signature as the only difference.
TEST_F(LabelRoutesTest, RefusesUnsignedRequests)
{
    QString reply;
    const int status =
        MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + LabelRoutes::pathOf(QStringLiteral("exams")) +
                                                 QStringLiteral("?norvelID=demo&platform=PC&version=1.0.0"),
                                             reply, 10000);
    // The exact error code is left open; the test asks only that it is not 200 and that the body
    // does not claim success.
    EXPECT_NE(status, 200);
    EXPECT_FALSE(QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("status")).toBool());
}

} // namespace
