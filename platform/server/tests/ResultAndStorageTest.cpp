#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ServerProcess.h"
#include "StandInServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using standin::PostedResult;
using standin::ResultEndpoint;

class StoreAndResults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(data.isValid());
        // The key is the client's default one, so what Corriden::MD5SignedParams signs passes the
        // server's check.
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        standin::ObjectStorage::install(*server);
        results = std::make_unique<ResultEndpoint>(*server);
        // Port 0 lets the system pick a free port, so baseUrl() and port() are of use only after
        // this call.
        ASSERT_TRUE(server->start(0));
    }

    // A raw request (no signature), answered status and body.
    int send(const QByteArray &verb, const QString &path, const QByteArray &body, QByteArray *reply = nullptr)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(server->baseUrl() + path));
        QNetworkReply *r = nam.sendCustomRequest(req, verb, body);
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply)
            *reply = r->readAll();
        delete r;
        return status;
    }

    // The request line exactly as given: the client library would clean "." and ".." first.
    int sendRaw(const QByteArray &verb, const QByteArray &path, const QByteArray &body)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        if (!socket.waitForConnected(5000))
            return -1;
        // "Connection: close" asks the server to hang up after its reply, which ends the read loop
        // below without waiting out its 5 seconds.
        socket.write(verb + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        QByteArray reply;
        while (socket.waitForReadyRead(5000))
            reply += socket.readAll();
        reply += socket.readAll();
        // From "HTTP/1.1 400 Bad Request" the second word gives 400. An empty reply splits into
        // one empty item, so the result is -1, as for a failed connection.
        const QList<QByteArray> statusLine = reply.left(reply.indexOf('\r')).split(' ');
        return statusLine.size() > 1 ? statusLine.at(1).toInt() : -1;
    }

    // An empty return can mean a 200 without a body or a request that failed; postCount() shows
    // whether the endpoint recorded the post.
    QString postResult(const QString &json)
    {
        QString out;
        MyNetWorkMgr().PostData(server->baseUrl() + QString::fromLatin1(ResultEndpoint::kPath) + QLatin1Char('?'),
                                Corriden::MD5SignedParams({{QStringLiteral("examSubjectID"), QStringLiteral("S1")},
                                                           {QStringLiteral("json"), json}}),
                                out, 5000);
        return out;
    }

    // Members are destroyed from last to first: the endpoint before the server it was built on,
    // and the server before the folder it stores into.
    QTemporaryDir data;
    std::unique_ptr<standin::StandInServer> server;
    std::unique_ptr<ResultEndpoint> results;
};

TEST_F(StoreAndResults, StoresAndReturnsObjectsUnderTheDataFolder)
{
    EXPECT_EQ(send("PUT", QStringLiteral("/storage/exam/E1/S1/%E5%9B%BE%201.png"), "PNGDATA"), 200);
    QFile f(data.filePath(QStringLiteral("storage/exam/E1/S1/图 1.png")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("PNGDATA"));
    QByteArray body;
    EXPECT_EQ(send("GET", QStringLiteral("/storage/exam/E1/S1/%E5%9B%BE%201.png"), QByteArray(), &body), 200);
    EXPECT_EQ(body, QByteArray("PNGDATA"));
    EXPECT_EQ(send("GET", QStringLiteral("/storage/exam/none.png"), QByteArray()), 404);
}

TEST_F(StoreAndResults, RefusesNamesThatLeaveTheStore)
{
    // One form of bad name each: encoded dots that climb out, an encoded slash that would make the
    // rest absolute, an empty segment, a single dot, and encoded backslashes around two dots.
    for (const char *path : {"/storage/exam/%2E%2E/%2E%2E/escape.txt", "/storage/%2Fetc%2Fx", "/storage/a//b",
                             "/storage/a/./b", "/storage/a%5C..%5Cb"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(sendRaw("PUT", path, "x"), 400);
    }
    // From storage/exam two steps up lead to the data folder itself, so the file would appear
    // there; the folder above it is checked as well.
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("escape.txt"))));
    EXPECT_FALSE(QFile::exists(QDir(data.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));
}

