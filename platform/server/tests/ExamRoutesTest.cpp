// The exam endpoints and their demo data: what the generated data set
// holds, every endpoint's normal and scripted answers with the record of
// what was asked, and the server program serving the demo exam.

#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "ServerProcess.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSet>
#include <QTemporaryDir>

namespace {

using standin::ExamRoutes;

// Signs the query as given, appends it to the path and returns the body alone. The HTTP status is
// dropped here, so a test using this helper sees a failed request only through its text.
QString signedGet(const QString& base, const QString& path, const QString& query)
{
    QString reply;
    MyNetWorkMgr::GetInstance()->GetData(base + path + "?" + Corriden::MD5SignedParamString(query), reply, -1);
    return reply;
}

// Gives each test a server of its own with fresh demo data in a temporary directory, so scripts
// and request records do not carry over from one test to the next. The routes are built on a
// reference to the server and are declared after it, so they are destroyed first; the directory,
// declared before both, goes last.
class ExamRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        // The storage, the routes and their data are all in place before start(), so the first
        // request already meets the complete server.
        standin::ObjectStorage::install(*server);
        routes = std::make_unique<ExamRoutes>(*server);
        // The data set is made in the same directory the server was given above. The page images
        // named by the templates are stored there, which is where the object storage looks for
        // them.
        routes->setData(standin::demo::makeDemoData(data.path()));
        // The address is read from baseUrl() only after the start, since the port is not fixed by
        // the test. A failed ASSERT in SetUp() keeps the test body from running.
        ASSERT_TRUE(server->start(0));
    }

    QString get(const QString& path, const QString& query = "norvelID=teacher01&platform=PC&version=1.0.0")
    {
        return signedGet(server->baseUrl(), path, query);
    }

    QTemporaryDir data;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<ExamRoutes> routes;
};

} // namespace

// Checks the generated data directly, without a server, so a failure here points to the generator
// and not to the routes.
TEST(DemoData, OneExamTwoSubjectsSixtyStudentsAndStoredPageImages)
{
    QTemporaryDir dir;
    standin::demo::Summary summary;
    const standin::ExamDataSet set = standin::demo::makeDemoData(dir.path(), &summary);
    ASSERT_EQ(set.exams.size(), 1);
    const QJsonObject exam = set.exams[0].toObject();
    EXPECT_EQ(exam["examID"].toString(), standin::demo::kExamId);
    const QJsonArray subjects = exam["subjectListInfo"].toArray();
    ASSERT_EQ(subjects.size(), 2);
    for (const QJsonValue& s : subjects) {
        // The id has to be a JSON string: toString() on a number gives an empty string, and the
        // lookup in subjectInfo, which is keyed by text, would then miss.
        EXPECT_TRUE(s.toObject()["examSubjectID"].isString());
        EXPECT_TRUE(set.subjectInfo.contains(s.toObject()["examSubjectID"].toString()));
    }
    EXPECT_EQ(summary.students, 60);
    EXPECT_FALSE(summary.lines.isEmpty());

    // Students carry three distinct ids each.
    QSet<QString> ids;
    for (const auto& st : standin::demo::demoStudents()) {
        ids << st.norvelID << st.userCode << st.examCode;
        EXPECT_FALSE(st.name.isEmpty());
    }
    // 60 students with 3 ids each make 180 set entries. An id shared by two students, or used for
    // two kinds of id, would lower the count.
    EXPECT_EQ(ids.size(), 180);

    // The other-layout template names page images that are in the object storage.
    const QString third = set.subjectInfo.value(standin::demo::kThirdCardSubjectId)["markCardInfo"].toString();
    // The card description is kept in two places, in the subject's info and among the templates,
    // and two endpoints serve it. Both copies must be the same text.
    EXPECT_EQ(third, set.templates.value(standin::demo::kThirdCardSubjectId));
    const QJsonObject root = QJsonDocument::fromJson(third.toUtf8()).object();
    EXPECT_EQ(root["schema_type"].toString(), "thirdcardschema");
    for (const QJsonValue& s : root["surfaces"].toArray()) {
        const QString name = s.toObject()["rotated_img_objname"].toString();
        EXPECT_TRUE(QFile::exists(standin::ObjectStorage::filePath(dir.path(), name))) << name.toStdString();
    }
    const QString own = set.subjectInfo.value(standin::demo::kOwnCardSubjectId)["markCardInfo"].toString();
    EXPECT_FALSE(QJsonDocument::fromJson(own.toUtf8()).object()["oneSurfaceInfo"].toArray().isEmpty());

    // The exam-number tree of the subject lists every student once.
    int students = 0;
    // Follows the first province, city and district down to the schools. Students placed under a
    // second one at those levels would be missing from the count below.
    const QJsonArray units = set.studentInfo.value(standin::demo::kOwnCardSubjectId)["provinceInfo"].toArray()[0]
                                 .toObject()["cityInfo"].toArray()[0].toObject()["districtInfo"].toArray()[0]
                                 .toObject()["unitInfo"].toArray();
    for (const QJsonValue& u : units)
        for (const QJsonValue& c : u.toObject()["classInfo"].toArray())
            students += c.toObject()["studentInfo"].toArray().size();
    EXPECT_EQ(students, 60);
}

