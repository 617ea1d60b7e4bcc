// The stand-in's template endpoints: the question structure of the demo
// other-layout subject, a save kept as a standard form decoder reads it and
// handed out as the subject's template, a delete that empties it, and the
// scripted refusals.

#include "DemoData.h"
#include "ExamRoutes.h"
#include "ObjectStorage.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QMap>
#include <QSet>
#include <QUrlQuery>

namespace {

using standin::ExamRoutes;

// Wraps the template endpoints in helpers that sign, send and parse, so a test reads as a sequence
// of saves, reads and deletes. Each test has its own folder and server, and changes to the demo
// template do not carry over.
class TemplateRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        standin::ObjectStorage::install(*server);
        routes = std::make_unique<ExamRoutes>(*server);
        routes->setData(standin::demo::makeDemoData(data.path()));
        ASSERT_TRUE(server->start(0));
    }

    // The three items that the helpers' requests share. Their order is kept through signing and
    // sending, and the test of a save compares it name by name.
    Corriden::QueryItems common() const
    {
        return {{"norvelID", "teacher01"}, {"platform", "PC"}, {"version", "1.0.0"}};
    }
    QJsonObject get(const QString &path, Corriden::QueryItems items)
    {
        QString reply;
        MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + path + "?" + Corriden::MD5SignedParams(items), reply, -1);
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }
    // The signed items travel in the URL, as a delete is sent here without a body.
    QJsonObject remove(const QString &id)
    {
        QString reply;
        MyNetWorkMgr::GetInstance()->DeleteData(
            server->baseUrl() + "/korvane-api/template/" + id + "?" + Corriden::MD5SignedParams(common()), reply, -1);
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }
    // Takes the body ready-made and does not sign it, so that a test can send a body it encoded in
    // its own way.
    QJsonObject postBody(const QString &id, const QString &body)
    {
        QString reply;
        MyNetWorkMgr::GetInstance()->PostData(server->baseUrl() + "/korvane-api/template/" + id + "?", body, reply, -1);
        return QJsonDocument::fromJson(reply.toUtf8()).object();
    }
    // The items of a valid save. Passing another md5 stands for a client whose question structure
    // is out of date. The items name the third-card subject even when a test posts them to another
    // one's address.
    Corriden::QueryItems saveItems(const QString &clientJson, const QString &md5 = standin::demo::kThirdCardStructMd5)
    {
        Corriden::QueryItems items = common();
        items << qMakePair(QString("clientJson"), clientJson)
              << qMakePair(QString("examSubjectID"), QString(standin::demo::kThirdCardSubjectId))
              << qMakePair(QString("pagecount"), QString("1")) << qMakePair(QString("struct_md5"), md5);
        return items;
    }
    QJsonObject save(const QString &clientJson, const QString &md5 = standin::demo::kThirdCardStructMd5)
    {
        return postBody(standin::demo::kThirdCardSubjectId, Corriden::MD5SignedParams(saveItems(clientJson, md5)));
    }
    // Fetches the template over HTTP, so it shows what a client would get. It gives an empty
    // string when the subject has none, because the missing members read as empty.
    QString storedTemplate()
    {
        return get("/korvane-api/template/" + QString(standin::demo::kThirdCardSubjectId), common())["result"]
            .toObject()["clientJson"]
            .toString();
    }
    // The same template is also handed out here, as markCardInfo together with its schema_version.
    // The tests compare both with the template and version endpoints to see that they change
    // together.
    QJsonObject subjectInfo()
    {
        Corriden::QueryItems items{{"examSubjectID", standin::demo::kThirdCardSubjectId}};
        items << common();
        return get("/korvane-api/korvane/examSubjectInfo", items)["result"].toObject();
    }
    QString schemaVersion()
    {
        return get("/korvane-api/korvane/version/" + QString(standin::demo::kThirdCardSubjectId), common())["result"]
            .toObject()["schema_version"]
            .toString();
    }

    QTemporaryDir data;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<ExamRoutes> routes;
};

// A template text with every character a form body can lose.
QString specialTemplate()
{
    return QString::fromUtf8(R"({"questions":[{"question_code":"一、选择题 +&=#%、?"}],"schema_type":"thirdcardschema",)"
                             R"("surfaces":[],"version":"1.0"})");
}

} // namespace

