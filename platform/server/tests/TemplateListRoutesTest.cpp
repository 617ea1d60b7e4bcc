// The template list of the stand-in server: the demo records, paging and the
// exam-name search over them, exact 64-bit ids in the reply text, values
// holding query syntax arriving as they were signed, the scripted failures,
// a saved template heading the list, and a subject whose results came in
// listed as scanned.

#include "DemoData.h"
#include "ExamRoutes.h"
#include "ResultEndpoint.h"
#include "StudentRoutes.h"

#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSet>
#include <QTemporaryDir>

namespace {

using standin::ExamRoutes;

// Each test gets its own server and routes on a temporary folder, filled with the same demo list.
// Requests go over HTTP, so signing, decoding and the reply text are tested along with the paging.
class TemplateListRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        routes = std::make_unique<ExamRoutes>(*server);
        // Built once, at the first SetUp() of the process, and shared by all tests of the fixture.
        // It is const, so a test that needs other data changes a set of its own and hands that to
        // the routes.
        static const standin::ExamDataSet demo = [] {
            standin::ExamDataSet set = standin::demo::makeDemoData(QString());
            // Extends the set that makeDemoData() has filled, so it has to run second.
            standin::demo::addTemplateListDemo(set);
            return set;
        }();
        routes->setData(demo);
        ASSERT_TRUE(server->start(0));
    }

    // The raw reply text of one page; extra items follow the fixed ones.
    QString list(int page, int pageSize, const Corriden::QueryItems& extra = {})
    {
        Corriden::QueryItems items{{"norvelID", "demo"},
                                   {"page", QString::number(page)},
                                   {"pageSize", QString::number(pageSize)},
                                   {"platform", "PC"},
                                   {"version", "1.0.0"}};
        // The extra items go behind the five fixed ones. The test of the query syntax counts on
        // this order when it expects examName in sixth place.
        items += extra;
        QString reply;
        MyNetWorkMgr::GetInstance()->GetData(
            server->baseUrl() + "/korvane-api/template?" + Corriden::MD5SignedParams(items), reply, -1);
        return reply;
    }

    QTemporaryDir data;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<ExamRoutes> routes;
};

qint64 exact(const QJsonValue& v) { return v.toVariant().toLongLong(); }

} // namespace

TEST(TemplateListDemo, FortyFiveRecordsOverTheStatesWithOneHugeIdAndATemplateEach)
{
    standin::ExamDataSet set = standin::demo::makeDemoData(QString());
    standin::demo::addTemplateListDemo(set);
    ASSERT_EQ(set.templateList.size(), 45);
    QSet<int> examStates, scanStates;
    QSet<qint64> ids;
    int huge = 0;
    // Starts at the largest value so that the first record passes the comparison. After that each
    // date must be strictly smaller, which rules out two records with the same time as well as a
    // wrong order.
    qint64 previous = std::numeric_limits<qint64>::max();
    for (const standin::TemplateRecord& r : set.templateList) {
        examStates << r.examStatus;
        scanStates << r.scanStatus;
        ids << r.examSubjectID;
        // 2^53 is the limit up to which a double holds every integer. Exactly one demo id lies
        // above it, for the test of exact ids further down.
        if (r.examSubjectID > (qint64(1) << 53))
            ++huge;
        EXPECT_LT(r.modifyDate, previous) << "newest first";
        previous = r.modifyDate;
        // The exam subject's template has the listed number of pages.
        const QJsonObject root = QJsonDocument::fromJson(set.templates.value(QString::number(r.examSubjectID)).toUtf8()).object();
        // The templates are keyed by the decimal text of the id. A record without a template gives
        // zero surfaces here and fails unless its page count is zero too.
        EXPECT_EQ(root["surfaces"].toArray().size(), r.pagecount) << r.examSubjectID;
    }
    EXPECT_EQ(examStates, (QSet<int>{1, 2, 7, 8}));
    EXPECT_EQ(scanStates, (QSet<int>{0, 1}));
    // A set drops duplicates, so 45 entries for 45 records means that no two records share an id.
    EXPECT_EQ(ids.size(), 45);
    EXPECT_EQ(huge, 1);
    // The list is newest first, so this also makes the third-card subject the most recently
    // changed one.
    EXPECT_EQ(set.templateList.first().examSubjectID, QByteArray(standin::demo::kThirdCardSubjectId).toLongLong());
}