// Runs one request per endpoint through the same checks: a true status, the expected shape of the
// result, and exactly one record under the endpoint's name with the path that was asked.
TEST_F(ExamRoutesTest, EndpointsAnswerFromTheDataSetAndRecordWhatTheyWereAsked)
{
    const QString id = standin::demo::kThirdCardSubjectId;
    const QString subjectQuery = "examSubjectID=" + id + "&norvelID=teacher01&platform=PC&version=1.0.0";
    const struct
    {
        const char* endpoint;
        QString path;
        QString query;
        // A key the result object must contain; nullptr marks the endpoint whose result is an
        // array, which is checked for its single exam instead.
        const char* resultKey;
    } cases[] = {
        {"subject", "/korvane-api/korvane/subject", "norvelID=teacher01&platform=PC&version=1.0.0", nullptr},
        {"examSubjectInfo", "/korvane-api/korvane/examSubjectInfo", subjectQuery, "markCardInfo"},
        {"examStudentInfo", "/korvane-api/korvane/examStudentInfo", subjectQuery, "studentVersion"},
        {"version", "/korvane-api/korvane/version/" + id, "norvelID=teacher01&platform=PC&version=1.0.0", "schema_version"},
        {"submited", "/korvane-api/korvane/submited", subjectQuery + "&uploadDate=", "currentTime"},
        {"template", "/korvane-api/template/" + id, subjectQuery, "clientJson"},
    };
    for (const auto& c : cases) {
        const QJsonObject reply = QJsonDocument::fromJson(get(c.path, c.query).toUtf8()).object();
        // Both halves matter: isBool() rejects a status sent as text, toBool() rejects a refusal.
        EXPECT_TRUE(reply["status"].isBool() && reply["status"].toBool()) << c.endpoint;
        if (c.resultKey)
            EXPECT_TRUE(reply["result"].toObject().contains(c.resultKey)) << c.endpoint;
        else
            EXPECT_EQ(reply["result"].toArray().size(), 1) << c.endpoint;
        const QList<standin::Request> asked = routes->asked(c.endpoint);
        // Each endpoint is asked once in this loop, so one entry also shows that no other
        // endpoint's request was filed under its name.
        ASSERT_EQ(asked.size(), 1) << c.endpoint;
        EXPECT_EQ(asked[0].path, c.path);
    }
    // The recorded query keeps names and values as pairs in order. subjectQuery begins with
    // examSubjectID, so that pair is expected at index 0.
    EXPECT_EQ(routes->asked("examSubjectInfo")[0].query.at(0), qMakePair(QString("examSubjectID"), id));

    // An unknown exam subject: refused, "scan-999" for the template.
    const QJsonObject missing = QJsonDocument::fromJson(
        get("/korvane-api/korvane/examSubjectInfo", "examSubjectID=42&norvelID=t&platform=PC&version=1").toUtf8()).object();
    // The default of true makes a missing or non-boolean status fail the check, so an unparsable
    // reply cannot pass for a refusal.
    EXPECT_FALSE(missing["status"].toBool(true));
    EXPECT_EQ(missing["errcode"].toString(), "scan-999");
}

// Scripts one unusual answer at a time for a single endpoint, looks at what reaches the client,
// then asks again to see that the script is used up.
TEST_F(ExamRoutesTest, ScriptedAnswersThenNormalAgain)
{
    const QString query = "examSubjectID=" + QString(standin::demo::kOwnCardSubjectId) + "&norvelID=t&platform=PC&version=1";
    const QString path = "/korvane-api/korvane/examSubjectInfo";
    const struct
    {
        ExamRoutes::Answer answer;
        const char* check; // what the client sees
    } cases[] = {
        {ExamRoutes::Answer::Refused, "refused"},  {ExamRoutes::Answer::StatusText, "text"},
        {ExamRoutes::Answer::NotJson, "not json"}, {ExamRoutes::Answer::ServerError, "empty"},
        {ExamRoutes::Answer::NotFound, "empty"},   {ExamRoutes::Answer::Truncated, "cut"},
        {ExamRoutes::Answer::Stall, "normal"},
    };
    for (const auto& c : cases) {
        // The second value is a delay that only Stall uses. A stalled request still ends in the
        // normal answer, which is why its case expects "normal".
        routes->script("examSubjectInfo", {c.answer, c.answer == ExamRoutes::Answer::Stall ? 200 : 0, 1});
        const QString reply = get(path, query);
        const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
        // A std::string, so that the comparisons below compare the text and not the addresses of
        // two literals.
        const std::string what = c.check;
        if (what == "refused") {
            EXPECT_FALSE(doc.object()["status"].toBool(true));
            EXPECT_FALSE(doc.object()["errmsg"].toString().isEmpty());
        } else if (what == "text") {
            // toString() gives "true" only when the status is a JSON string; a boolean true would
            // give an empty string and fail.
            EXPECT_EQ(doc.object()["status"].toString(), "true");
        } else if (what == "not json" || what == "cut") {
            // A reply cut short is no complete JSON document, so the parser rejects it just as it
            // does plain text, and both cases end in a null document.
            EXPECT_TRUE(doc.isNull()) << what;
        } else if (what == "empty") {
            // Looks at the raw reply, because a null document alone would not tell an empty body
            // from an unreadable one.
            EXPECT_TRUE(reply.isEmpty()) << what;
        } else {
            EXPECT_TRUE(doc.object()["status"].toBool());
        }
        // times = 1: the next request gets the normal answer.
        EXPECT_TRUE(QJsonDocument::fromJson(get(path, query).toUtf8()).object()["status"].toBool()) << what;
    }
    // Seven cases with two requests each, the scripted one and the normal one after it, make 14.
    // Requests answered with an error are recorded as well.
    EXPECT_EQ(routes->asked("examSubjectInfo").size(), 14);
}