TEST_F(TemplateRoutesTest, QuestionStructureOfTheOtherLayoutSubject)
{
    Corriden::QueryItems items = common();
    items << qMakePair(QString("selectionCreater"), QString("teacher01"));
    const QJsonObject reply = get("/korvane-api/korvane/paper/" + QString(standin::demo::kThirdCardSubjectId), items);
    ASSERT_TRUE(reply["status"].toBool());
    const QJsonObject result = reply["result"].toObject();
    EXPECT_EQ(result["struct_md5"].toString(), standin::demo::kThirdCardStructMd5);
    // The structure names every question the subject's template frames, with
    // the template's own numbers: objective ones with their option counts,
    // subjective ones, and optional ones with their group numbers.
    const QJsonObject templ = QJsonDocument::fromJson(storedTemplate().toUtf8()).object();
    // Keyed by question number, so the template and the structure can be compared although they
    // may group the questions differently. QMap keeps its keys sorted, which makes the comparison
    // of the two key lists independent of the order served.
    QMap<int, QJsonObject> framed; // mcsn -> the template's question
    for (const QJsonValue &s : templ["questions"].toArray())
        for (const QJsonValue &q : s.toObject()["questions"].toArray())
            framed.insert(q.toObject()["mcsn"].toInt(), q.toObject());
    // With no framed questions the loop of comparisons would run zero times and prove nothing.
    ASSERT_FALSE(framed.isEmpty());
    QMap<int, QJsonObject> served;
    QSet<int> kinds;
    for (const QJsonValue &s : result["structs"].toArray()) {
        EXPECT_FALSE(s.toObject()["structName"].toString().isEmpty());
        for (const QJsonValue &q : s.toObject()["questions"].toArray()) {
            served.insert(q.toObject()["mcsn"].toInt(), q.toObject());
            // Sorts each question into one of three kinds: 2 for an optional one, otherwise its
            // objectiveStem, where 0 is objective and 1 subjective. An optional question counts as
            // 2 whatever its stem says.
            kinds.insert(q.toObject()["isOption"].toInt() ? 2 : q.toObject()["objectiveStem"].toInt());
        }
    }
    // Equal key lists mean that no question is missing on either side, so each lookup in the loop
    // below finds a served question.
    EXPECT_EQ(served.keys(), framed.keys());
    EXPECT_EQ(kinds, (QSet<int>{0, 1, 2}));
    for (auto it = framed.cbegin(); it != framed.cend(); ++it) {
        const QJsonObject q = served.value(it.key());
        EXPECT_EQ(q["sn"].toInt(), it.value()["sn"].toInt()) << it.key();
        // The two documents spell some members differently: objectiveStem here is objective in the
        // template, and optionNo is optionno. A misspelt name would read as 0 on its side.
        EXPECT_EQ(q["objectiveStem"].toInt(), it.value()["objective"].toInt()) << it.key();
        EXPECT_EQ(q["optionCount"].toInt(), it.value()["optionCount"].toInt()) << it.key();
        EXPECT_EQ(q["optionNo"].toInt(), it.value()["optionno"].toInt()) << it.key();
    }
    // Objective questions only: the first section alone.
    const QJsonArray objectiveOnly = standin::demo::thirdCardPaperStruct(true)["structs"].toArray();
    ASSERT_EQ(objectiveOnly.size(), 1);
    for (const QJsonValue &q : objectiveOnly[0].toObject()["questions"].toArray())
        EXPECT_EQ(q.toObject()["objectiveStem"].toInt(), 0);
    EXPECT_EQ(routes->asked("paper").size(), 1);
    // Sent after the count, as it would raise it to two. A subject the data does not know is
    // refused instead of answered with an empty structure.
    EXPECT_FALSE(get("/korvane-api/korvane/paper/42", items)["status"].toBool(true));
}

