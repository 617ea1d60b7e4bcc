/*
 * Drives a PipeClientMethodInvoker against a FakeDaemon in the same process and checks both the
 * results of calls and the raw bytes on the pipe. Most tests take one path: connect, make a call,
 * read its record on the daemon's side, answer with the same request id, then look at the call's
 * response object. Kind 11 marks a request and 12 a response, whichever side sends it. Where one
 * side blocks, it runs through std::async while the test plays the other.
 */
#include "FakeDaemon.h"

#include "LogCapture.h"
#include "WaitUntil.h"
#include "scanner/PipeClientMethodInvoker.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <future>

namespace {

using namespace pm;
using pm::test::FakeDaemon;
namespace wire = platform::pipewire;

// The order of the members matters: name is built first because the other two take it, and daemon
// listens before client exists. Destruction runs backwards, so the client goes while the daemon's
// sockets are still open.
struct Connected
{
    Connected()
        : name(QStringLiteral("//./pipe/") + pm::test::newConnectionName())
        , daemon(name)
        , client(name)
    {
    }
    bool connect()
    {
        // Accepting on another thread lets both ends go on at once. get() stands first in the
        // return, so the accept has finished and the daemon's descriptors are set even when the
        // client's side failed.
        auto accepted = std::async(std::launch::async, [this] { return daemon.accept(); });
        const bool ok = client.ConnectToServer();
        return accepted.get() && ok;
    }
    QString name;
    FakeDaemon daemon;
    PipeClientMethodInvoker client;
};

std::vector<unsigned char> payloadHead(const wire::Record &r, size_t n)
{
    return std::vector<unsigned char>(r.payload(), r.payload() + n);
}

TEST(PipeInvoker, CallsAreNumberedFromOneAndThoseMadeBeforeStartGoOutInOrder)
{
    Connected c;
    // Nothing is connected yet: these two calls are kept and take the numbers 1 and 2, which the
    // daemon must later read in that order.
    auto scan = c.client.call(METHOD_SCAN);
    auto handle = c.client.call(METHOD_SETWINDOWHANDLE, {RemoteArg(4660u)});
    EXPECT_FALSE(c.client.start()); // not ready yet
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.client.state(), INVOKER_STATE_WORKING);
    EXPECT_FALSE(c.client.setIOProvider(&c.client));

    int32_t kind = 0;
    wire::Record r;
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    EXPECT_EQ(kind, 11);
    EXPECT_EQ(r.requestId(), 1);
    EXPECT_EQ(r.methodId(), METHOD_SCAN);
    EXPECT_EQ(payloadHead(r, 4), (std::vector<unsigned char>{0, 0, 0, 0}));
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    EXPECT_EQ(r.requestId(), 2);
    EXPECT_EQ(r.methodId(), METHOD_SETWINDOWHANDLE);
    // 4660 is 0x1234, so its low byte comes first: 34 12 00 00, after the length 4. The leading
    // word is 1 with one argument, and 0 for the scan above, which has none.
    EXPECT_EQ(payloadHead(r, 12), (std::vector<unsigned char>{1, 0, 0, 0, 4, 0, 0, 0, 0x34, 0x12, 0, 0}));

    auto list = c.client.call(METHOD_SCANNER_LIST);
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    EXPECT_EQ(r.requestId(), 3);
    wire::Record answer = FakeDaemon::record(3, METHOD_SCANNER_LIST);
    wire::PayloadWriter(answer.payload()).addTextList({"扫描仪 A", "B"});
    ASSERT_TRUE(c.daemon.write(12, answer));
    ASSERT_TRUE(list->wait(5000));
    EXPECT_FALSE(list->failed());
    EXPECT_EQ(list->resultStringList(), (QStringList{QStringLiteral("扫描仪 A"), QStringLiteral("B")}));
    EXPECT_FALSE(scan->completed()); // its answer has not come
}

