#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"
#include "ServerProcess.h"
#include "Signature.h"
#include "DemoData.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using standin::parseQuery;

TEST(QueryParsing, SplitsAtFirstEqualsAndKeepsPlus)
{
    // The first part splits into a and 1=2, flag gets an empty value, and =v an empty name. A
    // plain + stays a plus sign and is not read as a space, so it gives the same as %2B.
    const auto items = parseQuery("a=1=2&flag&json=%7B%22x%22%3A%22a+b%22%7D&c=%2B&=v");
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], qMakePair(QStringLiteral("a"), QStringLiteral("1=2")));
    EXPECT_EQ(items[1], qMakePair(QStringLiteral("flag"), QString()));
    EXPECT_EQ(items[2].second, QStringLiteral("{\"x\":\"a+b\"}"));
    EXPECT_EQ(items[3].second, QStringLiteral("+"));
    EXPECT_EQ(items[4], qMakePair(QString(), QStringLiteral("v")));
}

struct VerifyCase
{
    const char *name;
    const char *query; // "SIGN" is replaced by the digest of the rest
    bool accepted;
};

void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.name; }

class Verify : public ::testing::TestWithParam<VerifyCase>
{
};

TEST_P(Verify, ChecksTheLastSign)
{
    const QString key = QString::fromLatin1(DQLaunchContext::defaultSignKey());
    QByteArray q = GetParam().query;
    if (q.contains("SIGN")) {
        // The placeholder pair is taken out before signing, because a signature cannot cover
        // itself; the digest then goes into the query text, which is parsed afresh for the check.
        // Cases without SIGN are checked as they stand.
        auto items = parseQuery(q);
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [](const auto &i) { return i.second == QLatin1String("SIGN"); }),
                    items.end());
        q.replace("SIGN", standin::signatureOf(items, key).toLatin1());
    }
    EXPECT_EQ(standin::verifySignature(parseQuery(q), key), GetParam().accepted);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verify,
    ::testing::Values(VerifyCase{"good", "b=2&a=1&_t=5&sign=SIGN", true},
                      VerifyCase{"emptyValuesIgnored", "a=&b=2&_t=5&sign=SIGN", true},
                      // The updater's form: sorted text, empties left out.
                      VerifyCase{"updaterForm", "_t=5&name=x&platform=PC&sign=SIGN", true},
                      VerifyCase{"noSign", "a=1&_t=5", false},
                      VerifyCase{"emptySign", "a=1&sign=", false},
                      VerifyCase{"wrongSign", "a=1&sign=00000000000000000000000000000000", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerProgram, StartsOnAFreePortAndRefusesUnsignedRequests)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    tallmark::test::ServerProcess server;
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), 0);

    QString result;
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + "/korvane-api/test/echo?a=1&_t=1&sign=BAD",
                                                   result, -1),
              403);
    const QString good = Corriden::MD5SignedParams({{QStringLiteral("a"), QStringLiteral("1")}});
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + "/korvane-api/test/echo?" + good, result, -1), 200);
    EXPECT_TRUE(QJsonDocument::fromJson(result.toUtf8()).object().value(QStringLiteral("status")).toBool());
}

// Started without a data folder (as by hand from a source tree), the server
// keeps its demo objects and request log in a folder of its own: nothing
// lands in the folder it was started from, and the demo still works.
TEST(ServerProgram, WithoutADataFolderWritesNothingWhereItWasStarted)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir cwd;
    ASSERT_TRUE(cwd.isValid());
    {
        // The inner block destroys server before the folder is listed, so files written on
        // shutdown would be seen too.
        tallmark::test::ServerProcess server({QStringLiteral("--demo")});
        ASSERT_TRUE(server.startWithoutDataFolder(cwd.path()));
        QString image;
        const QString object = QString::fromStdString(standin::demo::thirdCardPage().imageObjectName);
        EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + QStringLiteral("/storage/") + object, image,
                                                       -1),
                  200);
        EXPECT_FALSE(image.isEmpty()) << "the demo's page image is served";
        QString ignored;
        MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + QStringLiteral("/timestamp"), ignored, -1);
    }
    // Hidden entries are listed as well, so a dot file would also fail the test.
    EXPECT_EQ(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Given a data folder (as the run command gives it), the server makes no
// folder of its own: killed, it leaves nothing in the temporary folder.
TEST(ServerProgram, KilledWithADataFolderItLeavesNothingInTheTemporaryFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString temp = scratch.filePath(QStringLiteral("tmp"));
    const QString portFile = scratch.filePath(QStringLiteral("port"));
    ASSERT_TRUE(QDir().mkpath(temp));
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt takes its temporary folder from TMPDIR on Unix, so temp collects whatever the program
    // would create there.
    env.insert(QStringLiteral("TMPDIR"), temp);
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-server"),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), scratch.filePath(QStringLiteral("data")),
                  QStringLiteral("--port-file"), portFile});
    ASSERT_TRUE(server.waitForStarted(10000));
    // With port 0 the real port is known only to the program; a non-empty port file shows that it
    // has started up, so the kill does not come too early.
    EXPECT_TRUE(tallmark::test::waitUntil([&] { return QFileInfo(portFile).size() > 0; }, 30000));
    // kill() gives the program no chance to tidy up, so a temporary folder it had made would still
    // be there.
    server.kill();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

} // namespace
