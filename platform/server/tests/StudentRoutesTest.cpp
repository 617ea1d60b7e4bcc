// The student endpoint: the demo's uploaded students with their generated
// sheets in storage, the normal and scripted answers, and the server program
// serving them.

#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "ServerProcess.h"
#include "StudentRoutes.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QStandardItemModel>
#include <QTemporaryDir>

namespace {

// Signs the query items, fetches them through the shared network manager and returns the reply's
// top-level object. The HTTP status is dropped, so a caller has to tell success from failure by
// the "status" member.
QJsonObject askStudent(const QString &base, const QString &subject, const QString &student)
{
    QString reply;
    MyNetWorkMgr::GetInstance()->GetData(
        base + "/korvane-api/korvane/student?"
            + Corriden::MD5SignedParams({{"examSubjectID", subject}, {"norvelID", student}, {"platform", "PC"}, {"version", "1.0.0"}}),
        reply, -1);
    // Text that is not JSON parses to a null document, whose object() is empty. The NotJson case
    // below depends on that.
    return QJsonDocument::fromJson(reply.toUtf8()).object();
}

class StudentRoutesTest : public ::testing::Test
{
protected:
    // Routes, control routes and data are all in place before start(), so the first request of a
    // test already meets the complete server. The tests read baseUrl() after start(0).
    void SetUp() override
    {
        // The proxy setting applies to the whole process. Without it, a proxy configured on the
        // machine could come between the test and its own server.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The temporary folder is the server's data folder. The student sheets are generated into
        // the same folder below, which is how the URLs under /storage/ find their files.
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        standin::ObjectStorage::install(*server);
        routes = std::make_unique<standin::StudentRoutes>(*server);
        routes->installControlRoutes(*server);
        set = standin::demo::makeDemoData(QString());
        // Besides returning the data for the endpoint, this call enters the three uploaded
        // students into the submitted list of set. That is why set is a member: a test reads the
        // list back from it.
        routes->setData(standin::demo::makeUploadedStudents(data.path(), &set, 3, 50.0f));
        ASSERT_TRUE(server->start(0));
    }
    QJsonObject ask(const QString &student)
    {
        return askStudent(server->baseUrl(), standin::demo::kThirdCardSubjectId, student);
    }

    // Members are destroyed in reverse order: the routes first, then the server they were built
    // on, and last the folder with the files it serves.
    QTemporaryDir data;
    standin::ExamDataSet set;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<standin::StudentRoutes> routes;
};

} // namespace

TEST_F(StudentRoutesTest, ListsTheStudentsSurfacesWithImagesThisServerServes)
{
    const QString student = standin::demo::demoStudents().at(1).norvelID;
    const QJsonObject reply = ask(student);
    // The type is checked as well as the value, because the endpoint can also be scripted to send
    // the text "true" in this place.
    ASSERT_TRUE(reply["status"].isBool() && reply["status"].toBool());
    const QJsonArray result = reply["result"].toArray();
    ASSERT_EQ(result.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject surface = result[i].toObject();
        EXPECT_EQ(surface["surfaceNum"].toInt(), i + 1);
        // The bound tells milliseconds from seconds: a present-day time is above 1.7e12 in
        // milliseconds but only about 1.7e9 in seconds.
        EXPECT_GT(surface["createDate"].toDouble(), 1.7e12);
        const QString url = surface["paperOringeImageURL"].toString();
        // The data was set before the server started, yet each image URL has to carry the base URL
        // of the running server. Otherwise the download two lines below could not reach it.
        ASSERT_TRUE(url.startsWith(server->baseUrl() + "/storage/")) << qPrintable(url);
        QString bytes;
        EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(url, bytes, -1), 200);
    }
    // The sheets are decodable images; the two sides differ.
    const QImage front(standin::ObjectStorage::filePath(data.path(), QStringLiteral("paper/100101/%1_1.png").arg(student)));
    const QImage back(standin::ObjectStorage::filePath(data.path(), QStringLiteral("paper/100101/%1_2.png").arg(student)));
    ASSERT_FALSE(front.isNull());
    EXPECT_NE(front, back);
    // The request is on the server's record; an unknown student gets an empty list.
    EXPECT_EQ(routes->asked().size(), 1);
    // Asked after the count of recorded requests was checked, since this second request is
    // recorded too. An id nobody has is a successful answer with no surfaces, not a refusal.
    const QJsonObject unknown = ask("9999999");
    EXPECT_TRUE(unknown["status"].toBool());
    EXPECT_TRUE(unknown["result"].toArray().isEmpty());
}