TEST_F(TemplateListRoutesTest, PagesAndSearchesOverTheRecords)
{
    // The first index is (page - 1) * pageSize within the matching records. Page 3 of 20 starts at
    // 40 and has the last 5 of 45; page 2 of 5 among the 8 matches starts at 5 and has 3. Page 4
    // of 20 lies past the end and gives no rows but still the full total. An index of -1 marks
    // cases without rows, where it is not used.
    const struct
    {
        int page;
        int pageSize;
        const char* search; // nullptr: no examName item
        int rows;
        int total;
        int firstIndex; // index of the first row among the matching records
    } cases[] = {
        {1, 20, nullptr, 20, 45, 0},  {2, 20, nullptr, 20, 45, 20}, {3, 20, nullptr, 5, 45, 40},
        {4, 20, nullptr, 0, 45, -1},  {1, 50, nullptr, 45, 45, 0},  {1, 20, "高三", 8, 8, 0},
        {2, 5, "高三", 3, 8, 5},      {1, 20, "没有这场考试", 0, 0, -1}, {1, 20, "", 20, 45, 0},
    };
    const QList<standin::TemplateRecord> all = routes->data().templateList;
    for (const auto& c : cases) {
        // A null search and an empty one give the same filter text here but different requests:
        // the null one sends no examName item, the empty one sends it blank. Both must list all 45
        // records.
        const QString search = QString::fromUtf8(c.search ? c.search : "");
        Corriden::QueryItems extra;
        if (c.search)
            extra.append({"examName", search});
        const QJsonObject reply = QJsonDocument::fromJson(list(c.page, c.pageSize, extra).toUtf8()).object();
        const std::string what = std::to_string(c.page) + "/" + std::to_string(c.pageSize) + " " + search.toStdString();
        ASSERT_TRUE(reply["status"].toBool()) << what;
        EXPECT_EQ(reply["totalCounts"].toInt(), c.total) << what;
        const QJsonArray rows = reply["result"].toArray();
        // Has to stop the test on a mismatch, because the loop below uses the row count to index
        // the expected records.
        ASSERT_EQ(rows.size(), c.rows) << what;
        // The expected rows are worked out from the data the routes hold, in the same order. An
        // empty search is contained in every name, so it keeps them all.
        QList<standin::TemplateRecord> matching;
        for (const auto& r : all)
            if (r.examName.contains(search))
                matching.append(r);
        for (int i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows[i].toObject();
            const standin::TemplateRecord& want = matching.at(c.firstIndex + i);
            EXPECT_EQ(exact(row["examSubjectID"]), want.examSubjectID) << what;
            EXPECT_EQ(row["examName"].toString(), want.examName) << what;
            EXPECT_TRUE(row["examName"].toString().contains(search)) << what;
        }
    }
    // Paging without page numbers is refused.
    QString reply;
    // Signed like the others but without page and pageSize, so what is refused is the missing
    // paging and not the signature.
    MyNetWorkMgr::GetInstance()->GetData(server->baseUrl() + "/korvane-api/template?"
                                             + Corriden::MD5SignedParams({{"norvelID", "demo"}, {"platform", "PC"}}),
                                         reply, -1);
    EXPECT_FALSE(QJsonDocument::fromJson(reply.toUtf8()).object()["status"].toBool(true));
}

