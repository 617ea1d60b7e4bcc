/*
 * Runs MyNetWorkMgr's GET, POST and DELETE calls against an in-process HTTP server and pins what a
 * caller gets back: the return code, the text and the reason when no answer came. A positive code
 * is the HTTP status, 0 means there was no status to give (a refused connection, a redirect
 * without a usable Location), -1 a time-out and -2 a call given up through its abort flag. Tables
 * of cases drive the parameterised tests; the path of a request tells the server how to answer.
 * Results are then checked against the server's request counts, the captured log and the number of
 * live request objects.
 */
#include "Corriden.h"
#include "LogCapture.h"
#include "MyNetWorkMgr.h"
#include "WaitUntil.h"
#include "ServerFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <future>

namespace {

using tallmark::test::LogCapture;

enum class Verb { Get, Post, Delete };

// Sends the request through the shared manager with the chosen verb, so one table can mix verbs.
// The body matters to Post alone; Get and Delete drop it.
int call(Verb verb, const QString &url, QString &result, int timeout, const QString &body = QString(),
         QString *noAnswer = nullptr)
{
    MyNetWorkMgr *mgr = MyNetWorkMgr::GetInstance();
    switch (verb) {
    case Verb::Get: return mgr->GetData(url, result, timeout, QEventLoop::AllEvents, noAnswer);
    case Verb::Post: return mgr->PostData(url, body, result, timeout, QEventLoop::AllEvents, noAnswer);
    case Verb::Delete: return mgr->DeleteData(url, result, timeout, QEventLoop::AllEvents, noAnswer);
    }
    // The switch returns for each Verb, so this line is reached just by a value outside the enum.
    // No case expects -100, so such a slip would show up as a failed comparison.
    return -100;
}

// One row of the transport table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores, as GoogleTest demands.
struct TransportCase
{
    const char *name;
    Verb verb;
    const char *path;
    // Milliseconds; a value below 1 selects the manager's default of ten seconds.
    int timeout;
    int expectedCode;
    const char *expectedResult; // nullptr: the caller's text is left as it was
    int requestsToPath;         // requests the server saw on the counted path (-1: not checked)
    const char *countedPath;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TransportCase &c, std::ostream *os) { *os << c.name; }

class Transport : public ServerFixture, public ::testing::WithParamInterface<TransportCase>
{
};

TEST_P(Transport, ReturnsStatusAndFillsTextOnlyOn200)
{
    const TransportCase &c = GetParam();
    // Starts out non-empty so that a 200 with an empty body (which must set "") can be told from a
    // reply that leaves the text alone.
    QString result = QStringLiteral("untouched");
    // Holds old text on purpose: a call that gets a status must clear it, not merely refrain from
    // writing to it.
    QString noAnswer = QStringLiteral("left from before");
    const int code = call(c.verb, url(QString::fromUtf8(c.path)), result, c.timeout, QString(), &noAnswer);
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(result, c.expectedResult ? QString::fromUtf8(c.expectedResult) : QStringLiteral("untouched"));
    if (c.requestsToPath >= 0) {
        EXPECT_EQ(server->countRequests(QString::fromUtf8(c.countedPath)), c.requestsToPath);
    }
    // Why no answer came is told exactly when none came (no status, or
    // none in time); any status is an answer.
    EXPECT_EQ(noAnswer.isEmpty(), c.expectedCode != 0 && c.expectedCode != -1) << noAnswer.toStdString();
    // The reason quotes the caller's own limit, so timeoutOneMs expects "timed out after 1 ms" and
    // stallMidBody "timed out after 500 ms". A new row that expects -1 therefore needs an explicit
    // positive timeout.
    if (c.expectedCode == -1) {
        EXPECT_EQ(noAnswer, QStringLiteral("timed out after %1 ms").arg(c.timeout));
    }
}

// The rows fix the redirect rules: 302 is followed, 301 and 307 are handed back and their target
// sees 0 requests. A redirect target travels as a query value, hence its percent-encoding; in
// redirectChain n=3 gives three requests to /test/redirect before /test/status?body=end answers
// "end". An error status leaves the text untouched, but stallMidBody shows that a time-out after
// part of the body has arrived does store that part, "partial-", along with -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transport,
    ::testing::Values(
        TransportCase{"ok", Verb::Get, "/test/status?code=200&body=hello", -1, 200, "hello", 1, "/test/status"},
        TransportCase{"empty200", Verb::Get, "/test/empty", -1, 200, "", -1, ""},
        TransportCase{"notFound", Verb::Get, "/nowhere", -1, 404, nullptr, -1, ""},
        TransportCase{"serverError", Verb::Get, "/test/status?code=500&body=boom", -1, 500, nullptr, -1, ""},
        TransportCase{"badJsonIsStillText", Verb::Get, "/test/badjson", -1, 200, "{\"status\": tru", -1, ""},
        TransportCase{"redirectChain", Verb::Get, "/test/redirect?n=3&to=%2Ftest%2Fstatus%3Fbody%3Dend", -1, 200,
                      "end", 3, "/test/redirect"},
        // The first request and five follow-ups; the sixth 302 is returned.
        TransportCase{"redirectLoop", Verb::Get, "/test/loop", -1, 302, nullptr, 6, "/test/loop"},
        // The same redirects with Locations relative to the server.
        TransportCase{"redirectChainRelative", Verb::Get,
                      "/test/redirect?n=3&to=%2Ftest%2Fstatus%3Fbody%3Dend&rel=1", -1, 200, "end", 3,
                      "/test/redirect"},
        TransportCase{"redirectLoopRelative", Verb::Get, "/test/loop?rel=1", -1, 302, nullptr, 6, "/test/loop"},
        TransportCase{"relativeToSubfolder", Verb::Get, "/test/status?code=302&location=/test/empty&rel=1", -1, 200,
                      "", 1, "/test/empty"},
        TransportCase{"noLocation", Verb::Get, "/test/nolocation", -1, 0, nullptr, 1, "/test/nolocation"},
        TransportCase{"unparsableLocation", Verb::Get, "/test/badlocation", -1, 0, nullptr, 1, "/test/badlocation"},
        TransportCase{"301NotFollowed", Verb::Get, "/test/status?code=301&location=/test/empty", -1, 301, nullptr, 0,
                      "/test/empty"},
        TransportCase{"307NotFollowed", Verb::Get, "/test/status?code=307&location=/test/empty", -1, 307, nullptr, 0,
                      "/test/empty"},
        TransportCase{"deleteOk", Verb::Delete, "/test/status?code=200&body=gone", -1, 200, "gone", -1, ""},
        TransportCase{"timeoutOneMs", Verb::Get, "/test/stall?ms=3000", 1, -1, nullptr, -1, ""},
        TransportCase{"stallMidBody", Verb::Get, "/test/stallbody?ms=3000", 500, -1, "partial-", -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

class PostRedirect : public ServerFixture, public ::testing::WithParamInterface<const char *>
{
};

// Follows a POST through two 302 replies to an echo route, which reports the request it finally
// got. The method must still be POST and the body must be sent again, where many HTTP clients
// would switch to a GET without a body.
TEST_P(PostRedirect, SendsUtf8BodyWithByteLengthAndRepeatsItAfterRedirect)
{
    // The two Chinese characters take three bytes each in UTF-8, so this text is 18 characters but
    // 22 bytes. A Content-Length counted in characters would cut off the end of the body.
    const QString body = QStringLiteral("json={\"name\":\"张三\"}");
    QString result;
    const int code = MyNetWorkMgr::GetInstance()->PostData(
        url(QStringLiteral("/test/redirect?n=2&to=%2Ftest%2Fecho") + QString::fromLatin1(GetParam())), body,
        result, -1);
    ASSERT_EQ(code, 200);
    const QJsonObject echo = QJsonDocument::fromJson(result.toUtf8()).object();
    EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(echo.value(QStringLiteral("body")).toString(), body);
    EXPECT_EQ(echo.value(QStringLiteral("contentLength")).toString().toInt(), body.toUtf8().size());
    EXPECT_EQ(echo.value(QStringLiteral("contentType")).toString(),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(server->countRequests(QStringLiteral("/test/redirect")), 2);
}

// The parameters themselves, an empty string and "&rel=1", are not valid test names, so the name
// is chosen by index. Keep both in step when adding a value.
INSTANTIATE_TEST_SUITE_P(Locations, PostRedirect, ::testing::Values("", "&rel=1"),
                         [](const auto &info) { return info.index == 0 ? "absolute" : "relative"; });

TEST_F(ServerFixture, RefusedConnectionGivesZero)
{
    // Port 0 lets the system pick a free port. Closing the probe leaves a number on which a
    // connection is refused at once, so the call ends by refusal and not by its time-out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens there now
    QString result = QStringLiteral("keep");
    QString noAnswer;
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(QStringLiteral("http://127.0.0.1:%1/x").arg(port), result, -1,
                                                   QEventLoop::AllEvents, &noAnswer),
              0);
    EXPECT_EQ(result, QStringLiteral("keep"));
    EXPECT_EQ(noAnswer, QStringLiteral("Connection refused"));
}

// Parameterised by the timeout handed to GetData; 0 and -1 must behave alike.
class DefaultTimeout : public ServerFixture, public ::testing::WithParamInterface<int>
{
};

// A time-out below 1 means 10000 ms.
TEST_P(DefaultTimeout, BelowOneMeansTenSeconds)
{
    QString result;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(url(QStringLiteral("/test/stall?ms=60000")), result, GetParam()), -1);
    // The lower bound sits a little under ten seconds to leave room for timer slack. The upper
    // bound stays far below the 60 seconds the server stalls, so the two ways of ending cannot be
    // confused.
    EXPECT_GE(t.elapsed(), 9900);
    EXPECT_LT(t.elapsed(), 30000) << "ended by the time-out, not by the server's answer";
}

INSTANTIATE_TEST_SUITE_P(Values, DefaultTimeout, ::testing::Values(0, -1));

// The caller allows 60 seconds and the redirect's target stalls for 90, so an end between 9.9 and
// 40 seconds can come just from the follow-up's own ten-second limit.
TEST_F(ServerFixture, FollowUpAfterRedirectUsesTenSecondsWhateverTheCallerAsked)
{
    QString result = QStringLiteral("keep");
    QElapsedTimer t;
    t.start();
    const int code = MyNetWorkMgr::GetInstance()->GetData(
        url(QStringLiteral("/test/redirect?n=1&to=%2Ftest%2Fstall%3Fms%3D90000")), result, 60000);
    EXPECT_EQ(code, -1);
    EXPECT_GE(t.elapsed(), 9900);
    EXPECT_LT(t.elapsed(), 40000) << "ten seconds, not the minute the caller asked";
    EXPECT_EQ(result, QStringLiteral("keep"));
}

TEST_F(ServerFixture, LogLinesFollowTheRequestAndMaskSecrets)
{
    LogCapture log;
    QString result;
    MyNetWorkMgr::GetInstance()->GetData(url(QStringLiteral("/test/loop?password=hunter2&sign=ABC")), result, -1);
    const QStringList lines = log.texts();
    EXPECT_TRUE(log.contains(QStringLiteral("[networkAccessible1]:")));
    EXPECT_TRUE(log.contains(QStringLiteral("[httpCode]: 302")));
    // The redirect line is written once for the whole call, the result line once for each reply:
    // the first request and five follow-ups make six, as in the redirectLoop case.
    EXPECT_EQ(log.count(QStringLiteral("[redirect_time]:")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[result]:")), 6);
    // The secrets sit in the query of the first URL; no captured line may show them, whichever
    // step of the call wrote it.
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("sign=ABC"))) << qPrintable(line);
    }
    for (const auto &l : log.lines()) {
        EXPECT_TRUE(l.file.isEmpty());
    }
}

// A call whose abort flag is set sends nothing; one whose flag is set while
// it waits (here once the server holds the request, by a timer of the
// waiting thread, whose events the call's loop delivers) gives its request
// up long before its time-out, its text untouched, and so does the request
// a redirect led to.
struct AbortCase
{
    const char *name;
    Verb verb;
    const char *path;
    bool setBefore;
    const char *heldPath; // the request the server holds when the flag is set
};

void PrintTo(const AbortCase &c, std::ostream *os) { *os << c.name; }

class AbortFlag : public ServerFixture, public ::testing::WithParamInterface<AbortCase>
{
};

// Sets the abort flag either before the call or once the server has seen the held request, then
// checks that the call returns -2 early, leaves the text alone and frees its request objects.
TEST_P(AbortFlag, GivesTheCallUpWithMinusTwo)
{
    const AbortCase &c = GetParam();
    const QString held = QString::fromUtf8(c.heldPath);
    LogCapture log;
    // Shared ownership lets the manager and the timer below look at the same flag. It starts out
    // true in the setBefore case.
    auto abort = std::make_shared<std::atomic<bool>>(c.setBefore);
    QTimer watch;
    watch.setInterval(10);
    // PostData or GetData occupies this thread, so the timer can fire just because the call's own
    // loop delivers events. Waiting for the held path to be counted makes sure the flag is set
    // during the wait and not before sending; in afterARedirect that path is the redirect's
    // target.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (server->countRequests(held) > 0)
            abort->store(true);
    });
    watch.start();
    // A manager of its own, so that the abort flag does not stay behind on the shared instance the
    // other tests use.
    MyNetWorkMgr net;
    net.setAbortFlag(abort);
    QString result = QStringLiteral("untouched");
    QElapsedTimer t;
    t.start();
    const QString target = url(QString::fromUtf8(c.path));
    const int code = c.verb == Verb::Post ? net.PostData(target, QStringLiteral("a=1"), result, 60000)
                                          : net.GetData(target, result, 60000);
    EXPECT_EQ(code, -2);
    EXPECT_LT(t.elapsed(), 30000) << "given up, not waited out";
    EXPECT_EQ(result, QStringLiteral("untouched"));
    // Nothing may reach the server when the flag was set beforehand; otherwise the held request
    // was sent once and not tried again.
    EXPECT_EQ(server->countRequests(held), c.setBefore ? 0 : 1);
    EXPECT_TRUE(log.contains(QStringLiteral("请求已放弃")));
    // The reply was abandoned half-way, yet its objects must be gone when the call returns, not at
    // some later turn of an event loop.
    EXPECT_EQ(MyNetWorkMgr::liveRequestObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbortFlag,
    ::testing::Values(AbortCase{"setBefore", Verb::Post, "/test/stall?ms=60000", true, "/test/stall"},
                      AbortCase{"postWaiting", Verb::Post, "/test/stall?ms=60000", false, "/test/stall"},
                      AbortCase{"getWaiting", Verb::Get, "/test/stall?ms=60000", false, "/test/stall"},
                      AbortCase{"afterARedirect", Verb::Get, "/test/redirect?n=1&to=%2Ftest%2Fstall%3Fms%3D60000",
                                false, "/test/stall"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServerFixture, TimeoutIsLogged)
{
    LogCapture log;
    QString result;
    // The 50 ms limit runs out long before the server's two-second stall ends. The text checked
    // next is the literal log message, so rewording it in the manager breaks this test.
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(url(QStringLiteral("/test/stall?ms=2000")), result, 50), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("请求超时!")));
}