// Runs the server as a separate process with --demo. The test has no routes object to call here,
// so it scripts answers through the control route over HTTP.
TEST(ServerProgram, ServesTheDemoExam)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    tallmark::test::ServerProcess server({"--demo"});
    ASSERT_TRUE(server.start(30000));
    const QJsonObject exams = QJsonDocument::fromJson(
        signedGet(server.baseUrl(), "/korvane-api/korvane/subject", "norvelID=t&platform=PC&version=1").toUtf8()).object();
    ASSERT_TRUE(exams["status"].toBool());
    EXPECT_EQ(exams["result"].toArray()[0].toObject()["examName"].toString(), QString::fromUtf8(standin::demo::kExamName));
    const QJsonObject info = QJsonDocument::fromJson(
        signedGet(server.baseUrl(), "/korvane-api/korvane/examSubjectInfo",
                  "examSubjectID=" + QString(standin::demo::kThirdCardSubjectId) + "&norvelID=t&platform=PC&version=1")
            .toUtf8()).object();
    const QJsonObject root = QJsonDocument::fromJson(info["result"].toObject()["markCardInfo"].toString().toUtf8()).object();
    // Takes the image name from the served template and fetches it from the storage, so the name
    // and the stored file are checked together. Only the status is compared, since binary image
    // data does not survive as text in a QString.
    const QString image = root["surfaces"].toArray()[0].toObject()["rotated_img_objname"].toString();
    QString bytes;
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + "/storage/" + image, bytes, -1), 200);

    // Scripted from outside: the next examSubjectInfo is refused, the one after is normal.
    QString ok;
    // The scripting must have succeeded before the next two requests mean anything, hence the
    // ASSERT on its status.
    ASSERT_EQ(MyNetWorkMgr::GetInstance()->GetData(
                  server.baseUrl() + "/test/exam-answer?endpoint=examSubjectInfo&answer=refused&times=1", ok, -1),
              200);
    const QString query = "examSubjectID=" + QString(standin::demo::kThirdCardSubjectId) + "&norvelID=t&platform=PC&version=1";
    // The two requests use opposite defaults, true here and false below, so a reply without a
    // boolean status fails whichever check it meets.
    EXPECT_FALSE(QJsonDocument::fromJson(signedGet(server.baseUrl(), "/korvane-api/korvane/examSubjectInfo", query).toUtf8())
                     .object()["status"].toBool(true));
    EXPECT_TRUE(QJsonDocument::fromJson(signedGet(server.baseUrl(), "/korvane-api/korvane/examSubjectInfo", query).toUtf8())
                    .object()["status"].toBool(false));
}

// With a paperID in the query the subject endpoint narrows its list to the one subject the paper
// belongs to, and refuses an id it does not know.
TEST_F(ExamRoutesTest, SubjectAskedWithAPaperIdListsThatPapersSubject)
{
    // The id is read from a card built from the demo's own card data instead of being written out,
    // so the test follows when that data changes.
    const QString paperId =
        QString::fromStdString(tallmark::test::owncard::makeFilledCard(standin::demo::ownCardTruth()).paperID);
    ASSERT_FALSE(paperId.isEmpty());
    const QJsonObject found = QJsonDocument::fromJson(
        get("/korvane-api/korvane/subject", "paperID=" + paperId + "&norvelID=t&platform=PC&version=1").toUtf8()).object();
    ASSERT_TRUE(found["status"].toBool());
    const QJsonArray subjects = found["result"].toArray()[0].toObject()["subjectListInfo"].toArray();
    // The demo exam has two subjects, so a list of one shows that the paper id was applied.
    ASSERT_EQ(subjects.size(), 1);
    EXPECT_EQ(subjects[0].toObject()["examSubjectID"].toString(), standin::demo::kOwnCardSubjectId);
    const QJsonObject unknown = QJsonDocument::fromJson(
        get("/korvane-api/korvane/subject", "paperID=99&norvelID=t&platform=PC&version=1").toUtf8()).object();
    EXPECT_FALSE(unknown["status"].toBool(true));
    EXPECT_EQ(unknown["errcode"].toString(), "SCAN-10009");
}