TEST_F(StoreAndResults, ResultAnswersFollowTheScript)
{
    struct Case
    {
        PostedResult::Answer answer;
        const char *expected; // reply text the client receives (MyNetWorkMgr fills it on 200 only)
    };
    const Case cases[] = {
        {PostedResult::Accepted, "\"status\":true"},  {PostedResult::Refused, "\"errcode\":\"KS-10\""},
        {PostedResult::Stale, "\"errcode\":\"KS-15\""}, {PostedResult::StatusAsText, "\"status\":\"true\""},
        {PostedResult::NotJson, "<html>"},            {PostedResult::ServerError, ""},
        {PostedResult::Empty, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ResultEndpoint::answerName(c.answer).toStdString());
        results->setAnswer(c.answer);
        const QString reply = postResult(QStringLiteral("{}"));
        // contains() is true for an empty search text whatever the reply, so an empty expectation
        // needs its own test.
        if (*c.expected)
            EXPECT_TRUE(reply.contains(QLatin1String(c.expected))) << reply.toStdString();
        else
            EXPECT_TRUE(reply.isEmpty()) << reply.toStdString();
    }
    // Refused and failed answers count too: seven cases, seven posts. They carry no resultKey, so
    // equal json does not make them repeats.
    EXPECT_EQ(results->postCount(), int(std::size(cases)));
}

TEST_F(StoreAndResults, RecordsEveryBodyIntactAndRefusesBadSignatures)
{
    // The characters &, = and % have a meaning in a form body and + may be read as a space, so the
    // number comes back unchanged only if it is escaped once and decoded once; a second decoding
    // would turn %41 into A.
    const QString json = QStringLiteral(
        R"({"ParseResultList":[{"examinationNumInfo":{"examinationNum":"A&B=1%41+c"},"x":"100%"}]})");
    EXPECT_TRUE(postResult(json).contains(QLatin1String("\"status\":true")));
    ASSERT_EQ(results->postCount(), 1);
    EXPECT_EQ(results->posted().at(0).value(QStringLiteral("json")), json);
    EXPECT_EQ(results->posted().at(0).examinationNum(), QStringLiteral("A&B=1%41+c"));
    EXPECT_EQ(results->acceptedCount(QStringLiteral("A&B=1%41+c")), 1);

    QString out;
    MyNetWorkMgr().PostData(server->baseUrl() + QString::fromLatin1(ResultEndpoint::kPath) + QLatin1Char('?'),
                            QStringLiteral("json={}&_t=1&sign=00"), out, 5000);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(results->postCount(), 1);
}

TEST_F(StoreAndResults, ANulInANameIsRefusedAndNothingIsStoredUnderAShorterName)
{
    // %00 decodes to a NUL byte, where C-style file functions end a name: a%00b would otherwise be
    // stored as a.
    for (const char *path : {"/storage/a%00b", "/storage/exam/x%00.png", "/storage/%00"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(sendRaw("PUT", path, "x"), 400);
    }
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("storage/a"))));
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("storage/exam/x"))));
    // A percent sign that is part of the name is decoded once, not twice.
    EXPECT_EQ(sendRaw("PUT", "/storage/p%2541.png", "y"), 200);
    EXPECT_TRUE(QFile::exists(data.filePath(QStringLiteral("storage/p%41.png"))));
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("storage/pA.png"))));
}

TEST_F(StoreAndResults, RequestRecordsKeepNoLargeBodyAndOnlyTheNewestRequests)
{
    const QByteArray large(3 << 20, 'z');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendRaw("PUT", "/storage/..", large), 400);
    EXPECT_EQ(sendRaw("PUT", "/storage/small.txt", "small"), 200);
    const QList<standin::Request> seen = server->requests();
    ASSERT_EQ(seen.size(), 4);
    for (int i = 0; i < 3; ++i) {
        // bodyBytes still tells the full size, 3 << 20 = 3145728, though the body itself was
        // dropped.
        EXPECT_EQ(seen.at(i).bodyBytes, large.size());
        EXPECT_TRUE(seen.at(i).body.isEmpty()) << "a refused 3 MB body is not kept";
    }
    EXPECT_EQ(seen.at(3).body, QByteArray("small"));

    server->setKeptRequests(5);
    for (int i = 0; i < 12; ++i)
        sendRaw("GET", "/storage/none" + QByteArray::number(i), QByteArray());
    const QList<standin::Request> newest = server->requests();
    // Four earlier requests and twelve new ones make sixteen; with a limit of 5 the records left
    // are none7 to none11.
    ASSERT_EQ(newest.size(), 5);
    EXPECT_EQ(newest.last().path, QStringLiteral("/storage/none11"));
    // Counts per path are kept beyond the records.
    EXPECT_EQ(server->countRequests(QStringLiteral("/storage/..")), 3);
    EXPECT_EQ(server->countRequests(QStringLiteral("/storage/none0")), 1);
}

