/*
 * Signs request parameters, computes MD5 digests and masks secrets in text. Signing appends the
 * time as _t, digests the sorted items together with the key from DQLaunchContext, and adds the
 * digest last as sign. The time comes from a replaceable clock, shared by all callers and guarded
 * by a mutex.
 */
#include "Corriden.h"

#include "DQLaunchContext.h"
#include "VersionCompare.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <unistd.h>

namespace {

QMutex g_clockMutex;
std::function<qint64()> g_clock;

// The replacement clock runs with the mutex held, so it must not call SetClockForTesting or sign
// anything itself, or it would deadlock.
qint64 nowSeconds()
{
    QMutexLocker lock(&g_clockMutex);
    if (g_clock)
        return g_clock();
    return QDateTime::currentSecsSinceEpoch();
}

// The digest of the sorted, non-empty items and the key, upper-case hex.
QString digestOf(Corriden::QueryItems items)
{
    // Sorting works on the by-value copy, so the caller's order is untouched. Being stable, it
    // keeps repeated names in their given order, and that order affects the digest.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    for (const auto &item : qAsConst(items)) {
        // Empty values are left out of the digest only; the signing methods still send them.
        if (item.second.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += item.first + QLatin1Char('=') + item.second;
    }
    // The separator is added even when no item is left. Items b=2, a=1 and an empty c give
    // "a=1&b=2&" followed by the key.
    QByteArray bytes = text.toUtf8();
    bytes += '&';
    bytes += Corriden::SignKey().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace

Corriden::~Corriden() = default;

// Passing an empty function brings back the system clock.
void Corriden::SetClockForTesting(std::function<qint64()> clock)
{
    QMutexLocker lock(&g_clockMutex);
    g_clock = std::move(clock);
}

QString Corriden::SignKey()
{
    QString key;
    DQLaunchContext::GetInstance()->GetSignKey(key);
    return key;
}

QString Corriden::MD5SignedParamString(const QUrlQuery &query)
{
    QUrlQuery copy = query;
    // The time must be added before the digest is taken so that sign covers it; sign itself is
    // added afterwards.
    copy.addQueryItem(QStringLiteral("_t"), QString::number(nowSeconds()));
    // The digest is taken over decoded text, while the returned string is percent-encoded.
    const QueryItems items = copy.queryItems(QUrl::FullyDecoded);
    copy.addQueryItem(QStringLiteral("sign"), digestOf(items));
    return copy.toString(QUrl::FullyEncoded);
}

QString Corriden::MD5SignedParamString(const QString &query)
{
    return MD5SignedParamString(QUrlQuery(query));
}

QString Corriden::MD5SignedParams(const QueryItems &items)
{
    QueryItems all = items;
    all.append({QStringLiteral("_t"), QString::number(nowSeconds())});
    const QString sign = digestOf(all);
    QString out;
    // The output keeps the caller's order; sorting matters only to the digest.
    for (const auto &item : qAsConst(all)) {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += QString::fromLatin1(QUrl::toPercentEncoding(item.first)) + QLatin1Char('=')
               + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    }
    out += QStringLiteral("&sign=") + sign;
    return out;
}

QString Corriden::MD5Encryption(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Returns Base64, not hex as MD5Encryption does. The whole file is read into memory, and one that
// cannot be opened gives the digest of empty data.
QString Corriden::FileMD5Encryption(const QString &path)
{
    QByteArray content;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        content = file.readAll();
        file.close();
    }
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64());
}

bool Corriden::IsRunAsAdministrator()
{
    return ::geteuid() == 0;
}

bool Corriden::IsVersionSame(const QString &a, const QString &b)
{
    return tallmark::isVersionSameOrLater(a, b);
}

QString Corriden::MaskSecrets(const QString &text)
{
    // The name must stand at the start or after a delimiter, so "mypassword=" is not matched.
    // "?sign=AB&x=1" becomes "?sign=***&x=1".
    static const QRegularExpression queryItem(
        QStringLiteral("(^|[?&\\s\"'])(password|sign)=([^&\\s\"']*)"));
    // An escaped character counts as part of the value, so a \" inside the string does not end the
    // match early.
    static const QRegularExpression jsonMember(
        QStringLiteral("(\"(?:password|sign)\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\""));
    QString out = text;
    out.replace(queryItem, QStringLiteral("\\1\\2=***"));
    out.replace(jsonMember, QStringLiteral("\\1\"***\""));
    return out;
}
