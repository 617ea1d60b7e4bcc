/*
 * Checks Corriden's request signing, digests, version order and masking of secrets against
 * written-out results. The signing tests share a fixture that fixes the clock, so a whole signed
 * query can be predicted; the expected sign is computed here with Qt's MD5 rather than by
 * Corriden. Some signed queries also go through standin's parser and verifier, which shows that
 * what was signed is what gets decoded. Table-driven tests run one body over many cases.
 */
#include "Corriden.h"
#include "DQLaunchContext.h"
#include "Signature.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// The "_t" literals in the cases below spell out this number, so both must change together.
constexpr qint64 kT = 1700000000;

// The expected signs use DQLaunchContext's default key, so these tests pass only while Corriden
// signs with that same key.
QString key()
{
    return QString::fromLatin1(DQLaunchContext::defaultSignKey());
}

// Upper-case hex over the UTF-8 bytes, the form "sign" takes; Corriden::MD5Encryption gives lower
// case instead.
QString md5Upper(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

class SignatureTest : public ::testing::Test
{
protected:
    void SetUp() override { Corriden::SetClockForTesting([] { return kT; }); }
    // An empty function replaces the fixed clock, so the fixed time does not outlive the test.
    void TearDown() override { Corriden::SetClockForTesting({}); }
};

// One query with its two expected forms: signedText is sorted, decoded and without empty items,
// while prefix keeps the order given and the encoding.
struct SignCase
{
    const char *query;
    const char *signedText; // before "&" + key
    const char *prefix;     // the returned query before "sign="
};

// GoogleTest finds this by the argument's namespace and names a failing case by its query instead
// of dumping the struct's bytes.
void PrintTo(const SignCase &c, std::ostream *os) { *os << c.query; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class SignTable : public SignatureTest, public ::testing::WithParamInterface<SignCase>
{
};

TEST_P(SignTable, SignsSortedNonEmptyItemsAndKeepsQueryOrder)
{
    const SignCase &c = GetParam();
    const QString out = Corriden::MD5SignedParamString(QString::fromUtf8(c.query));
    // For "b=2&a=1" the hashed text is "_t=1700000000&a=1&b=2&" followed by the key.
    const QString expectedSign = md5Upper(QString::fromUtf8(c.signedText) + "&" + key());
    EXPECT_EQ(out, QString::fromUtf8(c.prefix) + "sign=" + expectedSign);
}

// Names sort by character code: "Z" (0x5A) comes before "_" (0x5F), and "a" (0x61) after it, so
// Z=1 is signed ahead of _t. Equal names keep their query order, as a=1 before a=0. Items without
// a value ("a=", "flag") stay in the returned query but are left out of the signed text.
INSTANTIATE_TEST_SUITE_P(
    Queries, SignTable,
    ::testing::Values(
        SignCase{"b=2&a=1", "_t=1700000000&a=1&b=2", "b=2&a=1&_t=1700000000&"},
        SignCase{"a=&b=2", "_t=1700000000&b=2", "a=&b=2&_t=1700000000&"},
        SignCase{"a=1&a=0", "_t=1700000000&a=1&a=0", "a=1&a=0&_t=1700000000&"},
        SignCase{"Z=1&a=1", "Z=1&_t=1700000000&a=1", "Z=1&a=1&_t=1700000000&"},
        SignCase{"", "_t=1700000000", "_t=1700000000&"},
        SignCase{"flag&b=2", "_t=1700000000&b=2", "flag&b=2&_t=1700000000&"},
        SignCase{"json={\"a\":1}", "_t=1700000000&json={\"a\":1}", "json=%7B%22a%22:1%7D&_t=1700000000&"},
        SignCase{"name=张 三", "_t=1700000000&name=张 三",
                 "name=%E5%BC%A0%20%E4%B8%89&_t=1700000000&"}));

TEST_F(SignatureTest, SigningTwiceAddsSecondTimeAndSign)
{
    const QString once = Corriden::MD5SignedParamString(QStringLiteral("a=1"));
    const QString twice = Corriden::MD5SignedParamString(once);
    // The sign ends the query, so everything after the first "sign=" is its value.
    const QString firstSign = once.section(QStringLiteral("sign="), 1);
    // The first sign counts as an ordinary item the second time: it is sorted behind "a" and
    // hashed with the rest.
    const QString expected = md5Upper("_t=1700000000&_t=1700000000&a=1&sign=" + firstSign + "&" + key());
    EXPECT_EQ(twice, once + "&_t=1700000000&sign=" + expected);
    // The server accepts it: the last sign is the signature.
    EXPECT_TRUE(standin::verifySignature(standin::parseQuery(twice.toUtf8()), key()));
}

// The two results can be compared as whole strings only because the fixed clock gives both the
// same "_t".
TEST_F(SignatureTest, QueryOverloadMatchesStringOverload)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("norvelID"), QStringLiteral("t001"));
    q.addQueryItem(QStringLiteral("platform"), QStringLiteral("PC"));
    EXPECT_EQ(Corriden::MD5SignedParamString(q),
              Corriden::MD5SignedParamString(QStringLiteral("norvelID=t001&platform=PC")));
}

TEST_F(SignatureTest, ServerAcceptsClientSignatureAndRejectsTampering)
{
    const QString out = Corriden::MD5SignedParamString(QStringLiteral("norvelID=t001&platform=PC&version=1.0.0"));
    EXPECT_TRUE(standin::verifySignature(standin::parseQuery(out.toUtf8()), key()));
    QString tampered = out;
    // Changes a signed value but leaves the old sign in place, so the hash no longer fits.
    tampered.replace(QStringLiteral("t001"), QStringLiteral("t002"));
    EXPECT_FALSE(standin::verifySignature(standin::parseQuery(tampered.toUtf8()), key()));
    // The untouched query must fail too when it is checked with a different key.
    EXPECT_FALSE(standin::verifySignature(standin::parseQuery(out.toUtf8()), QStringLiteral("0123456789abcdef0123456789abcdef")));
}