// Sends no request. It compares what makeUploadedStudents() left in the data set with the table
// rows the demo builds for the same students.
TEST_F(StudentRoutesTest, TheUploadedStudentsAreListedAsSubmitted)
{
    const QJsonArray list = set.submitted.value(standin::demo::kThirdCardSubjectId)["studentList"].toArray();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toObject()["norvelID"].toString(), standin::demo::demoStudents().at(0).norvelID);
    QStandardItemModel rows;
    // Five rows, of which the first three count as uploaded: column 22 holds 1 in row 2, the last
    // uploaded one, and 0 in row 3. Column 15 holds the norvelID, so row 0 must name the same
    // student as the first entry of the submitted list.
    standin::demo::appendStudentRows(rows, 5, 3);
    ASSERT_EQ(rows.rowCount(), 5);
    EXPECT_EQ(rows.item(2, 22)->data(Qt::DisplayRole).toInt(), 1);
    EXPECT_EQ(rows.item(3, 22)->data(Qt::DisplayRole).toInt(), 0);
    EXPECT_EQ(rows.item(0, 15)->text(), list[0].toObject()["norvelID"].toString());
}

// Each script holds for one request, as its last number says, so the next step starts from normal
// answers again. The middle number is a delay, here none.
TEST_F(StudentRoutesTest, ScriptedAnswersThenNormalAgain)
{
    using Answer = standin::ExamRoutes::Answer;
    const QString student = standin::demo::demoStudents().at(0).norvelID;
    routes->script({Answer::Refused, 0, 1});
    // toBool(true) yields true when the member is missing or is not a boolean. The check therefore
    // passes for a real false alone, and an empty or broken reply cannot be mistaken for a
    // refusal.
    EXPECT_FALSE(ask(student)["status"].toBool(true));
    routes->script({Answer::StatusText, 0, 1});
    // The status arrives as a JSON string instead of a boolean, so toBool() would not read it as
    // true.
    EXPECT_EQ(ask(student)["status"].toString(), QStringLiteral("true"));
    routes->script({Answer::NotJson, 0, 1});
    EXPECT_TRUE(ask(student).isEmpty());
    // From outside, as the server program is scripted.
    QString ok;
    // With times=1 the first question after this is refused and the second gets the student's two
    // surfaces again.
    ASSERT_EQ(MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + "/test/student-answer?answer=refused&times=1", ok, -1), 200);
    EXPECT_FALSE(ask(student)["status"].toBool(true));
    EXPECT_EQ(ask(student)["result"].toArray().size(), 2);
}

// Runs the server as a process of its own, so the data comes from its --demo option and not from a
// fixture. The student at index 5 has surfaces here, while the fixture above uploads three
// students.
TEST(StudentServerProgram, ServesTheUploadedDemoStudents)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    tallmark::test::ServerProcess server({"--demo"});
    ASSERT_TRUE(server.start(30000));
    const QJsonObject reply = askStudent(server.baseUrl(), standin::demo::kThirdCardSubjectId,
                                         standin::demo::demoStudents().at(5).norvelID);
    ASSERT_TRUE(reply["status"].toBool());
    const QJsonArray result = reply["result"].toArray();
    ASSERT_EQ(result.size(), 2);
    QString bytes;
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(result[0].toObject()["paperOringeImageURL"].toString(), bytes, -1), 200);
}

namespace {

// One run of a server that keeps its posted results in a record file, with
// the exam and student endpoints fed by what it accepts.
struct RecordingServer
{
    // The data and the listener are in place before a test calls keepRecordIn(). Results read back
    // from an existing record then reach the listener, and the students they name can be looked
    // up.
    RecordingServer(const QString &dataDir, const standin::ExamDataSet &data)
        : server(standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), dataDir}),
          results(server), exams(server), students(server)
    {
        exams.setData(data);
        // The listener captures this, so the object has to stay where it was built. It counts the
        // accepted results and passes each to the student endpoint together with the exam data,
        // which is how one post shows up in both endpoints.
        results.addAcceptedListener([this](const standin::PostedResult &post) {
            ++accepted;
            students.recordAccepted(post, exams);
        });
    }
    // Posts one paper with a single page image and returns the raw reply text. The student value
    // goes in as examination number and as norvelID alike; the tests pass a userCode such as "U1".
    // The image is named "norvel-cp@" plus the object path, and key is what a repeat is recognised
    // by.
    QString post(const QString &student, const QString &object, const QString &key)
    {
        const QJsonObject paper{{"examinationNumInfo", QJsonObject{{"examinationNum", student}}},
                                {"norvelIDInfo", QJsonObject{{"norvelID", student}}},
                                {"onePageImage", QJsonArray{QJsonObject{{"pageNum", 1}, {"orgImageURL", "norvel-cp@" + object}}}}};
        const QString json = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"ParseResultList", QJsonArray{paper}}}).toJson(QJsonDocument::Compact));
        QString reply;
        MyNetWorkMgr().PostData(server.baseUrl() + QString::fromLatin1(standin::ResultEndpoint::kPath) + "?",
                                Corriden::MD5SignedParams({{"examSubjectID", "S1"}, {"norvelID", "teacher01"},
                                                           {"json", json}, {"resultKey", key}}),
                                reply, 5000);
        return reply;
    }
    // Reads the submitted list over HTTP. Missing members turn into an empty array, so a failed
    // request looks like an empty list; the tests therefore compare with exact sizes above zero.
    QJsonArray submitted()
    {
        QString reply;
        MyNetWorkMgr().GetData(server.baseUrl() + "/korvane-api/korvane/submited?" +
                                   Corriden::MD5SignedParams({{"examSubjectID", "S1"}, {"uploadDate", ""},
                                                              {"norvelID", "teacher01"}}),
                               reply, 5000);
        return QJsonDocument::fromJson(reply.toUtf8()).object()["result"].toObject()["studentList"].toArray();
    }

    // Declared first because members are built in declaration order and the three endpoints below
    // are constructed on this server. They are also destroyed before it.
    standin::StandInServer server;
    standin::ResultEndpoint results;
    standin::ExamRoutes exams;
    standin::StudentRoutes students;
    int accepted = 0;
};