TEST_F(TemplateListRoutesTest, IdsAboveTwoToTheFiftyThirdAreWrittenExactly)
{
    const QString text = list(1, 20);
    // Looks at the reply text itself, since a parsed number could hide rounding done by the
    // writer. The id is 2^53 + 1, the first integer a double cannot hold.
    EXPECT_TRUE(text.contains(QStringLiteral("\"examSubjectID\":9007199254740993"))) << text.left(400).toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(text.toUtf8()).object()["result"].toArray();
    QList<qint64> exactIds, doubleIds;
    for (const QJsonValue& row : rows) {
        exactIds << exact(row.toObject()["examSubjectID"]);
        doubleIds << qint64(row.toObject()["examSubjectID"].toDouble());
    }
    EXPECT_TRUE(exactIds.contains(9007199254740993LL));
    EXPECT_FALSE(doubleIds.contains(9007199254740993LL)) << "a double cannot hold the id";
    // Update times keep their milliseconds.
    EXPECT_EQ(exact(rows[0].toObject()["modifyDate"]), 1733036645999LL);
}

TEST_F(TemplateListRoutesTest, SearchTextWithQuerySyntaxArrivesAsSignedAndIsLogged)
{
    // Each text goes wrong in its own way if encoding or decoding slips: "&" would start a new
    // item, "=" would split name from value, "+" could turn into a blank, and "%41" would become
    // "A" when decoded once too often.
    const QStringList texts = {"A&B", "a=b", "1+1", "%41", "高三 一模", "A&B班联考"};
    for (const QString& text : texts) {
        // Clears the server's record so that the single request expected below is the one of this
        // round.
        server->clearRequests();
        const QJsonObject reply = QJsonDocument::fromJson(list(1, 20, {{"examName", text}}).toUtf8()).object();
        ASSERT_TRUE(reply["status"].isBool()) << text.toStdString();
        // The signature covers the values, so a value that the server decodes differently from
        // what was signed is refused. A true status therefore already says that both sides saw the
        // same text.
        EXPECT_TRUE(reply["status"].toBool()) << text.toStdString() << " was refused: signature";
        const QList<standin::Request> asked = routes->asked("templateList");
        ASSERT_EQ(asked.size(), 1);
        // The decoded items, in the order sent.
        QStringList names;
        QString examName;
        for (const auto& item : asked[0].query) {
            names << item.first;
            if (item.first == "examName")
                examName = item.second;
        }
        // The first six names are compared; what the signing appends after them is left out.
        EXPECT_EQ(names.mid(0, 6), (QStringList{"norvelID", "page", "pageSize", "platform", "version", "examName"}));
        EXPECT_EQ(examName, text);
    }
    // "A&B" finds the four subjects of the exam that holds it.
    const QJsonObject reply = QJsonDocument::fromJson(list(1, 20, {{"examName", "A&B"}}).toUtf8()).object();
    // Four matches show that the whole text "A&B" was used as the filter. Cut at the "&", the
    // search would have been for "A".
    EXPECT_EQ(reply["totalCounts"].toInt(), 4);
}

TEST_F(TemplateListRoutesTest, ScriptedFailuresAndASlowReply)
{
    // Each of the three scripts holds for one request: a refusal, a reply that is no JSON, and a
    // normal answer held back for 600 milliseconds.
    routes->script("templateList", {ExamRoutes::Answer::Refused, 0, 1});
    QJsonObject reply = QJsonDocument::fromJson(list(1, 20).toUtf8()).object();
    EXPECT_FALSE(reply["status"].toBool(true));
    EXPECT_FALSE(reply["errmsg"].toString().isEmpty());

    routes->script("templateList", {ExamRoutes::Answer::NotJson, 0, 1});
    EXPECT_TRUE(QJsonDocument::fromJson(list(1, 20).toUtf8()).isNull());

    routes->script("templateList", {ExamRoutes::Answer::Normal, 600, 1});
    QElapsedTimer clock;
    clock.start();
    reply = QJsonDocument::fromJson(list(1, 20).toUtf8()).object();
    // Expects 50 milliseconds less than the scripted delay, to leave room for the accuracy of
    // timers.
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_TRUE(reply["status"].toBool());
    EXPECT_EQ(reply["result"].toArray().size(), 20);
    // Scripted answers count as requests as well, so all three are on the record.
    EXPECT_EQ(routes->asked("templateList").size(), 3);
}

