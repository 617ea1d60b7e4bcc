/*
 * Checks what callers of the launch settings get back and what ends up on disk: defaults, rejected
 * values, rewritten INI files, the remembered password and failed writes. The fixture points the
 * settings at temporary folders through two environment variables and drops the singleton before
 * and after the test. Within a test, DeleteInstance followed by GetInstance stands for a new run,
 * which has to be given its secret store again. RoundTrip goes further and runs the probe program
 * twice, so that only files can carry the values across.
 */
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "LogCapture.h"
#include "SecretStore.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test gets its own program folder and config home.
class SettingsTest : public ::testing::Test
{
protected:
    // The old instance is dropped last, so the first GetInstance of a test happens with both
    // variables already pointing at its own folders. If the temporary folder could not be made,
    // the failed assertion keeps googletest from running the test body.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        programDir = root.filePath(QStringLiteral("program"));
        configDir = root.filePath(QStringLiteral("config"));
        QDir().mkpath(programDir);
        QDir().mkpath(configDir);
        qputenv("TALLMARK_PROGRAM_DIR", programDir.toUtf8());
        qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
        DQLaunchContext::DeleteInstance();
    }
    // Runs before the fixture's members are destroyed, so the instance goes while its folders
    // still exist.
    void TearDown() override { DQLaunchContext::DeleteInstance(); }

    // Every file the settings wrote, as bytes.
    QByteArray allWrittenBytes() const
    {
        QByteArray all;
        // Hidden files are included so that a leftover dot-file holding the password would be
        // found too.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    QTemporaryDir root;
    QString programDir;
    QString configDir;
};

// Stands in for the keyring. Tests hold it by shared pointer, so its contents outlive
// DeleteInstance as a real keyring outlives a run. With available set to false, write and read
// fail while remove still works.
class MemorySecretStore : public SecretStore
{
public:
    bool available = true;
    QMap<QString, QString> secrets;
    bool write(const QString &account, const QString &secret) override
    {
        if (!available)
            return false;
        secrets[account] = secret;
        return true;
    }
    bool read(const QString &account, QString &secret) override
    {
        // On failure the caller's string is left as it was, which lets a test tell "no password"
        // from an empty one.
        if (!available || !secrets.contains(account))
            return false;
        secret = secrets.value(account);
        return true;
    }
    void remove(const QString &account) override { secrets.remove(account); }
};

// One preset variable goes through all getters of its type, so a getter that assigns some other
// value shows up at the final comparison. Version and sign key are left out because they have
// defaults.
TEST_F(SettingsTest, GettersLeaveTheirArgumentUntouchedWhenNothingWasSaved)
{
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    ctx->InitializeLanuchContext();
    QString s = QStringLiteral("preset");
    ctx->GetNorVelServer(s);
    ctx->GetLoginNorVelID(s);
    ctx->GetPassword(s);
    ctx->GetWorkPath(s);
    ctx->GetExportPath(s);
    ctx->GetPrinterName(s);
    EXPECT_EQ(s, QStringLiteral("preset"));
    bool b = true;
    ctx->GetRemember(b);
    ctx->GetAutoLogin(b);
    EXPECT_TRUE(b);
    int i = 77;
    ctx->GetLabelType(i);
    ctx->GetCountPerStudent(i);
    ctx->GetPrintOrderType(i);
    ctx->GetPageStudentType(i);
    EXPECT_EQ(i, 77);
    double d = 9.5;
    ctx->GetLeftMargin(d);
    ctx->GetTopMargin(d);
    ctx->GetHorSpace(d);
    ctx->GetVerSpace(d);
    EXPECT_EQ(d, 9.5);
}

TEST_F(SettingsTest, VersionAndSignKeyHaveDefaults)
{
    QString version, key;
    DQLaunchContext::GetInstance()->GetVersion(version);
    DQLaunchContext::GetInstance()->GetSignKey(key);
    EXPECT_EQ(version, QStringLiteral("1.0.0"));
    EXPECT_EQ(key, QString::fromLatin1(DQLaunchContext::defaultSignKey()));
    // Pins the form of the built-in key as well as its use: exactly 32 lower-case hexadecimal
    // digits.
    EXPECT_EQ(key.size(), 32);
    EXPECT_TRUE(QRegExp(QStringLiteral("[0-9a-f]{32}")).exactMatch(key));
}

