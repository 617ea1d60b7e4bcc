// The exam-room check and the scanning demo exams: what the check answers
// for an allowed, a refused and an unknown subject, each scripted answer,
// the control route, and the exams the subject list then serves.

#include "DemoData.h"
#include "ExamRoutes.h"
#include "ScanRoutes.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTemporaryDir>

namespace {

using standin::ScanRoutes;

class ScanRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        exams = std::make_unique<standin::ExamRoutes>(*server);
        scan = std::make_unique<ScanRoutes>(*server);
        scan->installControlRoutes(*server);
        standin::ExamDataSet set = standin::demo::makeDemoData(QString());
        // scan is handed in as well because the closed exam is refused by the exam-room check, not
        // by the exam data. The set is complete before setData() passes it on.
        standin::demo::addScanDemoExams(set, QString::fromLatin1(standin::demo::kOwnCardSubjectId), scan.get());
        exams->setData(set);
        ASSERT_TRUE(server->start(0));
    }

    // Signs a fixed query and parses the reply. A timeout, an error status or text that is not a
    // JSON object gives an empty object, so tests look at isEmpty() for those.
    QJsonObject get(const QString &path, int timeoutMs = -1)
    {
        QString reply;
        MyNetWorkMgr::GetInstance()->GetData(
            server->baseUrl() + path + "?" + Corriden::MD5SignedParamString("norvelID=3000001&platform=PC&version=1.0.0"),
            reply, timeoutMs);
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }
    QJsonObject examRoom(const QString &subject) { return get(ScanRoutes::examRoomPath() + subject); }

    QTemporaryDir data;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<standin::ExamRoutes> exams;
    std::unique_ptr<ScanRoutes> scan;
};

} // namespace

TEST_F(ScanRoutesTest, AllowsKnownSubjectsAndRefusesTheClosedExamWithItsReason)
{
    // QJsonValue compares type as well as value, so the text "true" would not pass here.
    EXPECT_EQ(examRoom(standin::demo::kTermSubjectByClass).value("status"), QJsonValue(true));
    EXPECT_EQ(examRoom(standin::demo::kNumericSubjectId).value("status"), QJsonValue(true));
    const QJsonObject refused = examRoom(standin::demo::kClosedSubjectId);
    EXPECT_EQ(refused.value("status"), QJsonValue(false));
    EXPECT_EQ(refused.value("errmsg").toString(), QString::fromUtf8(standin::demo::kClosedReason));
    // Counting goes by the path alone; the signed query that get() adds is left out.
    EXPECT_EQ(server->countRequests(ScanRoutes::examRoomPath() + standin::demo::kClosedSubjectId), 1);
}

TEST_F(ScanRoutesTest, ScriptedAnswersAndTheControlRoute)
{
    // The last argument limits the script to one check: the first gets the text "true", the second
    // the normal boolean again.
    scan->script(ScanRoutes::Answer::StatusText, 0, 1);
    EXPECT_EQ(examRoom(standin::demo::kTermSubjectByClass).value("status"), QJsonValue(QStringLiteral("true")));
    EXPECT_EQ(examRoom(standin::demo::kTermSubjectByClass).value("status"), QJsonValue(true)) << "times ran out";

    scan->script(ScanRoutes::Answer::Refuse);
    EXPECT_EQ(examRoom(standin::demo::kTermSubjectByClass).value("status"), QJsonValue(false));
    scan->script(ScanRoutes::Answer::Allow);
    EXPECT_EQ(examRoom(standin::demo::kClosedSubjectId).value("status"), QJsonValue(true)) << "allow overrides refusals";

    QString text;
    // This route is asked without a signature. The scripted text fails to parse, and get() turns
    // that into an empty object.
    MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + "/test/examroom-answer?answer=not-json", text, -1);
    EXPECT_TRUE(examRoom(standin::demo::kTermSubjectByClass).isEmpty());
    MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + "/test/examroom-answer?answer=slow&ms=10000", text, -1);
    QElapsedTimer clock;
    clock.start();
    // An empty object alone could also come from an unreadable answer; the time settles the cause.
    // The client waits 500 ms, the answer needs 10000, and a result under 8000 cannot be the late
    // answer.
    EXPECT_TRUE(get(ScanRoutes::examRoomPath() + standin::demo::kTermSubjectByClass, 500).isEmpty()) << "timed out";
    EXPECT_LT(clock.elapsed(), 8000) << "the client gave up before the answer came";
    MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + "/test/examroom-answer?answer=normal", text, -1);
    // Back on normal, the rules for each subject apply again, so the closed exam is refused once
    // more.
    EXPECT_EQ(examRoom(standin::demo::kClosedSubjectId).value("status"), QJsonValue(false));
}

TEST_F(ScanRoutesTest, SubjectListServesStringNumericAndRefusedExams)
{
    const QJsonArray list = get("/korvane-api/korvane/subject").value("result").toArray();
    // The checks below rely on the order: the term exam is at index 1 and the one with a numeric
    // ID at index 2.
    ASSERT_EQ(list.size(), 4);
    const QJsonObject term = list.at(1).toObject();
    EXPECT_EQ(term.value("examID"), QJsonValue(QStringLiteral("1002")));
    EXPECT_EQ(term.value("subjectListInfo").toArray().size(), 2);
    const QJsonObject numeric = list.at(2).toObject();
    // JSON numbers are doubles in Qt, so this tells the number 1024 from the text "1024", while
    // the term exam's ID must be the text "1002".
    EXPECT_TRUE(numeric.value("examID").isDouble());
    EXPECT_EQ(numeric.value("examID").toInt(), 1024);
    EXPECT_EQ(numeric.value("subjectListInfo").toArray().size(), 1);
    // Each added subject has a template and a roster, with its arrangement.
    for (const auto &[id, arrangement] : {std::pair<const char *, int>{standin::demo::kTermSubjectByClass, 0},
                                          {standin::demo::kTermSubjectByRoom, 1}}) {
        // Read from the routes' own data, not over HTTP. The arrangement is 0 for the by-class
        // subject and 1 for the by-room one.
        const QJsonObject students = exams->data().studentInfo.value(QString::fromLatin1(id));
        EXPECT_EQ(students.value("examRoomArrangement").toInt(), arrangement) << id;
        EXPECT_FALSE(students.value("provinceInfo").toArray().isEmpty()) << id;
        EXPECT_FALSE(exams->data().subjectInfo.value(QString::fromLatin1(id)).value("markCardInfo").toString().isEmpty()) << id;
    }
}