TEST(PipeInvoker, DaemonRequestsGetOneAnswerEach)
{
    Connected c;
    std::atomic<int> pages{0};
    c.client.registerMethod<void>(METHOD_IMG_READY, [&](ArgReader &) { ++pages; });
    ASSERT_TRUE(c.connect());

    struct Case
    {
        int32_t id;
        int32_t method;
        std::vector<unsigned char> expectedHead;
    };
    // 24 bytes are two words and a 16-byte value. Only the acknowledgement fills them: 1, the
    // length 16, then four ints starting with 3. METHOD_IMG_READY is the one method given a
    // handler here, yet its void answer has the same zeros as the methods without one, so only the
    // pages count shows that the handler ran.
    const std::vector<Case> cases = {
        {500, METHOD_CLIENT_ACK, {1, 0, 0, 0, 16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {501, METHOD_SETDEFAULTSCANNER, std::vector<unsigned char>(24, 0)},
        {502, METHOD_SCAN, std::vector<unsigned char>(24, 0)},
        {503, METHOD_IMG_READY, std::vector<unsigned char>(24, 0)},
        {504, 99, std::vector<unsigned char>(24, 0)},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(c.daemon.write(11, FakeDaemon::record(k.id, k.method)));
        int32_t kind = 0;
        wire::Record r;
        ASSERT_TRUE(c.daemon.read(&kind, &r)) << k.method;
        EXPECT_EQ(kind, 12);
        EXPECT_EQ(r.requestId(), k.id);
        EXPECT_EQ(r.methodId(), k.method);
        EXPECT_EQ(payloadHead(r, 24), k.expectedHead) << k.method;
    }
    EXPECT_EQ(pages.load(), 1);
}

TEST(PipeInvoker, AResponseNobodyWaitsForIsDropped)
{
    Connected c;
    ASSERT_TRUE(c.connect());
    auto call = c.client.call(METHOD_GETCURRENTSTATE);
    int32_t kind = 0;
    wire::Record r;
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    // The stray goes out first and carries 9, the real answer 4. Were responses matched by method
    // or by arrival instead of by request id, the call would return 9.
    wire::Record stray = FakeDaemon::record(77, METHOD_GETCURRENTSTATE);
    wire::PayloadWriter(stray.payload()).addInt(9);
    ASSERT_TRUE(c.daemon.write(12, stray));
    wire::Record answer = FakeDaemon::record(r.requestId(), METHOD_GETCURRENTSTATE);
    wire::PayloadWriter(answer.payload()).addInt(4);
    ASSERT_TRUE(c.daemon.write(12, answer));
    ASSERT_TRUE(call->wait(5000));
    EXPECT_EQ(call->resultInt(), 4);
    EXPECT_EQ(c.client.state(), INVOKER_STATE_WORKING);
}

// Each way the daemon can break the connection: the invoker fails for good,
// the waiting call and every later one complete as failed at once.
class ConnectionFault : public ::testing::TestWithParam<const char *>
{
};

TEST_P(ConnectionFault, FailsEveryWaitingAndLaterCall)
{
    const std::string fault = GetParam();
    Connected c;
    std::atomic<int> errors{0};
    c.client.errorHook = [&] { ++errors; };
    ASSERT_TRUE(c.connect());
    auto call = c.client.call(METHOD_SCANNER_LIST);
    int32_t kind = 0;
    wire::Record r;
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    unsigned char word[4];
    // For kind13 the record is whole and the pipe stays open, so the unknown kind alone must cause
    // the failure. The other faults end the stream after the kind word, 100 bytes into the record,
    // or between two messages.
    if (fault == "kind13") {
        ASSERT_TRUE(c.daemon.write(13, FakeDaemon::record(r.requestId(), r.methodId())));
    } else if (fault == "headerThenEnd") {
        wire::putInt32(word, 12);
        ASSERT_TRUE(c.daemon.writeRaw(word, 4));
        c.daemon.closeConnection();
    } else if (fault == "shortRecord") {
        wire::putInt32(word, 12);
        ASSERT_TRUE(c.daemon.writeRaw(word, 4));
        const wire::Record partial = FakeDaemon::record(r.requestId(), r.methodId());
        ASSERT_TRUE(c.daemon.writeRaw(partial.bytes.data(), 100));
        c.daemon.closeConnection();
    } else {
        c.daemon.closeConnection();
    }
    ASSERT_TRUE(call->wait(5000));
    EXPECT_TRUE(call->failed());
    // Read right after the wait, so the error state has to be set before the waiting calls are
    // completed.
    EXPECT_EQ(c.client.state(), INVOKER_STATE_ERROR);
    auto later = c.client.call(METHOD_SCAN);
    EXPECT_TRUE(later->completed());
    EXPECT_TRUE(later->failed());
    // The hook may run a little after the call completes, hence the wait. The count must then be
    // exactly 1: the later call, failed at once, reports no second error.
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return errors.load() >= 1; }));
    EXPECT_EQ(errors.load(), 1);
}

// "closed" is named in no branch of the test and takes the last one. The names become part of the
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ConnectionFault,
                         ::testing::Values("kind13", "headerThenEnd", "shortRecord", "closed"),
                         [](const auto &info) { return std::string(info.param); });