// Values from outside (typed text, JSON documents) must arrive exactly as
// they were signed, whatever characters they hold.
TEST_F(SignatureTest, SignedParamsEncodeEveryValueFully)
{
    // These values hold characters that would change the query if sent as they are: "&" would end
    // the item, "%41" would decode to "A", and "&sign=forged" would add a sign of its own.
    const Corriden::QueryItems items = {
        {QStringLiteral("json"), QStringLiteral("{\"a\":\"x&y=z\",\"p\":\"50%25 + 1\"}")},
        {QStringLiteral("search"), QStringLiteral("a+b %41 &sign=forged")},
        {QStringLiteral("name"), QStringLiteral("王小明")},
        {QStringLiteral("empty"), QString()},
    };
    const QString out = Corriden::MD5SignedParams(items);
    const standin::QueryItems decoded = standin::parseQuery(out.toUtf8());
    // Four items plus "_t" and "sign" make six, so the empty item must still be sent. The size is
    // asserted because the loop below indexes decoded by it.
    ASSERT_EQ(decoded.size(), items.size() + 2);
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(decoded[i].first, items[i].first);
        // A null QString equals an empty one, so the item named "empty" passes after decoding.
        EXPECT_EQ(decoded[i].second, items[i].second);
    }
    EXPECT_EQ(decoded[items.size()].first, QStringLiteral("_t"));
    EXPECT_EQ(decoded[items.size()].second, QStringLiteral("1700000000"));
    EXPECT_TRUE(standin::verifySignature(decoded, key()));
    // Only the "sign" this call added is present.
    EXPECT_EQ(out.count(QStringLiteral("&sign=")), 1);
}

TEST(Corriden, Md5OfTextIsLowerCaseHex)
{
    EXPECT_EQ(Corriden::MD5Encryption(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // A null string hashes as zero bytes, which gives MD5's well-known empty digest.
    EXPECT_EQ(Corriden::MD5Encryption(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(Corriden, FileMd5IsBase64AndMissingFileReadsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    // Closing flushes QFile's buffer, so the digest below reads all three bytes.
    f.close();
    // The same 16 digest bytes as for "abc" above, written as Base64 (24 characters) instead of
    // hex.
    EXPECT_EQ(Corriden::FileMD5Encryption(path), QStringLiteral("kAFQmDzST7DWlj99KOF/cg=="));
    // A missing file gives the digest of zero bytes, not an empty string, so the result alone does
    // not tell a caller that the file was absent.
    EXPECT_EQ(Corriden::FileMD5Encryption(dir.filePath(QStringLiteral("missing"))),
              QStringLiteral("1B2M2Y8AsgTpgAmY7PhCfg=="));
}

// Here a is the installed version and b the offered one; sameOrLater means no update is due.
struct VersionCase
{
    const char *a;
    const char *b;
    bool sameOrLater;
};

void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.a << " vs " << c.b; }

class VersionTable : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionTable, ComparesPartByPart)
{
    const VersionCase &c = GetParam();
    EXPECT_EQ(Corriden::IsVersionSame(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.sameOrLater)
        << c.a << " vs " << c.b;
}

// The first differing part decides: "1.2.100" is older than "1.3.0" because 2 is less than 3,
// whatever follows. "1..3." splits into 1, an empty part read as 0, 3 and an ignored fourth, so it
// is later than "1.0.2".
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTable,
    ::testing::Values(VersionCase{"1.2.3", "1.2.3", true}, VersionCase{"2.0.0", "1.9.9", true},
                      VersionCase{"1.2.3", "1.2.10", false}, VersionCase{"1.2", "", false},
                      VersionCase{"1.2.3", "", true}, VersionCase{"", "", false},
                      // A part over 99 does not spill into the next one.
                      VersionCase{"1.2.100", "1.3.0", false}, VersionCase{"1.3.0", "1.2.100", true},
                      VersionCase{"1.10.0", "1.9.99", true}, VersionCase{"10.0.0", "9.99.99", true},
                      VersionCase{"1.2.3.9", "1.2.3", true}, VersionCase{"1.x.3", "1.0.3", true},
                      VersionCase{"1.2.3", "1.2", false}, VersionCase{"1..3.", "1.0.2", true}));

struct MaskCase
{
    const char *in;
    const char *out;
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.in; }

class MaskTable : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(MaskTable, HidesPasswordAndSign)
{
    EXPECT_EQ(Corriden::MaskSecrets(QString::fromUtf8(GetParam().in)), QString::fromUtf8(GetParam().out));
}

// Names must match whole, so "mypassword" and "design" keep their values. In a query the hidden
// value runs to the next "&"; in JSON it runs to the closing quote, past the escaped one in
// "p\"w", and the spacing around it stays.
INSTANTIATE_TEST_SUITE_P(
    Texts, MaskTable,
    ::testing::Values(
        MaskCase{"http://h/login?norvelID=t1&password=s3cr%26t&_t=1&sign=ABCDEF",
                 "http://h/login?norvelID=t1&password=***&_t=1&sign=***"},
        MaskCase{"password=abc", "password=***"},
        MaskCase{"{\"password\": \"p\\\"w\", \"sign\":\"X\", \"name\":\"n\"}",
                 "{\"password\": \"***\", \"sign\":\"***\", \"name\":\"n\"}"},
        MaskCase{"mypassword=keep&design=keep", "mypassword=keep&design=keep"},
        MaskCase{"no secrets here", "no secrets here"}));

} // namespace