// A signed query built from outside values reaches the server intact.
TEST_F(ServerFixture, SignedValuesArriveAsSigned)
{
    // Values chosen to break careless escaping: a bare & or = would split the first one into more
    // fields, a bare + could turn into a space, and the literal %2B would become + if it were
    // decoded twice.
    const Corriden::QueryItems items = {{QStringLiteral("norvelID"), QStringLiteral("t&1=2")},
                                        {QStringLiteral("json"), QStringLiteral("{\"v\":\"a+b %2B 100%\"}")}};
    QString result;
    ASSERT_EQ(MyNetWorkMgr::GetInstance()->PostData(url(QStringLiteral("/korvane-api/test/echo?")),
                                                    Corriden::MD5SignedParams(items), result, -1),
              200);
    const QJsonObject reply = QJsonDocument::fromJson(result.toUtf8()).object();
    ASSERT_TRUE(reply.value(QStringLiteral("status")).toBool()) << qPrintable(result);
    // The echo route returns the fields as name and value pairs in the order sent, so got[0][1] is
    // the first item's value. The size is checked as a minimum because the signed query may hold
    // more than the two items.
    const QJsonArray got = reply.value(QStringLiteral("result")).toArray();
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got[0].toArray()[1].toString(), items[0].second);
    EXPECT_EQ(got[1].toArray()[1].toString(), items[1].second);

    // GET with the signed query in the URL, and a tampered one is refused.
    const QString query = Corriden::MD5SignedParams(items);
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(url("/korvane-api/test/echo?" + query), result, -1), 200);
    QString tampered = query;
    // Changes one letter of a value after signing, so the signature no longer fits the query and
    // the server must answer 403. The search text has to occur in the query as written, or nothing
    // would be altered and the reply would be 200.
    tampered.replace(QStringLiteral("norvelID=t"), QStringLiteral("norvelID=u"));
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(url("/korvane-api/test/echo?" + tampered), result, -1), 403);
}