TEST(PipeInvoker, StopEndsABlockedReadAndFailsWaitingCalls)
{
    auto c = std::make_unique<Connected>();
    ASSERT_TRUE(c->connect());
    auto call = c->client.call(METHOD_SCANNER_LIST); // the daemon stays silent
    auto stopped = std::async(std::launch::async, [&] { c->client.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(c->client.state(), INVOKER_STATE_STOPED);
    // Checked without waiting: stop has to fail the waiting calls before it returns.
    ASSERT_TRUE(call->completed());
    EXPECT_TRUE(call->failed());
    c->client.stop(); // a second stop does nothing
    EXPECT_EQ(c->client.state(), INVOKER_STATE_STOPED);
}

TEST(PipeInvoker, ABlockingCallIsBoundedAndALateAnswerIsHarmless)
{
    Connected c;
    ASSERT_TRUE(c.connect());
    QElapsedTimer t;
    t.start();
    // The daemon reads nothing yet, so the call runs out its 300 ms and gives null. Its request
    // still lies in the pipe and is read below.
    const auto none = invokeBlocking(c.client, METHOD_DEFAULT_SCANNER, {}, 300);
    EXPECT_EQ(none, nullptr);
    EXPECT_LT(t.elapsed(), 5000);
    int32_t kind = 0;
    wire::Record r;
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    // This answer has an empty payload and arrives before the next request is made. If it were
    // taken for the next call's answer, the text compared at the end would be missing.
    ASSERT_TRUE(c.daemon.write(12, FakeDaemon::record(r.requestId(), r.methodId()))); // too late
    // The next call still works, and gets its own answer.
    auto answered = std::async(std::launch::async, [&] {
        int32_t k = 0;
        wire::Record q;
        if (!c.daemon.read(&k, &q))
            return false;
        wire::Record a = FakeDaemon::record(q.requestId(), q.methodId());
        wire::PayloadWriter(a.payload()).addText("默认");
        return c.daemon.write(12, a);
    });
    const auto reply = invokeBlocking(c.client, METHOD_DEFAULT_SCANNER, {}, 5000);
    ASSERT_TRUE(answered.get());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->resultString(), QStringLiteral("默认"));
}

TEST(PipeInvoker, ATextTooLongForTheRecordIsRefused)
{
    Connected c;
    // The client is not connected, where a call normally stays waiting, as in the first test.
    // Being completed at once therefore shows that call itself refused the text, before anything
    // was sent.
    auto call = c.client.call(METHOD_SETSAVEPATH, {RemoteArg(QString(2041, QLatin1Char('x')))});
    EXPECT_TRUE(call->completed());
    EXPECT_TRUE(call->failed());
}

TEST(PipeInvoker, WaitForPipesToleratesTheProbeAndGivesUpWithoutADaemon)
{
    {
        const QString name = QStringLiteral("//./pipe/") + pm::test::newConnectionName();
        PipeClientMethodInvoker client(name);
        QElapsedTimer t;
        t.start();
        // Three tries of about 500 ms come to some 1.5 s, well under the limit checked next.
        EXPECT_FALSE(client.WaitForPipes(3));
        EXPECT_LT(t.elapsed(), 5000);
    }
    Connected c;
    auto probe = std::async(std::launch::async, [&] {
        // The probe opens both pipes and closes them again.
        return c.daemon.accept() && c.daemon.sawEndOfFile();
    });
    EXPECT_TRUE(c.client.WaitForPipes(20));
    EXPECT_TRUE(probe.get());
    // The probe used up one accepted pair. It is released here, while the listening sockets stay,
    // so that connect can accept the real connection in its place.
    c.daemon.closeConnection();
    ASSERT_TRUE(c.connect());
    // RegisterClient blocks until the daemon answers, so it runs on its own thread while the test
    // reads the request and replies.
    auto reg = std::async(std::launch::async, [&] { return c.client.RegisterClient(5000); });
    int32_t kind = 0;
    wire::Record r;
    ASSERT_TRUE(c.daemon.read(&kind, &r));
    EXPECT_EQ(r.methodId(), METHOD_CLIENT_REG);
    pm::ArgReader args(r.payload());
    const ClientInfoMsg info = args.readClientInfo();
    EXPECT_EQ(info.msgType, 1);
    // Client and fake daemon share this process, so the id sent must be the test's own.
    EXPECT_EQ(info.processId, static_cast<int32_t>(::getpid()));
    wire::Record a = FakeDaemon::record(r.requestId(), METHOD_CLIENT_REG);
    wire::PayloadWriter(a.payload()).addInts({2, 1234, 0, 0});
    ASSERT_TRUE(c.daemon.write(12, a));
    EXPECT_TRUE(reg.get());
}

} // namespace