TEST_F(TemplateRoutesTest, ASaveIsServedBackByteForByteAndBecomesTheSubjectsTemplate)
{
    // The demo subject has a template from the start, so there is a version to compare with after
    // the save.
    const QString before = schemaVersion();
    ASSERT_FALSE(before.isEmpty());
    const QJsonObject reply = save(specialTemplate());
    ASSERT_TRUE(reply["status"].toBool()) << reply["errmsg"].toString().toStdString();
    EXPECT_EQ(storedTemplate(), specialTemplate());
    EXPECT_EQ(subjectInfo()["markCardInfo"].toString(), specialTemplate());
    const QString after = schemaVersion();
    // A new version is how a client can notice that the template changed. The version endpoint and
    // the subject info have to give the same one.
    EXPECT_NE(after, before);
    EXPECT_EQ(subjectInfo()["schema_version"].toString(), after);
    // The seven items as they were sent, and the signature over them.
    const QList<standin::Request> asked = routes->asked("template-save");
    ASSERT_EQ(asked.size(), 1);
    QStringList names;
    for (const auto &item : asked[0].form)
        names << item.first;
    // Nine names: the three common ones, the four of the save in the order saveItems() adds them,
    // and then _t and sign, which the signing appends.
    EXPECT_EQ(names, (QStringList{"norvelID", "platform", "version", "clientJson", "examSubjectID", "pagecount",
                                  "struct_md5", "_t", "sign"}));

    // Deleted: the template and its version are gone.
    ASSERT_TRUE(remove(standin::demo::kThirdCardSubjectId)["status"].toBool());
    const QJsonObject gone = get("/korvane-api/template/" + QString(standin::demo::kThirdCardSubjectId), common());
    // toBool(true) makes a reply without a status fail the check, so the subject must be refused
    // explicitly after the delete.
    EXPECT_FALSE(gone["status"].toBool(true));
    EXPECT_TRUE(subjectInfo()["markCardInfo"].toString().isEmpty());
    EXPECT_TRUE(schemaVersion().isEmpty());
    EXPECT_FALSE(remove(standin::demo::kThirdCardSubjectId)["status"].toBool(true)) << "nothing left to delete";
    // The refused second delete is recorded like the first, hence two.
    EXPECT_EQ(routes->asked("template-delete").size(), 2);
}

TEST_F(TemplateRoutesTest, AFormBodyWithARawPlusIsReadAsTheFormDecoderReadsIt)
{
    // QUrlQuery leaves "+" as it is; the signature still holds (it is taken
    // over the values with "+"), but the form decoder reads a blank.
    QUrlQuery query;
    // Percent-encodes each value except for "+", which stays raw. All other special characters
    // still arrive intact, so a difference in the stored template can only come from the plus.
    for (const auto &item : saveItems(specialTemplate()))
        query.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second, "+")));
    const QString body = Corriden::MD5SignedParamString(query);
    // Makes sure the signing did not encode the plus on its way; otherwise the test would pass
    // through the ordinary case.
    ASSERT_TRUE(body.contains("+"));
    ASSERT_TRUE(postBody(standin::demo::kThirdCardSubjectId, body)["status"].toBool());
    QString blanked = specialTemplate();
    // The expected text is the original with its plus turned into a blank. The save is accepted
    // all the same, so a client that forgets to encode "+" gets no error but a changed template.
    blanked.replace('+', ' ');
    EXPECT_EQ(storedTemplate(), blanked);
}

