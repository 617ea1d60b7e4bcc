// The stand-in's login, version and statistics routes, asked over HTTP by
// the server program as the desktop program asks it.
#include "AccountRoutes.h"
#include "Corriden.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"
#include "ServerProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

using standin::AccountRoutes;

namespace {

// Sends the items as a signed query and parses the reply. An empty body or one that is not a JSON
// object comes back as an empty object, so callers see missing fields rather than a parse error.
QJsonObject get(const QString &base, const QString &path, const Corriden::QueryItems &items)
{
    QString text;
    MyNetWorkMgr::GetInstance()->GetData(base + path + QLatin1Char('?') + Corriden::MD5SignedParams(items), text, 20000);
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The version given here is the one the asking client claims to run; the expected answers are
// relative to it.
Corriden::QueryItems versionQuery(const QString &version)
{
    return {{QStringLiteral("name"), QStringLiteral("norvel_olvane_client")},
            {QStringLiteral("platform"), QStringLiteral("PC")},
            {QStringLiteral("version"), version}};
}

// A new fixture is built for each test, so answers scripted through the control route in one test
// do not carry over into another. The fatal assertion in SetUp keeps the test body from running
// when the server did not start.
class AccountRoutesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    tallmark::test::ServerProcess server{{QStringLiteral("--demo")}};
};

} // namespace