// Two students whose three identifiers all differ, so a test can see which one an answer carries:
// a post for "U1" has to come back as "N1". The submitted list starts empty, so each entry found
// later comes from an accepted post.
standin::ExamDataSet oneSubject()
{
    standin::ExamDataSet data;
    data.studentInfo.insert("S1", QJsonObject{{"provinceInfo", QJsonArray{QJsonObject{{"studentInfo", QJsonArray{
        QJsonObject{{"norvelID", "N1"}, {"userCode", "U1"}, {"examCode", "C1"}},
        QJsonObject{{"norvelID", "N2"}, {"userCode", "U2"}, {"examCode", "C2"}}}}}}}});
    data.submitted.insert("S1", QJsonObject{{"currentTime", 1.0}, {"studentList", QJsonArray()}});
    return data;
}

} // namespace

// Started again on its data folder (after a kill, too: the record is written
// before the answer goes out), the server holds what it accepted: the same
// record, repeats still recognised, the students' surfaces and "submited".
TEST(ServerRecord, AServerStartedAgainOnItsRecordHoldsWhatItAccepted)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString file = data.filePath("results.jsonl");
    {
        // The block ends the first server before the file is touched by hand and before the second
        // server opens it.
        RecordingServer first(data.path(), oneSubject());
        ASSERT_TRUE(first.results.keepRecordIn(file));
        ASSERT_TRUE(first.server.start(0));
        EXPECT_TRUE(first.post("U1", "exam/a/1.png", "k1").contains("true"));
        // From here on the first server refuses. The refused post is still written to the record
        // but does not reach the listener, so the submitted list stays at one student.
        first.results.setAnswer(standin::PostedResult::Refused);
        EXPECT_TRUE(first.post("U2", "exam/a/2.png", "k2").contains("KS-10"));
        ASSERT_EQ(first.submitted().size(), 1);
    }
    // A line a kill cut short is passed over.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        // The record stops inside an array, with no closing brackets and no line end, as an
        // interrupted write leaves it.
        f.write("{\"answer\":\"accepted\",\"items\":[[\"json\"");
    }

    RecordingServer second(data.path(), oneSubject());
    ASSERT_TRUE(second.results.keepRecordIn(file));
    ASSERT_TRUE(second.server.start(0));
    // Nothing has been posted to this server yet, so the count of one comes entirely from reading
    // the record back.
    EXPECT_EQ(second.accepted, 1) << "the accepted result is handed on again, the refused one is not";
    const QList<standin::PostedResult> record = second.results.record();
    ASSERT_EQ(record.size(), 2);
    EXPECT_EQ(record.at(0).examinationNum(), QStringLiteral("U1"));
    EXPECT_EQ(record.at(0).answer, standin::PostedResult::Accepted);
    EXPECT_EQ(record.at(1).answer, standin::PostedResult::Refused);
    // Asked by norvelID "N1" although the post said "U1": the link between the two is the student
    // list in oneSubject(). The URL is the posted object path with the "norvel-cp@" part replaced
    // by the server's storage address.
    const QJsonObject held = askStudent(second.server.baseUrl(), "S1", "N1");
    ASSERT_EQ(held["result"].toArray().size(), 1);
    EXPECT_TRUE(held["result"].toArray().at(0).toObject()["paperOringeImageURL"].toString().endsWith("/storage/exam/a/1.png"));
    EXPECT_TRUE(askStudent(second.server.baseUrl(), "S1", "N2")["result"].toArray().isEmpty());
    const QJsonArray listed = second.submitted();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject()["norvelID"].toString(), QStringLiteral("N1"));
    // The creator is the norvelID of the person who sent the post, not that of the student.
    EXPECT_EQ(listed.at(0).toObject()["creator"].toString(), QStringLiteral("teacher01"));

    // The repeat of the accepted result is still one; the refused one counts when accepted.
    EXPECT_TRUE(second.post("U1", "exam/a/1.png", "k1").contains("true"));
    // Key "k2" is already in the record, but with a refused answer, so it does not make this post
    // a repeat.
    EXPECT_TRUE(second.post("U2", "exam/a/2.png", "k2").contains("true"));
    EXPECT_EQ(second.results.repeatCount(), 1);
    // Three entries: U1 accepted, U2 refused, U2 accepted. The repeated U1 is counted as a repeat
    // and adds neither an entry nor a call of the listener, so accepted goes from 1 to 2 and not
    // to 3.
    EXPECT_EQ(second.results.record().size(), 3);
    EXPECT_EQ(second.accepted, 2);
    EXPECT_EQ(second.submitted().size(), 2);
}