// A save puts its template at the top of the list with the time of the save
// and its page count; the first save of a subject adds its record, named as
// the exam list names it.
TEST_F(TemplateListRoutesTest, ASavedTemplateHeadsTheListWithTheTimeOfItsSave)
{
    standin::ExamDataSet set = routes->data();
    const QString own = QString::fromLatin1(standin::demo::kOwnCardSubjectId);
    // The subject without a template gets the question structure of the third-card subject. The
    // save below sends that structure's MD5, and a save whose MD5 does not fit the subject's
    // structure is refused.
    set.paperStructs.insert(own, set.paperStructs.value(QString::fromLatin1(standin::demo::kThirdCardSubjectId)));
    routes->setData(set);
    const QJsonArray before = QJsonDocument::fromJson(list(1, 50).toUtf8()).object()["result"].toArray();
    ASSERT_GE(before.size(), 10);
    // The tenth row, so that finding it at the top afterwards can only come from the save. Reading
    // index 9 is why at least ten rows are required above.
    const QString listed = QString::number(before.at(9).toObject()["examSubjectID"].toVariant().toLongLong());

    // The listed subject comes first and must leave the total as it was; the new one then raises
    // it by one. In the other order the comparison with before would no longer hold for the listed
    // one.
    for (const QString &id : {listed, own}) {
        SCOPED_TRACE(id.toStdString());
        // Taken before the save is sent. Together with the clock read after the reply it encloses
        // the time the server may have stamped.
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        Corriden::QueryItems items{{"norvelID", "demo"}, {"platform", "PC"}, {"version", "1.0.0"}};
        // Both subjects are saved with the third-card template's text. The list takes the page
        // count from the pagecount item, which is 3 here.
        items << qMakePair(QString("clientJson"), set.templates.value(QString::fromLatin1(standin::demo::kThirdCardSubjectId)))
              << qMakePair(QString("examSubjectID"), id) << qMakePair(QString("pagecount"), QString("3"))
              << qMakePair(QString("struct_md5"), QString(standin::demo::kThirdCardStructMd5));
        QString reply;
        MyNetWorkMgr::GetInstance()->PostData(server->baseUrl() + "/korvane-api/template/" + id + "?",
                                              Corriden::MD5SignedParams(items), reply, -1);
        ASSERT_TRUE(QJsonDocument::fromJson(reply.toUtf8()).object()["status"].toBool()) << reply.toStdString();

        const QJsonObject page = QJsonDocument::fromJson(list(1, 50).toUtf8()).object();
        const QJsonObject first = page["result"].toArray().at(0).toObject();
        EXPECT_EQ(QString::number(first["examSubjectID"].toVariant().toLongLong()), id);
        EXPECT_EQ(first["pagecount"].toInt(), 3);
        const qint64 modified = first["modifyDate"].toVariant().toLongLong();
        EXPECT_GE(modified, from);
        EXPECT_LE(modified, QDateTime::currentMSecsSinceEpoch());
        if (id == own) {
            EXPECT_EQ(page["totalCounts"].toInt(), before.size() + 1);
            EXPECT_EQ(first["examName"].toString(), QString::fromUtf8(standin::demo::kExamName));
            EXPECT_EQ(first["subjectName"].toString(), QStringLiteral("语文"));
            EXPECT_EQ(QString::number(first["examID"].toVariant().toLongLong()), QString::fromLatin1(standin::demo::kExamId));
        } else {
            EXPECT_EQ(page["totalCounts"].toInt(), before.size());
        }
    }
}