// Pool threads have no running event loop: every request object must still
// be freed when the call returns, and memory must not grow.
TEST_F(ServerFixture, ThousandRequestsFromAPoolThreadLeaveNothingBehind)
{
    const QString target = url(QStringLiteral("/test/status?code=200&body=x"));
    std::promise<std::pair<size_t, size_t>> done;
    // Both counters are written on the pool thread and read on the test's thread.
    std::atomic<int> failures{0};
    std::atomic<int> maxLiveBetweenCalls{0};
    // The test log keeps every line; measure the requests, not the log.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.start([&] {
        auto runMany = [&](int n) {
            for (int i = 0; i < n; ++i) {
                QString result;
                if (MyNetWorkMgr::GetInstance()->GetData(target, result, -1) != 200 || result != QLatin1String("x"))
                    ++failures;
                // Sampled right after each call returns. The highest count is kept, so a single
                // request object that outlives its call makes the final check for 0 fail, even if
                // it is freed later.
                maxLiveBetweenCalls = std::max(maxLiveBetweenCalls.load(), MyNetWorkMgr::liveRequestObjects());
            }
        };
        runMany(100); // warm up caches and lazily made singletons
        server->clearRequests(); // the in-process server's request log is not ours
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        // The same clearing and trimming follows this run as came before it, so the two heap
        // figures compare like with like. The limit of 512 KB at the end allows about 524 bytes
        // for each of the 1000 requests.
        runMany(1000);
        server->clearRequests();
        malloc_trim(0);
        done.set_value({before, mallinfo2().uordblks});
    });
    auto future = done.get_future();
    ASSERT_TRUE(tallmark::test::waitUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000));
    const auto [before, after] = future.get();
    // Lets the worker finish before the earlier message handler comes back and before the locals
    // it captured by reference go out of scope.
    pool.waitForDone();
    qInstallMessageHandler(previous);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(maxLiveBetweenCalls.load(), 0);
    // Allow allocator noise, not growth per request (a leaked reply alone is
    // several KB, so 1000 of them would be megabytes).
    EXPECT_LT(static_cast<long>(after) - static_cast<long>(before), 512 * 1024)
        << "before " << before << " after " << after;
}

} // namespace