// Unlike the getters that leave their argument alone, the timeout getter assigns its default when
// the stored value is no number ("oops") or is 0.
TEST_F(SettingsTest, UploaderTimeOutHasADefaultOfMinutesAndObjectStorageIsRead)
{
    QFile ini(programDir + QStringLiteral("/Application.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[App]\nObjectStorage=http://127.0.0.1:9/storage\nUploaderTimeoutMs=oops\n");
    ini.close();
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    int ms = 0;
    ctx->GetUploaderTimeoutMs(ms);
    EXPECT_EQ(ms, DQLaunchContext::kDefaultUploaderTimeoutMs);
    // Guards the constant itself: comparing only with kDefaultUploaderTimeoutMs would still pass
    // if someone lowered it to a few seconds.
    EXPECT_GE(ms, 60000);
    QString storage;
    ctx->GetObjectStorage(storage);
    EXPECT_EQ(storage, QStringLiteral("http://127.0.0.1:9/storage"));
    ctx->SetUploaderTimeoutMs(1500);
    ctx->GetUploaderTimeoutMs(ms);
    EXPECT_EQ(ms, 1500);
    ctx->SetUploaderTimeoutMs(0);
    ctx->GetUploaderTimeoutMs(ms);
    EXPECT_EQ(ms, DQLaunchContext::kDefaultUploaderTimeoutMs);
}

// All three variables start at 7. Only 150000000 is accepted; the negative -3 and the non-numeric
// "oops" leave 7 in place, so the caller's own default survives.
TEST_F(SettingsTest, ImageLimitsAreReadFromApplicationIniAndBadValuesKeepTheCallersDefault)
{
    QFile ini(programDir + QStringLiteral("/Application.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[App]\nImageMaxPixels=150000000\nImageMaxFileMB=-3\nImageMinSide=oops\n");
    ini.close();
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    qint64 pixels = 7, megabytes = 7;
    int side = 7;
    ctx->GetImageMaxPixels(pixels);
    ctx->GetImageMaxFileMB(megabytes);
    ctx->GetImageMinSide(side);
    EXPECT_EQ(pixels, 150000000);
    EXPECT_EQ(megabytes, 7);
    EXPECT_EQ(side, 7);
    ctx->SetImageMaxFileMB(64);
    ctx->SetImageMinSide(120);
    ctx->GetImageMaxFileMB(megabytes);
    ctx->GetImageMinSide(side);
    EXPECT_EQ(megabytes, 64);
    EXPECT_EQ(side, 120);
}

TEST_F(SettingsTest, ApplicationIniIsReadAsUtf8AndKeepsItsValuesOnSave)
{
    QFile ini(programDir + QStringLiteral("/Application.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Only Version is changed later, so the server read back at the end shows that a save keeps
    // the other keys and their non-ASCII text.
    ini.write("[App]\nVersion=3.1.0\nNorVelServer=http://阅卷.example\nSignKey=00112233445566778899aabbccddeeff\n");
    ini.close();
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    QString server, version, key;
    ctx->GetNorVelServer(server);
    ctx->GetVersion(version);
    ctx->GetSignKey(key);
    EXPECT_EQ(server, QStringLiteral("http://阅卷.example"));
    EXPECT_EQ(version, QStringLiteral("3.1.0"));
    EXPECT_EQ(key, QStringLiteral("00112233445566778899aabbccddeeff"));

    ctx->SetVersion(QStringLiteral("3.2.0"));
    ctx->SaveModifyConfig();
    DQLaunchContext::DeleteInstance();
    // Cleared so that the next comparison cannot pass on the text left from the first read.
    server.clear();
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    DQLaunchContext::GetInstance()->GetVersion(version);
    EXPECT_EQ(server, QStringLiteral("http://阅卷.example"));
    EXPECT_EQ(version, QStringLiteral("3.2.0"));
}

// Values of the same length set one after another, each read back by a new
// instance as a new run reads them: Qt keeps a file it has read and reads it
// again only when its size or time has changed, and rewrites within one tick
// of the clock kept the same time, so a run read the value before the last.
TEST_F(SettingsTest, EachRewriteOfApplicationIniIsReadBackAtOnce)
{
    QFile ini(programDir + QStringLiteral("/Application.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[App]\nVersion=3.0.0\n");
    ini.close();
    int stale = 0;
    for (int i = 1; i <= 60; ++i) {
        // The remainder keeps each version five characters long, so the file size never gives a
        // change away: i = 9 gives 3.9.0 and i = 10 gives 3.0.0. Neighbouring values always
        // differ, so a stale read is always noticed.
        const QString next = QStringLiteral("3.%1.0").arg(i % 10);
        QString version;
        // Reading before the change matters: it makes Qt hold the old contents, without which
        // there would be nothing stale to return.
        DQLaunchContext::GetInstance()->GetVersion(version);
        DQLaunchContext::GetInstance()->SetVersion(next);
        DQLaunchContext::DeleteInstance();
        DQLaunchContext::GetInstance()->GetVersion(version);
        // The comparison adds 1 for each mismatch, so the loop finishes and the message can tell
        // how often it happened.
        stale += version != next;
        DQLaunchContext::DeleteInstance();
    }
    EXPECT_EQ(stale, 0) << "of 60 rewrites, this many were read back as the value before";
}

TEST_F(SettingsTest, RememberedPasswordGoesToTheSecretStoreOnly)
{
    auto store = std::make_shared<MemorySecretStore>();
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    ctx->setSecretStore(store);
    ctx->SetLoginNorVelID(QStringLiteral("teacher01"));
    ctx->SetPassword(QStringLiteral("pa55-word-xyz"));
    ctx->SetRemember(true);
    ctx->SaveModifyConfig();
    // The secret is filed under the login name, so the account must be set for the password to be
    // found again.
    EXPECT_EQ(store->secrets.value(QStringLiteral("teacher01")), QStringLiteral("pa55-word-xyz"));
    EXPECT_FALSE(allWrittenBytes().contains("pa55-word-xyz"));

    // A later run gets it back from the store.
    DQLaunchContext::DeleteInstance();
    ctx = DQLaunchContext::GetInstance();
    ctx->setSecretStore(store);
    QString password;
    ctx->GetPassword(password);
    EXPECT_EQ(password, QStringLiteral("pa55-word-xyz"));

    // Not remembering any more removes it.
    ctx->SetRemember(false);
    ctx->SaveModifyConfig();
    EXPECT_FALSE(store->secrets.contains(QStringLiteral("teacher01")));
}

// With available false the store refuses the write. The save must then log that, keep the account
// and put the password nowhere, so the later GetPassword leaves "preset" untouched.
TEST_F(SettingsTest, WithoutAKeyringOnlyTheAccountIsRemembered)
{
    tallmark::test::LogCapture log;
    auto store = std::make_shared<MemorySecretStore>();
    store->available = false;
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    ctx->setSecretStore(store);
    ctx->SetLoginNorVelID(QStringLiteral("teacher02"));
    ctx->SetPassword(QStringLiteral("never-on-disk-42"));
    ctx->SetRemember(true);
    ctx->SaveModifyConfig();
    EXPECT_TRUE(log.contains(QStringLiteral("only the account is remembered")));
    EXPECT_FALSE(allWrittenBytes().contains("never-on-disk-42"));

    DQLaunchContext::DeleteInstance();
    ctx = DQLaunchContext::GetInstance();
    ctx->setSecretStore(store);
    QString login, password = QStringLiteral("preset");
    ctx->GetLoginNorVelID(login);
    ctx->GetPassword(password);
    EXPECT_EQ(login, QStringLiteral("teacher02"));
    EXPECT_EQ(password, QStringLiteral("preset"));
}

TEST_F(SettingsTest, UserSettingsFileIsPrivate)
{
    DQLaunchContext::GetInstance()->SetWorkPath(QStringLiteral("/tmp/work"));
    DQLaunchContext::GetInstance()->SaveModifyConfig();
    struct stat st{};
    const QByteArray path = (configDir + QStringLiteral("/Tallmark/launch.ini")).toUtf8();
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions, which must be
    // read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Cuts each line at its first "=" only, so "work=/a=b" gives the value "/a=b". A value containing
// a line break would not survive this format.
QMap<QString, QString> parseProbe(const QByteArray &out)
{
    QMap<QString, QString> m;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        m.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return m;
}

// Two runs of a program: every value set by the first comes back in the
// second, whether the first saved, just exited, or was killed right after its
// last setter; the password is never written to any file.
class RoundTrip : public SettingsTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(RoundTrip, EveryValueRoundTripsAcrossTwoProcesses)
{
    const QString probe = QStringLiteral(TALLMARK_BIN_DIR "/dunmore_probe");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), programDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no keyring in this run
    env.remove(QStringLiteral("DISPLAY"));

    QProcess writer;
    writer.setProcessEnvironment(env);
    const QString mode = QString::fromLatin1(GetParam());
    writer.start(probe, {mode});
    // False both when the probe could not be started and when it is still running after 30
    // seconds, so a hang fails the test instead of blocking it.
    ASSERT_TRUE(writer.waitForFinished(30000));
    if (mode == QLatin1String("write-kill")) {
        // QProcess reports death by a signal as CrashExit; this proves the probe really was killed
        // and did not return normally.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
    } else {
        ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
    }

    QProcess reader;
    reader.setProcessEnvironment(env);
    reader.start(probe, {QStringLiteral("read")});
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0);
    const auto v = parseProbe(reader.readAllStandardOutput());
    EXPECT_EQ(v.value("server"), QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(v.value("version"), QStringLiteral("2.3.4"));
    EXPECT_EQ(v.value("login"), QStringLiteral("teacher01"));
    EXPECT_EQ(v.value("remember"), QStringLiteral("1"));
    EXPECT_EQ(v.value("autoLogin"), QStringLiteral("1"));
    EXPECT_EQ(v.value("work"), QStringLiteral("/home/t/阅卷工作"));
    EXPECT_EQ(v.value("export"), QStringLiteral("/home/t/标签.pdf"));
    EXPECT_EQ(v.value("printer"), QStringLiteral("标签打印机 #1"));
    EXPECT_EQ(v.value("labelType"), QStringLiteral("2"));
    EXPECT_EQ(v.value("left"), QStringLiteral("3.25"));
    EXPECT_EQ(v.value("top"), QStringLiteral("4.5"));
    EXPECT_EQ(v.value("hor"), QStringLiteral("1.75"));
    EXPECT_EQ(v.value("ver"), QStringLiteral("2.125"));
    EXPECT_EQ(v.value("count"), QStringLiteral("3"));
    EXPECT_EQ(v.value("order"), QStringLiteral("1"));
    EXPECT_EQ(v.value("pageType"), QStringLiteral("2"));
    // Without a keyring the password is not kept anywhere.
    EXPECT_EQ(v.value("password"), QStringLiteral("<none>"));
    // Searches for the ASCII start alone, since the Chinese characters could be stored escaped and
    // a search for the whole password would miss them. The next check covers the whole password in
    // Base64.
    EXPECT_FALSE(allWrittenBytes().contains("Secr3t"));
    EXPECT_FALSE(allWrittenBytes().contains(QStringLiteral("Secr3t-密码").toUtf8().toBase64()));
    // Nothing but the two settings files is left behind.
    EXPECT_EQ(QDir(programDir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Application.ini")});
    // Listing hidden files as well makes a temporary file left over from the write-and-rename step
    // fail the comparison.
    EXPECT_EQ(QDir(configDir + QStringLiteral("/Tallmark")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("launch.ini")});
}

// googletest allows no hyphen in a parameter's name, so "write-nosave" and "write-kill" are mapped
// to plain words.
INSTANTIATE_TEST_SUITE_P(Exits, RoundTrip, ::testing::Values("write", "write-nosave", "write-kill"),
                         [](const auto &info) {
                             // Copied into a std::string so that == compares the text and not the
                             // pointers.
                             const std::string m = info.param;
                             return m == "write" ? std::string("saved")
                                                 : m == "write-nosave" ? std::string("notSaved") : std::string("killed");
                         });

// A value that cannot be written (here the program folder is a plain file)
// is reported, still read back in this run, and written by SaveModifyConfig
// once its folder is usable.
TEST_F(SettingsTest, AValueThatCannotBeWrittenStaysPendingForSave)
{
    // A plain file where a folder is expected makes every path below it fail, even for root, whom
    // missing permissions would not stop.
    const QString blocked = root.filePath(QStringLiteral("blocked"));
    {
        QFile plain(blocked);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    qputenv("TALLMARK_PROGRAM_DIR", blocked.toUtf8());
    DQLaunchContext *ctx = DQLaunchContext::GetInstance();
    {
        tallmark::test::LogCapture log;
        ctx->SetNorVelServer(QStringLiteral("http://10.0.0.1"));
        // Exactly one report is expected for the one failed setter.
        EXPECT_EQ(log.count(QStringLiteral("could not write")), 1);
    }
    QString server;
    ctx->GetNorVelServer(server);
    EXPECT_EQ(server, QStringLiteral("http://10.0.0.1"));

    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(QDir().mkpath(blocked));
    ctx->SaveModifyConfig();
    // Dropping the instance forces the last read to come from the file and not from the value held
    // in memory.
    DQLaunchContext::DeleteInstance();
    server.clear();
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    EXPECT_EQ(server, QStringLiteral("http://10.0.0.1"));
}

// Starting from "x" shows that this getter does overwrite its argument. The singleton lives as
// long as the process and is not reset here, so the first check needs an id that nothing has set
// before.
TEST(GlobalVariables, LoginIdIsEmptyUntilSet)
{
    QString id = QStringLiteral("x");
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    EXPECT_TRUE(id.isEmpty());
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("t9"));
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    EXPECT_EQ(id, QStringLiteral("t9"));
}

} // namespace