// Once a result of a subject is accepted, the subject has scanned papers:
// its template is listed with a scan status, as the platform lists it, so
// that no page edits, deletes or replaces it; a refused result changes
// nothing, and a template first saved after the results came in is listed
// as scanned too.
TEST_F(TemplateListRoutesTest, ASubjectWhoseResultsWereAcceptedIsListedAsScanned)
{
    // Adds the result endpoint and the student endpoint to the fixture's running server, as the
    // list routes alone take in no results.
    standin::ResultEndpoint results(*server);
    standin::StudentRoutes students(*server);
    // The connection under test: recordAccepted() gets the exam routes along with the post and
    // marks the subject there as scanned. A refused result does not reach the listener.
    results.addAcceptedListener([&](const standin::PostedResult &post) { students.recordAccepted(post, *routes); });
    // Reads the status from the served list rather than from the data in memory. One page of 100
    // holds the whole list, and -1 means that the subject is not on it.
    const auto scanStatusOf = [&](const QString &id) {
        for (const QJsonValue &v : QJsonDocument::fromJson(list(1, 100).toUtf8()).object()["result"].toArray())
            if (QString::number(exact(v.toObject()["examSubjectID"])) == id)
                return v.toObject()["scanStatus"].toInt();
        return -1;
    };
    // Posts a result with just an examination number and returns whether it was accepted. A
    // missing status reads as false.
    const auto post = [&](const QString &id) {
        const QString json = QStringLiteral("{\"ParseResultList\":[{\"examinationNumInfo\":{\"examinationNum\":\"20240001\"}}]}");
        QString reply;
        MyNetWorkMgr().PostData(server->baseUrl() + QString::fromLatin1(standin::ResultEndpoint::kPath) + "?",
                                Corriden::MD5SignedParams({{"examSubjectID", id}, {"norvelID", "demo"},
                                                           {"platform", "PC"}, {"json", json}}),
                                reply, 5000);
        return QJsonDocument::fromJson(reply.toUtf8()).object()["status"].toBool();
    };
    // Two subjects of the list that no paper was scanned for yet.
    QStringList open;
    // Takes the first two records with scan status 0: one receives the accepted result, while the
    // other first shows that nothing spills over and then takes the refused one.
    for (const standin::TemplateRecord &r : routes->data().templateList)
        if (r.scanStatus == 0 && open.size() < 2)
            open << QString::number(r.examSubjectID);
    ASSERT_EQ(open.size(), 2);
    for (const QString &id : open)
        ASSERT_EQ(scanStatusOf(id), 0) << id.toStdString();

    EXPECT_TRUE(post(open.first()));
    EXPECT_EQ(scanStatusOf(open.first()), 1);
    EXPECT_EQ(scanStatusOf(open.last()), 0) << "another subject's results";
    results.setAnswer(standin::PostedResult::Refused);
    EXPECT_FALSE(post(open.last()));
    EXPECT_EQ(scanStatusOf(open.last()), 0) << "a refused result";

    // A subject without a template on the list, scanned, then saved.
    results.setAnswer(standin::PostedResult::Accepted);
    const QString own = QString::fromLatin1(standin::demo::kOwnCardSubjectId);
    // Makes sure the subject has no record yet, so there is no row the accepted result could mark.
    // The scan has to be remembered elsewhere until the template is saved.
    ASSERT_EQ(scanStatusOf(own), -1);
    EXPECT_TRUE(post(own));
    // Read after the post, so that the set handed back by setData() contains the accepted result.
    // A set taken earlier would put the routes back to the state before the scan.
    standin::ExamDataSet set = routes->data();
    // Records the save directly in the set instead of sending one, so no template text or
    // structure MD5 is needed. The new record must come out with scan status 1.
    ExamRoutes::recordTemplateSave(set, own, 2, QDateTime::currentMSecsSinceEpoch());
    routes->setData(set);
    EXPECT_EQ(scanStatusOf(own), 1);
}