TEST_F(TemplateRoutesTest, RefusedSavesChangeNothing)
{
    // Template and version are read before the first refusal and compared after each one, so a
    // refused save that still wrote something is found at the case that did it.
    const QString kept = storedTemplate();
    const QString version = schemaVersion();
    struct Case
    {
        const char *name;
        // Kept as a function so that each request goes out in its own round of the loop. Sent
        // while the table is built, all four would be over before the first comparison.
        std::function<QJsonObject()> send;
        const char *errcode;
    };
    // The last case posts the items of the third-card subject to the address of subject 42 and is
    // refused as unknown, so the id in the path decides and not the examSubjectID item.
    const Case cases[] = {
        {"the question structure changed", [&] { return save(specialTemplate(), "ffff"); }, "TEMPLATE-10004"},
        {"not a template of another layout", [&] { return save(QStringLiteral("{\"schema_type\":\"x\"}")); },
         "TEMPLATE-10002"},
        {"not JSON", [&] { return save(QStringLiteral("{")); }, "TEMPLATE-10002"},
        {"an unknown subject",
         [&] { return postBody("42", Corriden::MD5SignedParams(saveItems(specialTemplate()))); }, "TEMPLATE-10001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reply = c.send();
        EXPECT_TRUE(reply["status"].isBool());
        EXPECT_FALSE(reply["status"].toBool(true));
        EXPECT_EQ(reply["errcode"].toString(), c.errcode);
        EXPECT_FALSE(reply["errmsg"].toString().isEmpty());
        EXPECT_EQ(storedTemplate(), kept);
        EXPECT_EQ(schemaVersion(), version);
    }
}

TEST_F(TemplateRoutesTest, ScriptedAnswersOfTheTemplateEndpoints)
{
    struct Case
    {
        const char *endpoint;
        // The fields are the answer, the delay, the number of requests it holds for, and
        // optionally an error code and message. A refusal scripted without a code is answered with
        // SCAN-10009, as the delete row shows.
        ExamRoutes::Script script;
        const char *expect; // "errcode:<code>", "no-status", "text", "not-json"
    };
    const Case cases[] = {
        {"template-save", {ExamRoutes::Answer::Refused, 0, 1, "TEMPLATE-10004", "请重新导入"}, "errcode:TEMPLATE-10004"},
        {"template-save", {ExamRoutes::Answer::NoStatus, 0, 1}, "no-status"},
        {"template-save", {ExamRoutes::Answer::StatusText, 0, 1}, "text"},
        {"template-save", {ExamRoutes::Answer::NotJson, 0, 1}, "not-json"},
        {"template-delete", {ExamRoutes::Answer::Refused, 0, 1}, "errcode:SCAN-10009"},
        {"paper", {ExamRoutes::Answer::NoStatus, 0, 1}, "no-status"},
        {"template", {ExamRoutes::Answer::Refused, 0, 1, "TEMPLATE-10001"}, "errcode:TEMPLATE-10001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.expect);
        routes->script(c.endpoint, c.script);
        QJsonObject reply;
        const QString endpoint = c.endpoint;
        QString text;
        if (endpoint == "template-save") {
            // Sends the request directly instead of using save(), because the raw text is needed:
            // parsed to an object, a reply that is no JSON and an empty object would look the
            // same.
            MyNetWorkMgr::GetInstance()->PostData(server->baseUrl() + "/korvane-api/template/100101?",
                                                  Corriden::MD5SignedParams(saveItems(specialTemplate())), text, -1);
        } else if (endpoint == "template-delete") {
            MyNetWorkMgr::GetInstance()->DeleteData(
                server->baseUrl() + "/korvane-api/template/100101?" + Corriden::MD5SignedParams(common()), text, -1);
        } else {
            const QString path = endpoint == "paper" ? "/korvane-api/korvane/paper/100101" : "/korvane-api/template/100101";
            MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + path + "?" + Corriden::MD5SignedParams(common()),
                                                 text, -1);
        }
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        reply = doc.object();
        const QString expect = c.expect;
        if (expect.startsWith("errcode:")) {
            EXPECT_FALSE(reply["status"].toBool(true));
            // mid(8) skips the eight characters of "errcode:", leaving for example TEMPLATE-10004.
            EXPECT_EQ(reply["errcode"].toString(), expect.mid(8));
            // Compared for rows that script a message; the others leave its text to the server.
            if (!c.script.errmsg.isEmpty()) {
                EXPECT_EQ(reply["errmsg"].toString(), c.script.errmsg);
            }
        } else if (expect == "no-status") {
            // The reply has to be a proper object that merely lacks the status. Without this check
            // a broken reply would pass as well, since its empty object contains no status either.
            EXPECT_TRUE(doc.isObject());
            EXPECT_FALSE(reply.contains("status"));
        } else if (expect == "text") {
            EXPECT_EQ(reply["status"].toString(), "true");
        } else {
            EXPECT_TRUE(doc.isNull());
        }
        EXPECT_EQ(routes->asked(c.endpoint).size(), 1);
        // Several rows use the same endpoint, so the record is emptied for the next row to find
        // exactly one request again.
        server->clearRequests();
    }
    // Scripted from outside with an error code.
    QString ok;
    ASSERT_EQ(MyNetWorkMgr::GetInstance()->GetData(
                  server->baseUrl() + "/test/exam-answer?endpoint=template-save&answer=refused&times=1&errcode=TEMPLATE-10004",
                  ok, -1),
              404) << "control routes are installed on request only";
    // The same request that gave 404 is answered with 200 from here on. A server can therefore not
    // be scripted over HTTP unless its owner asked for it, as the student tests do in their
    // SetUp().
    routes->installControlRoutes(*server);
    ASSERT_EQ(MyNetWorkMgr::GetInstance()->GetData(
                  server->baseUrl() + "/test/exam-answer?endpoint=template-save&answer=refused&times=1&errcode=TEMPLATE-10004",
                  ok, -1),
              200);
    // Uses up the one scripted refusal, with the error code taken from the URL. The same save
    // right after it succeeds, which shows that the script has run out and that the refused save
    // left nothing behind that blocks the next.
    EXPECT_EQ(save(specialTemplate())["errcode"].toString(), "TEMPLATE-10004");
    EXPECT_TRUE(save(specialTemplate())["status"].toBool());
}