TEST_F(AccountRoutesTest, LoginOfTheDemoAccountsAndARefusal)
{
    // The account table linked into the test is the expectation for what the separate server
    // process answers.
    for (const standin::DemoAccount &a : standin::demoAccounts()) {
        const QJsonObject o = get(server.baseUrl(), QStringLiteral("/korvane-api/korvane/login"),
                                  {{QStringLiteral("norvelID"), a.account}, {QStringLiteral("platform"), QStringLiteral("PC")},
                                   {QStringLiteral("version"), QStringLiteral("1.0.0")}, {QStringLiteral("password"), a.password}});
        ASSERT_TRUE(o.value(QStringLiteral("status")).toBool()) << a.account.toStdString();
        const QJsonObject r = o.value(QStringLiteral("result")).toObject();
        EXPECT_EQ(r.value(QStringLiteral("username")).toString(), a.username);
        EXPECT_EQ(r.value(QStringLiteral("name")).toString(), a.name);
        // Checks both directions: an account without an avatar must not carry the key at all.
        EXPECT_EQ(r.contains(QStringLiteral("avatar")), a.hasAvatar);
    }
    const QJsonObject refused = get(server.baseUrl(), QStringLiteral("/korvane-api/korvane/login"),
                                    {{QStringLiteral("norvelID"), QStringLiteral("demo")},
                                     {QStringLiteral("password"), QStringLiteral("nope")}});
    // Compared as a JSON value because toBool() would also give false for a missing status; the
    // refusal has to state it.
    EXPECT_EQ(refused.value(QStringLiteral("status")), QJsonValue(false));
    EXPECT_FALSE(refused.value(QStringLiteral("errmsg")).toString().isEmpty());

    // The logins above have left their queries in the request log, where password and signature
    // must appear masked.
    QFile log(server.dataDir() + QStringLiteral("/requests.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("password=***"));
    EXPECT_TRUE(text.contains("sign=***"));
    EXPECT_FALSE(text.contains("demo123"));
}

TEST_F(AccountRoutesTest, VersionAnswersFollowTheControlRoute)
{
    // Expected answers for a client at 1.2.3: "newer" raises the last part to 1.2.4, "older"
    // lowers it to 1.2.2, and "fail" carries no version.
    struct Case
    {
        const char *answer;
        bool status;
        QString version;
    };
    const QList<Case> cases = {{"same", true, QStringLiteral("1.2.3")},
                               {"newer", true, QStringLiteral("1.2.4")},
                               {"older", true, QStringLiteral("1.2.2")},
                               {"fail", false, QString()}};
    for (const Case &c : cases) {
        QString ignored;
        // The setting has to be in place before the version query below; each round replaces the
        // one before.
        MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + QStringLiteral("/test/version-answer?answer=")
                                                 + QLatin1String(c.answer),
                                             ignored, 5000);
        const QJsonObject o = get(server.baseUrl(), QStringLiteral("/korvane-api/korvane/version"), versionQuery(QStringLiteral("1.2.3")));
        EXPECT_EQ(o.value(QStringLiteral("status")).toBool(), c.status) << c.answer;
        if (!c.status)
            continue;
        const QJsonObject r = o.value(QStringLiteral("result")).toObject();
        EXPECT_EQ(r.value(QStringLiteral("version")).toString(), c.version) << c.answer;
        // Decoded before parsing, since an address still written as http%3A%2F%2F would have no
        // scheme.
        const QUrl package(QUrl::fromPercentEncoding(r.value(QStringLiteral("url")).toString().toUtf8()));
        EXPECT_EQ(package.scheme(), QStringLiteral("http"));
    }
}

// The version reply carries the package's MD5 and its release signature (the
// text stored beside the package), unless scripted otherwise; it can send
// the package address through a redirect, or answer with nothing.
TEST_F(AccountRoutesTest, VersionReplyNamesThePackageDigests)
{
    const QString object = AccountRoutes::packageObject(QStringLiteral("1.0.9"));
    // The package is written straight into the server's storage folder on disk, without an upload
    // request.
    const QString stored = server.dataDir() + QStringLiteral("/storage/") + object;
    // Opening a file for writing does not create its parent folders.
    QDir().mkpath(QFileInfo(stored).absolutePath());
    const QByteArray package = "7z package bytes";
    QFile file(stored);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(package);
    // Closing flushes the bytes, so the server process can read the whole package when it is
    // asked.
    file.close();
    QString ignored;
    auto control = [&](const QString &query) {
        MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + QStringLiteral("/test/version-answer?") + query, ignored, 5000);
    };
    // Asks as a 1.0.0 client, to which the 1.0.9 package is an update.
    auto result = [&] {
        return get(server.baseUrl(), QStringLiteral("/korvane-api/korvane/version"), versionQuery(QStringLiteral("1.0.0")))
            .value(QStringLiteral("result"))
            .toObject();
    };

    control(QStringLiteral("answer=newer&version=1.0.9"));
    QJsonObject r = result();
    EXPECT_EQ(r.value(QStringLiteral("md5")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()));
    // No .sig file exists yet, so the field must be left out rather than sent empty.
    EXPECT_FALSE(r.contains(QStringLiteral("signature")));

    QFile sig(stored + QStringLiteral(".sig"));
    ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
    sig.write("c2lnbmF0dXJl\n");
    sig.close();
    // The control route is not called again: the same setting now yields a signature, so the .sig
    // file is looked up after the setting was made. The newline written at the end of the file
    // must not reach the reply.
    EXPECT_EQ(result().value(QStringLiteral("signature")).toString(), QStringLiteral("c2lnbmF0dXJl"));

    // Values given in the control query win over those of the stored files. The %3D arrives as
    // "=", which is why the expected signature ends in one.
    control(QStringLiteral("answer=newer&version=1.0.9&md5=00ff&signature=b3RoZXI%3D"));
    r = result();
    EXPECT_EQ(r.value(QStringLiteral("md5")).toString(), QStringLiteral("00ff"));
    EXPECT_EQ(r.value(QStringLiteral("signature")).toString(), QStringLiteral("b3RoZXI="));

    // Through a 302: followed, it leads to the package.
    control(QStringLiteral("answer=redirect&version=1.0.9"));
    const QString redirect = QUrl::fromPercentEncoding(result().value(QStringLiteral("url")).toString().toUtf8());
    EXPECT_TRUE(redirect.contains(QStringLiteral("/test/redirect?"))) << redirect.toStdString();
    QString body;
    // The 200 is the status after the redirect was followed; an unfollowed one would show 302.
    EXPECT_EQ(MyNetWorkMgr::GetInstance()->GetData(redirect, body, 5000), 200);
    EXPECT_EQ(body.toUtf8(), package);

    control(QStringLiteral("answer=empty"));
    // Starts out non-empty, so the check below fails if the call leaves the text untouched.
    QString text = QStringLiteral("not empty");
    // Goes around get(), which would turn an empty body and malformed JSON into the same empty
    // object.
    MyNetWorkMgr::GetInstance()->GetData(server.baseUrl() + QStringLiteral("/korvane-api/korvane/version?")
                                             + Corriden::MD5SignedParams(versionQuery(QStringLiteral("1.0.0"))),
                                         text, 5000);
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(AccountRoutesTest, StatisticsAndAvatar)
{
    const QJsonObject o = get(server.baseUrl(), QStringLiteral("/korvane-api/korvane/scannerInfo"),
                              {{QStringLiteral("norvelID"), QStringLiteral("plain01")}});
    ASSERT_TRUE(o.value(QStringLiteral("status")).toBool());
    const QJsonObject r = o.value(QStringLiteral("result")).toObject();
    // A missing field would read as 0, so the 3 also proves that the count was sent.
    EXPECT_EQ(r.value(QStringLiteral("todayPaperCount")).toInt(), 3);
    // Tested by presence because toInt() could not tell an absent count from a zero one.
    EXPECT_FALSE(r.contains(QStringLiteral("dayCount")));
    // Called in-process rather than fetched from the server; a null image would mean that the
    // bytes do not decode.
    EXPECT_FALSE(QImage::fromData(standin::AccountRoutes::avatarPng()).isNull());
}
