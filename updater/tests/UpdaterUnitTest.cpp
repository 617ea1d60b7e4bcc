// The updater's parts on their own: version comparison, request signature,
// version reply, package checks and the message box.
#include "DQMsgBox.h"
#include "IniFile.h"
#include "LaunchContext.h"
#include "PackageCheck.h"
#include "PackageTool.h"
#include "Ravelin.h"
#include "RavelinMain.h"
#include "Signature.h"
#include "SignQuery.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// One row of the comparison table. The expected value answers whether the installed version may
// stay, so an equal pair and an older offer both expect true.
struct VersionCase
{
    const char *installed;
    const char *offered;
    bool current; // no update
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase. Without it a failing row would be printed as raw bytes of the struct.
void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.installed << " vs " << c.offered;
}

class CompareVersion : public ::testing::TestWithParam<VersionCase>
{
};

} // namespace

TEST_P(CompareVersion, PartByPart)
{
    const VersionCase &c = GetParam();
    // The installed version goes first and the offered one second. Swapped, a pair such as 1.2.10
    // and 1.3.0 would give the opposite answer.
    EXPECT_EQ(Ravelin::compareVersion(QString::fromLatin1(c.installed), QString::fromLatin1(c.offered)), c.current);
}

// The rows with parts of 100 or more rule out folding the parts into one number with two digits
// each. That way 1.0.150 would become 10150 and beat 1.1.0 at 10100, and 1.2.100 would tie with
// 1.3.0 at 10300. The short rows fix further results: an installed 1.0 is not current even against
// 0.0.1, an empty offer leaves 1.0.0 current, and an empty or non-numeric part compares like 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareVersion,
    ::testing::Values(VersionCase{"1.2.10", "1.3.0", false}, VersionCase{"2.0.0", "1.99.99", true},
                      VersionCase{"1.0.0", "1.0.0", true}, VersionCase{"1.0.1", "1.0.0", true},
                      // A part of 100 or more stays in its place.
                      VersionCase{"1.0.150", "1.1.0", false}, VersionCase{"1.1.0", "1.0.150", true},
                      VersionCase{"1.2.100", "1.3.0", false}, VersionCase{"10.0.0", "9.99.99", true},
                      // The rules for short texts stay.
                      VersionCase{"1.0", "0.0.1", false}, VersionCase{"1.0.0", "", true},
                      VersionCase{"1.0.0", "1.2", false}, VersionCase{"1..50", "1.0.50", true},
                      VersionCase{"1..50", "1.0.51", false}, VersionCase{"1.x.3", "1.0.3", true},
                      VersionCase{"1.2.3.9", "1.2.3", true}));

namespace {

// One signing example: the unsigned query goes in, and the expected text is the whole signed query
// including its sign item.
struct SignCase
{
    const char *name;
    QString query;
    QString expected;
};

} // namespace

