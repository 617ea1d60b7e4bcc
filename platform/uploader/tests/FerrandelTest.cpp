/*
 * Runs the Ferrandel program as a child process against a local HTTP server and judges it by its
 * exit status and code, the objects stored and the call log. SetUp gives each test a new server
 * and a small source image; run() points the child's environment at that server and waits for it
 * to end. stored() then maps an object name to its path under the data folder, so a test can
 * compare what arrived. The server has to be up before run(), because its base URL goes into the
 * environment.
 */
#include "DQLaunchContext.h"
#include "ObjectStorage.h"
#include "StandInServer.h"

#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The code means something only when status is NormalExit, so tests check both, or the status
// alone after a crash.
struct Outcome
{
    QProcess::ExitStatus status;
    int code;
};

class FerrandelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes the framework skip the test body, so no test runs without its
        // folders or server.
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(work.isValid());
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), data.path()});
        standin::ObjectStorage::install(*server);
        // A store that answers, and takes nothing.
        server->routePrefix(QStringLiteral("PUT"), QStringLiteral("/broken/"), [](const standin::Request &) {
            return standin::Reply::text(500, "broken");
        });
        ASSERT_TRUE(server->start(0));
        image = work.filePath(QStringLiteral("page.png"));
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG fake page");
    }

    Outcome run(const QStringList &args, const QMap<QString, QString> &env = {})
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("FERRANDEL_STORAGE_URL"), server->baseUrl() + QStringLiteral("/storage/"));
        e.insert(QStringLiteral("FERRANDEL_CALL_LOG"), work.filePath(QStringLiteral("calls.log")));
        e.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), work.path());
        // A mode inherited from the shell would change the result of ordinary runs. It goes before
        // the overrides, so a test can still set it.
        e.remove(QStringLiteral("FERRANDEL_FAKE_MODE"));
        // Overrides come last and win over the defaults. An empty value leaves the variable set
        // but empty; it does not remove it.
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(TALLMARK_BIN_DIR "/Ferrandel"), args);
        // This blocks without running the thread's event loop, for at most 20 seconds. EXPECT is
        // used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(p.waitForFinished(20000));
        return {p.exitStatus(), p.exitCode()};
    }

    QString stored(const QString &name) const { return standin::ObjectStorage::filePath(data.path(), name); }

    // Members are destroyed in reverse order, so the server goes before the folders it works in.
    QTemporaryDir data;
    QTemporaryDir work;
    std::unique_ptr<standin::StandInServer> server;
    QString image;
};

TEST_F(FerrandelTest, StoresTheFileUnderTheObjectName)
{
    const Outcome r = run({image, QStringLiteral("exam/E1/S1/批次 1/000001.png")});
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.code, 0);
    QFile f(stored(QStringLiteral("exam/E1/S1/批次 1/000001.png")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x89PNG fake page"));
    QFile log(work.filePath(QStringLiteral("calls.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One run leaves one line: object name, tab, source path, tab, an empty last field, newline.
    EXPECT_EQ(QString::fromUtf8(log.readAll()),
              QStringLiteral("exam/E1/S1/批次 1/000001.png\t") + image + QStringLiteral("\t\n"));
}

TEST_F(FerrandelTest, FailsWithoutStoringAnything)
{
    struct Case
    {
        const char *name;
        QStringList args;
        QMap<QString, QString> env;
        int code;
    };
    const QString missing = work.filePath(QStringLiteral("missing.png"));
    // Each kind of failure has its own exit code: a refused name gives 3, a 500 answer 6, a
    // refused connection 7. No Application.ini exists here, so an empty address ends in 5.
    const Case cases[] = {
        {"parent segment", {image, QStringLiteral("exam/../../x.png")}, {}, 3},
        {"leading slash", {image, QStringLiteral("/tmp/x.png")}, {}, 3},
        {"backslash", {image, QStringLiteral("exam\\..\\x.png")}, {}, 3},
        {"empty name", {image, QString()}, {}, 3},
        {"one argument", {image}, {}, 2},
        {"missing file", {missing, QStringLiteral("exam/m.png")}, {}, 4},
        {"provoked failure", {image, QStringLiteral("exam/f.png")}, {{QStringLiteral("FERRANDEL_FAKE_MODE"), QStringLiteral("fail")}}, 1},
        {"no storage address", {image, QStringLiteral("exam/n.png")}, {{QStringLiteral("FERRANDEL_STORAGE_URL"), QString()}}, 5},
        {"store refuses the connection", {image, QStringLiteral("exam/u.png")}, {{QStringLiteral("FERRANDEL_STORAGE_URL"), QStringLiteral("http://127.0.0.1:1/storage")}}, 7},
        {"store answers 500", {image, QStringLiteral("exam/b.png")}, {{QStringLiteral("FERRANDEL_STORAGE_URL"), server->baseUrl() + QStringLiteral("/broken/")}}, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args, c.env);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.code, c.code);
    }
    // Checked once after all the cases, so an object left by any of them fails the test. The
    // folder may never have been created.
    QDir storage(data.filePath(QStringLiteral("storage")));
    EXPECT_TRUE(!storage.exists() || storage.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(FerrandelTest, WithoutAnAddressInItsEnvironmentItReadsTheSetting)
{
    // The program's settings file, in the folder the child takes for its own.
    QFile ini(work.filePath(QStringLiteral("Application.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[App]\nObjectStorage=" + (server->baseUrl() + QStringLiteral("/storage")).toUtf8() + "\n");
    // Closing flushes the text to disk before the child reads it.
    ini.close();
    const Outcome r = run({image, QStringLiteral("exam/s/000001.png")}, {{QStringLiteral("FERRANDEL_STORAGE_URL"), QString()}});
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.code, 0);
    QFile f(stored(QStringLiteral("exam/s/000001.png")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x89PNG fake page"));
}

TEST_F(FerrandelTest, CrashIsProvokedOnlyForMatchingNames)
{
    const QMap<QString, QString> env{{QStringLiteral("FERRANDEL_FAKE_MODE"), QStringLiteral("crash")},
                                     {QStringLiteral("FERRANDEL_FAKE_MATCH"), QStringLiteral("000002")}};
    // The name contains 000002, so this run crashes; 000001 under the same environment is stored
    // normally.
    EXPECT_EQ(run({image, QStringLiteral("exam/000002.png")}, env).status, QProcess::CrashExit);
    const Outcome ok = run({image, QStringLiteral("exam/000001.png")}, env);
    EXPECT_EQ(ok.status, QProcess::NormalExit);
    EXPECT_EQ(ok.code, 0);
    EXPECT_TRUE(QFile::exists(stored(QStringLiteral("exam/000001.png"))));
    EXPECT_FALSE(QFile::exists(stored(QStringLiteral("exam/000002.png"))));
}

} // namespace