TEST_F(StoreAndResults, APostRepeatedUnderItsResultKeyIsAnsweredAndRecordedOnce)
{
    // Gives false for a refusal and also for a reply that is missing or not JSON, since a missing
    // value converts to false.
    const auto post = [&](const QString &key) {
        QString out;
        MyNetWorkMgr().PostData(server->baseUrl() + QString::fromLatin1(ResultEndpoint::kPath) + QLatin1Char('?'),
                                Corriden::MD5SignedParams({{QStringLiteral("json"), QStringLiteral("{}")},
                                                           {QStringLiteral("resultKey"), key}}),
                                out, 5000);
        return QJsonDocument::fromJson(out.toUtf8()).object().value(QStringLiteral("status")).toBool();
    };
    EXPECT_TRUE(post(QStringLiteral("k1")));
    EXPECT_TRUE(post(QStringLiteral("k1"))) << "the repeat is answered as accepted";
    EXPECT_TRUE(post(QStringLiteral("k2")));
    // A refused post is no result: its next post counts.
    results->setAnswer(PostedResult::Refused);
    EXPECT_FALSE(post(QStringLiteral("k3")));
    results->setAnswer(PostedResult::Accepted);
    EXPECT_TRUE(post(QStringLiteral("k3")));
    // Posted were k1, k1, k2, k3 refused and k3 accepted: five posts, one of them a repeat. The
    // record leaves the repeat out, so it has four entries and k2 stands second, at index 1.
    EXPECT_EQ(results->postCount(), 5);
    EXPECT_EQ(results->repeatCount(), 1);
    const QList<PostedResult> record = results->record();
    ASSERT_EQ(record.size(), 4);
    EXPECT_EQ(record.at(1).value(QStringLiteral("resultKey")), QStringLiteral("k2"));
}

TEST_F(StoreAndResults, SlowAnswerArrivesLate)
{
    results->setAnswer(PostedResult::Accepted, 300);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(postResult(QStringLiteral("{}")).contains(QLatin1String("true")));
    EXPECT_GE(t.elapsed(), 290);
}

TEST(ServerProgramStore, ServesObjectsAndScriptedResultAnswers)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    tallmark::test::ServerProcess program;
    ASSERT_TRUE(program.start());
    QNetworkAccessManager nam;
    // Same wait as StoreAndResults::send, for a reply already under way; run deletes the reply at
    // its end, so the caller must not use it afterwards.
    auto run = [&nam](QNetworkReply *r, QByteArray *body = nullptr) {
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (body)
            *body = r->readAll();
        delete r;
        return status;
    };
    EXPECT_EQ(run(nam.put(QNetworkRequest(QUrl(program.baseUrl() + QStringLiteral("/storage/exam/a/1.png"))), QByteArray("img"))), 200);
    QByteArray body;
    EXPECT_EQ(run(nam.get(QNetworkRequest(QUrl(program.baseUrl() + QStringLiteral("/storage/exam/a/1.png")))), &body), 200);
    EXPECT_EQ(body, QByteArray("img"));

    EXPECT_EQ(run(nam.get(QNetworkRequest(QUrl(program.baseUrl() + QStringLiteral("/test/result-answer?answer=KS-15"))))), 200);
    QString reply;
    MyNetWorkMgr().PostData(program.baseUrl() + QString::fromLatin1(ResultEndpoint::kPath) + QLatin1Char('?'),
                            Corriden::MD5SignedParams({{QStringLiteral("json"), QStringLiteral("{}")}}), reply, 5000);
    EXPECT_TRUE(reply.contains(QLatin1String("KS-15"))) << reply.toStdString();
    EXPECT_EQ(run(nam.get(QNetworkRequest(QUrl(program.baseUrl() + QStringLiteral("/test/results")))), &body), 200);
    EXPECT_TRUE(body.contains("\"answer\":\"KS-15\"")) << body.toStdString();
}

} // namespace