// The signature with a fixed key and clock: names sorted, empty values left
// out of the text and the digest, values sent percent-encoded; the server's
// verifier accepts every result.
TEST(SignQuery, FixedKeyAndClock)
{
    const QString key = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // The clock is a parameter of signQuery, in seconds, and comes back as the _t item. A fixed
    // value lets the expected text be written out in full.
    const qint64 now = 1700000000;
    // Rebuilds the expected digest without the code under test: the sorted text, then "&" and the
    // key, hashed with MD5 and written as upper-case hex. The text handed in must hold decoded
    // values, since the digest is taken before percent-encoding.
    auto digest = [&](const QString &text) {
        return QString::fromLatin1(
            QCryptographicHash::hash((text + QLatin1Char('&') + key).toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
    };
    // The _t item is not part of the input; signing adds it. It leads here because "_" (0x5F)
    // sorts before the lower-case letters.
    const QString plain = QStringLiteral("_t=1700000000&name=norvel_olvane_client&platform=PC&version=1.0.0");
    const QString noVersion = QStringLiteral("_t=1700000000&name=norvel_olvane_client&platform=PC");
    // Sorting goes by character code, so B (0x42) comes before _t (0x5F), which comes before a
    // (0x61). In the encoded row the value is sent as a%26b%3Dc%2B%25 while its digest covers
    // a&b=c+%, so the two texts differ on purpose.
    const QList<SignCase> cases = {
        {"sorted", QStringLiteral("name=norvel_olvane_client&platform=PC&version=1.0.0"),
         plain + QStringLiteral("&sign=") + digest(plain)},
        {"empty version left out", QStringLiteral("name=norvel_olvane_client&platform=PC&version="),
         noVersion + QStringLiteral("&sign=") + digest(noVersion)},
        {"upper case sorts first", QStringLiteral("b=2&B=1&a=3"),
         QStringLiteral("B=1&_t=1700000000&a=3&b=2&sign=") + digest(QStringLiteral("B=1&_t=1700000000&a=3&b=2"))},
        {"encoded values", QStringLiteral("q=a%26b%3Dc%2B%25&z=%E9%98%85"),
         QStringLiteral("_t=1700000000&q=a%26b%3Dc%2B%25&z=%E9%98%85&sign=")
             + digest(QStringLiteral("_t=1700000000&q=a&b=c+%&z=阅"))},
    };
    for (const SignCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString signedQuery = ravelin::signQuery(c.query, key, now);
        EXPECT_EQ(signedQuery, c.expected);
        EXPECT_TRUE(standin::verifySignature(standin::parseQuery(signedQuery.toUtf8()), key));
        // The same query checked with a key one character longer must be refused, which shows that
        // the verifier's yes depends on the key.
        EXPECT_FALSE(standin::verifySignature(standin::parseQuery(signedQuery.toUtf8()), key + QLatin1Char('0')));
    }
    // Items with outside values keep "&" and "=" inside their values.
    const QString items = ravelin::signQuery(ravelin::QueryItems{{QStringLiteral("version"), QStringLiteral("1&x=2")}}, key, now);
    const standin::QueryItems decoded = standin::parseQuery(items.toUtf8());
    // The three items are _t, version and sign. A split value would make four, and the assertion
    // also guards the index below.
    ASSERT_EQ(decoded.size(), 3);
    EXPECT_EQ(decoded[1], qMakePair(QStringLiteral("version"), QStringLiteral("1&x=2")));
    EXPECT_TRUE(standin::verifySignature(decoded, key));
}

TEST(VersionReply, OnlyATrueStatusIsAReply)
{
    struct Case
    {
        QByteArray body;
        bool ok;
    };
    // Just the JSON boolean true counts as success: the string "true", a missing status, an array,
    // broken text and an empty body are all refused. A true status without a result is still a
    // valid reply.
    const QList<Case> cases = {
        {R"({"status":true,"result":{"version":"1.2.0","url":"http%3A%2F%2Fh%2Fp.7z","md5":"ab","signature":"c2ln","forceupdate":true}})",
         true},
        {R"({"status":true})", true},
        {R"({"status":false,"result":{"version":"1.2.0"}})", false},
        {R"({"status":"true","result":{"version":"1.2.0"}})", false},
        {R"({"result":{"version":"1.2.0"}})", false},
        {"[1,2]", false},
        {"not json", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const ravelin::VersionReply r = ravelin::parseVersionReply(c.body);
        EXPECT_EQ(r.ok, c.ok) << c.body.constData();
    }
    // Relies on the first row being the one with every field filled in, so a new row must not be
    // put before it.
    const ravelin::VersionReply full = ravelin::parseVersionReply(cases[0].body);
    EXPECT_EQ(full.version, QStringLiteral("1.2.0"));
    // The address stays percent-encoded after parsing; decoding it is left to whoever uses it.
    EXPECT_EQ(full.url, QStringLiteral("http%3A%2F%2Fh%2Fp.7z"));
    EXPECT_EQ(full.md5, QStringLiteral("ab"));
    EXPECT_EQ(full.signature, QStringLiteral("c2ln"));
    EXPECT_TRUE(full.forceUpdate);
}

TEST(PackageCheck, MD5AndSignatureMustBothHold)
{
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("p.7z"));
    QFile f(package);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("package bytes");
    // Closing flushes the buffered bytes to disk. The digest and the signature below are computed
    // from the path, so they would otherwise miss them.
    f.close();
    const ravelin::package::KeyPair keys = ravelin::package::generateKeyPair();
    const ravelin::package::KeyPair other = ravelin::package::generateKeyPair();
    ASSERT_EQ(ravelin::package::publicKeyOf(keys.privatePem), keys.publicBase64);
    QString error;
    const QString md5 = QString::fromLatin1(ravelin::package::md5Of(package));
    // The version is signed along with the package, so a signature made for 1.2.0 cannot vouch for
    // the same bytes offered as 1.2.1.
    const QString signature = QString::fromLatin1(ravelin::package::signPackage(package, QStringLiteral("1.2.0"), keys.privatePem, &error));
    ASSERT_EQ(md5, QStringLiteral("%1").arg(QString::fromLatin1(QCryptographicHash::hash("package bytes", QCryptographicHash::Md5).toHex())));
    // An empty result means that signing failed, with the reason in the error text.
    ASSERT_FALSE(signature.isEmpty()) << error.toStdString();
    const QString otherSignature =
        QString::fromLatin1(ravelin::package::signPackage(package, QStringLiteral("1.2.0"), other.privatePem, &error));

    struct Case
    {
        const char *name;
        QString version, md5, signature;
        QByteArray key;
        bool ok;
    };
    // Each row after the first departs from the sound one in a single argument, so a wrong result
    // points at the check for that argument. Capitals in the MD5 are the one departure that is
    // still accepted.
    const QList<Case> cases = {
        {"sound", QStringLiteral("1.2.0"), md5, signature, keys.publicBase64, true},
        {"MD5 in capitals", QStringLiteral("1.2.0"), md5.toUpper(), signature, keys.publicBase64, true},
        {"wrong MD5", QStringLiteral("1.2.0"), QStringLiteral("0123456789abcdef0123456789abcdef"), signature, keys.publicBase64, false},
        {"no MD5", QStringLiteral("1.2.0"), QString(), signature, keys.publicBase64, false},
        {"another version", QStringLiteral("1.2.1"), md5, signature, keys.publicBase64, false},
        {"another key's signature", QStringLiteral("1.2.0"), md5, otherSignature, keys.publicBase64, false},
        {"no signature", QStringLiteral("1.2.0"), md5, QString(), keys.publicBase64, false},
        {"signature not base64", QStringLiteral("1.2.0"), md5, QStringLiteral("!!!"), keys.publicBase64, false},
        {"no key", QStringLiteral("1.2.0"), md5, signature, QByteArray(), false},
        {"key too short", QStringLiteral("1.2.0"), md5, signature, QByteArray("AAAA"), false},
    };
    // checkPackage returns a text that is empty when the package is accepted, hence the comparison
    // of isEmpty with the expected result.
    for (const Case &c : cases)
        EXPECT_EQ(ravelin::checkPackage(package, c.version, c.md5, c.signature, c.key).isEmpty(), c.ok) << c.name;

    // Changing one byte of the package breaks both.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The new content has the same length as the old, so the change shows in the bytes and not in
    // the file size.
    f.write("package bytez");
    f.close();
    EXPECT_FALSE(ravelin::checkPackage(package, QStringLiteral("1.2.0"), md5, signature, keys.publicBase64).isEmpty());
    // With the MD5 brought up to date for the changed file, the old signature is the one thing
    // left that can refuse it.
    const QString newMd5 = QString::fromLatin1(ravelin::package::md5Of(package));
    EXPECT_FALSE(ravelin::checkPackage(package, QStringLiteral("1.2.0"), newMd5, signature, keys.publicBase64).isEmpty());
}

namespace {

struct BoxCase
{
    int type;
    const char *title;
    const char *titleZh;
    QList<QPair<QMessageBox::StandardButton, QString>> buttons; // with their Chinese texts
};

// The texts are sorted because the order of the buttons may depend on the platform's style.
// Expected lists have to be sorted the same way before comparing.
QStringList buttonTexts(DQMsgBox *box)
{
    QStringList texts;
    for (QAbstractButton *b : box->buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

} // namespace

TEST(DQMsgBox, EveryTypeStartsFromTheResetInEnglishAndChinese)
{
    ravelinInitResources();
    using SB = QMessageBox;
    // Type 9 lies outside the run from 0 to 6 and expects the same title and button as type 0,
    // which pins down the fallback for an unknown type.
    const QList<BoxCase> cases = {
        {0, "Warning", "警告", {{SB::Ok, QStringLiteral("确定")}}},
        {1, "Warning", "警告", {{SB::Yes, QStringLiteral("是")}, {SB::No, QStringLiteral("否")}}},
        {2, "Warning", "警告", {{SB::Ok, QStringLiteral("确定")}, {SB::Cancel, QStringLiteral("取消")}}},
        {3, "Information", "信息", {{SB::Ok, QStringLiteral("确定")}}},
        {4, "Information", "信息", {{SB::Yes, QStringLiteral("是")}, {SB::No, QStringLiteral("否")}}},
        {5, "Information", "信息", {{SB::Ok, QStringLiteral("确定")}, {SB::Cancel, QStringLiteral("取消")}}},
        {6, "Information", "信息",
         {{SB::Yes, QStringLiteral("是")}, {SB::No, QStringLiteral("否")}, {SB::Cancel, QStringLiteral("取消")}}},
        {9, "Warning", "警告", {{SB::Ok, QStringLiteral("确定")}}},
    };
    const QMap<QMessageBox::StandardButton, QString> english = {
        {SB::Ok, QStringLiteral("OK")}, {SB::Yes, QStringLiteral("Yes")}, {SB::No, QStringLiteral("No")}, {SB::Cancel, QStringLiteral("Cancel")}};
    QTranslator chinese;
    // Stops the test here if the translation does not load, as the Chinese pass would then fail on
    // every text.
    ASSERT_TRUE(loadRavelinTranslation(chinese));
    for (const bool zh : {false, true}) {
        if (zh)
            QCoreApplication::installTranslator(&chinese);
        // Fetched after the translator is installed, and deleted at the end of each pass, so that
        // the Chinese pass gets a box of its own built with the translation in place.
        DQMsgBox *box = DQMsgBox::GetInstance();
        for (const BoxCase &c : cases) {
            SCOPED_TRACE(c.type);
            // The busiest box first: each type starts from the reset.
            box->setType(6);
            box->setDetailedText(QStringLiteral("left over"));
            // The box now carries three buttons and a detailed text from the lines above. For type
            // 0 it must shrink to a single OK button and lose that text.
            box->setType(c.type);
            EXPECT_EQ(box->windowTitle(), zh ? QString::fromUtf8(c.titleZh) : QString::fromLatin1(c.title));
            QStringList expected;
            QMessageBox::StandardButtons which;
            for (const auto &b : c.buttons) {
                expected << (zh ? b.second : english.value(b.first));
                // Collects the row's buttons as flags. Comparing the whole set below catches a
                // button left over from type 6 as well as one that is missing.
                which |= b.first;
            }
            expected.sort();
            EXPECT_EQ(buttonTexts(box), expected);
            EXPECT_EQ(box->standardButtons(), which);
            EXPECT_TRUE(box->detailedText().isEmpty());
            // The picture the box asks for is not shipped: no icon shows.
            EXPECT_TRUE(box->iconPixmap().isNull());
            EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        }
        // Shown, the buttons stay centred whatever the style lays out.
        box->show();
        // The next line dereferences the result, so a box without a button row has to end the test
        // here.
        ASSERT_TRUE(box->findChild<QDialogButtonBox *>());
        EXPECT_TRUE(box->findChild<QDialogButtonBox *>()->centerButtons());
        box->hide();
        DQMsgBox::DeleteInstance();
    }
    // Takes the Chinese texts out of the application again, so that the rest of this test and
    // later ones run without them.
    QCoreApplication::removeTranslator(&chinese);

    // Unattended, the box prints its title and text and counts as OK.
    qputenv("TALLMARK_ANSWER_STARTUP_BOXES", "1");
    DQMsgBox *box = DQMsgBox::GetInstance();
    // Type 1 offers Yes and No but no OK, so the OK result below cannot stem from a button of this
    // box.
    box->setType(1);
    box->setText(QStringLiteral("text"));
    EXPECT_EQ(box->exec(), int(QMessageBox::Ok));
    DQMsgBox::DeleteInstance();
    // The environment belongs to the whole process; left set, the variable would also reach the
    // tests that run after this one.
    qunsetenv("TALLMARK_ANSWER_STARTUP_BOXES");
}

namespace {

// A file that cannot be opened gives the marker "<missing>", which keeps it apart from an empty
// file and matches the marker used in the settings table.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Has to return void, because the ASSERT macros leave the function with a plain return. A failure
// here ends this helper, not the test that called it. The file is closed when the helper returns,
// so the caller can read the bytes at once.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A program folder of its own for the settings file, named to the launch
// context while it lives.
struct ProgramFolder
{
    // The temporary folder already exists at this point, since members are built before the
    // constructor's body runs.
    ProgramFolder() { qputenv("TALLMARK_PROGRAM_DIR", dir.path().toUtf8()); }
    // Runs before the folder member is destroyed, so the variable is gone before the directory it
    // names is removed.
    ~ProgramFolder() { qunsetenv("TALLMARK_PROGRAM_DIR"); }
    QString ini() const { return dir.filePath(QStringLiteral("Application.ini")); }
    QTemporaryDir dir;
};

} // namespace

// Settings files as people and other tools leave them. A version write is
// judged by itself (what the settings reader met while reading says nothing
// about it), changes the version's line and no other byte, and reads back.
TEST(LaunchContext, EachVersionWriteIsJudgedByItselfAndChangesOnlyItsLine)
{
    // Must outlive the launch contexts used below, which find their settings through the variable
    // it sets.
    const ProgramFolder folder;
    ASSERT_TRUE(folder.dir.isValid());
    const QString ini = folder.ini();
    struct Case
    {
        const char *name;
        QByteArray before; // "<missing>": no file
        QByteArray after;
    };
    // The rows fix where a new line goes and how it ends. Without a Version the line is put
    // directly below [App] with the file's own CRLF; without an [App] section the unfinished last
    // line x=1 is ended first and the section follows. A last line without a line break stays
    // without one, spaces around "=" stay, and Version=9 in another section is not touched.
    const QList<Case> cases = {
        {"a # comment", "# settings of the client\n[App]\nVersion=1.0.0\nNorVelServer=http://h\n",
         "# settings of the client\n[App]\nVersion=1.1.0\nNorVelServer=http://h\n"},
        {"a line without =", "[App]\nVersion=1.0.0\njust a line\nNorVelServer=http://h\n",
         "[App]\nVersion=1.1.0\njust a line\nNorVelServer=http://h\n"},
        {"a byte-order mark with CRLF", "\xef\xbb\xbf[App]\r\nVersion=1.0.0\r\nNorVelServer=http://h\r\n",
         "\xef\xbb\xbf[App]\r\nVersion=1.1.0\r\nNorVelServer=http://h\r\n"},
        {"comments, blank lines and unsorted keys",
         "; made by hand\n\n[App]\nZeta=1\n\nVersion = 1.0.0\n; old server below\nNorVelServer=http://h\n",
         "; made by hand\n\n[App]\nZeta=1\n\nVersion = 1.1.0\n; old server below\nNorVelServer=http://h\n"},
        {"no version yet", "[App]\r\nNorVelServer=http://h\r\n", "[App]\r\nVersion=1.1.0\r\nNorVelServer=http://h\r\n"},
        {"another section's Version", "[Other]\nVersion=9\n[App]\nVersion=1.0.0", "[Other]\nVersion=9\n[App]\nVersion=1.1.0"},
        {"no App section", "[Other]\nx=1", "[Other]\nx=1\n[App]\nVersion=1.1.0\n"},
        {"no file", "<missing>", "[App]\nVersion=1.1.0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row wrote; the "no file" row depends on this, as it writes
        // nothing itself.
        QFile::remove(ini);
        if (c.before != "<missing>")
            writeBytes(ini, c.before);
        ravelin::DQLaunchContext *ctx = ravelin::DQLaunchContext::GetInstance();
        ctx->InitializeLanuchContext();
        QString version;
        ctx->GetVersion(version); // the file is read first, as the updater does
        EXPECT_TRUE(ctx->WriteVersion(QStringLiteral("1.1.0")));
        EXPECT_EQ(fileBytes(ini), c.after);
        ctx->GetVersion(version);
        EXPECT_EQ(version, QStringLiteral("1.1.0"));
        // The same value again leaves the file as it is.
        EXPECT_TRUE(ctx->WriteVersion(QStringLiteral("1.1.0")));
        EXPECT_EQ(fileBytes(ini), c.after);
        // The read above could be answered from what this instance remembers. A fresh instance has
        // to take the version from the file, which shows that the write reached the disk.
        ravelin::DQLaunchContext::DeleteInstance();
        ravelin::DQLaunchContext::GetInstance()->GetVersion(version);
        EXPECT_EQ(version, QStringLiteral("1.1.0"));
        ravelin::DQLaunchContext::DeleteInstance();
    }
}

// The updater's waits come from the settings, each with its default where
// the file says nothing usable.
TEST(LaunchContext, WaitsComeFromTheSettingsOrTheirDefaults)
{
    const ProgramFolder folder;
    ASSERT_TRUE(folder.dir.isValid());
    const QString ini = folder.ini();
    struct Case
    {
        const char *name;
        QByteArray file;
        int stallMs;
        int busyMs;
    };
    // Both waits are in milliseconds. A missing key, a text such as "soon", an empty value, zero
    // and a negative number all lead to the defaults of 30000 and 60000, so a wait of 0 cannot be
    // set.
    const Case cases[] = {
        {"nothing set", "[App]\nVersion=1.0.0\n", 30000, 60000},
        {"both set", "[App]\nUpdateStallTimeoutMs=1500\nUpdateBusyWaitMs=2500\n", 1500, 2500},
        {"not numbers", "[App]\nUpdateStallTimeoutMs=soon\nUpdateBusyWaitMs=\n", 30000, 60000},
        {"zero and below", "[App]\nUpdateStallTimeoutMs=0\nUpdateBusyWaitMs=-5\n", 30000, 60000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file must be in place before the context is initialized, as the waits are read from
        // it.
        writeBytes(ini, c.file);
        ravelin::DQLaunchContext *ctx = ravelin::DQLaunchContext::GetInstance();
        ctx->InitializeLanuchContext();
        EXPECT_EQ(ctx->stallTimeoutMs(), c.stallMs);
        EXPECT_EQ(ctx->busyWaitMs(), c.busyMs);
        // The context is a single shared instance; deleting it keeps this row's waits from being
        // seen by the next row.
        ravelin::DQLaunchContext::DeleteInstance();
    }
}

// Values that are not plain texts are written as the settings reader
// expects them, and the file keeps its mode.
TEST(IniFile, AnyValueReadsBackAndTheModeStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("a.ini"));
    writeBytes(ini, "; kept\n[App]\nVersion=1.0.0\n");
    // Owner-only access differs from the mode a new file usually gets, so replacing the file
    // without carrying its mode over would show in the check below.
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0600), 0);
    // Each value has something the INI format treats specially: ";" starts a comment, ","
    // separates a list, outer spaces are trimmed, "@" introduces typed values, and quotes and
    // backslashes need escaping. The null text at the end reads back as an empty one, which
    // QString counts as equal.
    const QStringList values = {QStringLiteral("1.1.0 beta"), QStringLiteral("a;b,c"), QStringLiteral("  spaced  "),
                                QStringLiteral("版本一"), QStringLiteral("@odd"), QStringLiteral("q\"uote\\d"),
                                QStringLiteral("http://h:8/p?x=1&y=%20"), QString()};
    // The values go into the same file one after another, so each round also replaces whatever
    // quoting the previous value needed.
    for (const QString &value : values) {
        SCOPED_TRACE(value.toStdString());
        QString error;
        ASSERT_TRUE(ravelin::setIniValue(ini, QStringLiteral("App"), QStringLiteral("Version"), value, &error))
            << error.toStdString();
        QSettings read(ini, QSettings::IniFormat);
        // Qt 5 reads INI bytes as Latin-1 unless told otherwise, which would garble a value stored
        // as plain UTF-8.
        read.setIniCodec("UTF-8");
        EXPECT_EQ(read.value(QStringLiteral("App/Version")).toString(), value);
        // Stops at the equals sign because the stored form of the value may be quoted or escaped;
        // what precedes it must be unchanged.
        EXPECT_TRUE(fileBytes(ini).startsWith("; kept\n[App]\nVersion="));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(ini).constData(), &st), 0);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Nothing is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.ini")});
}
