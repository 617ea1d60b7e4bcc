/*
 * Parses query strings and computes and checks their MD5 signature. Parsing keeps item order and
 * duplicates; signing sorts a copy, so the order of differently named items doesn't affect the
 * digest. verifySignature takes the signature item out and digests the rest with signatureOf.
 */
#include "Signature.h"

#include <QCryptographicHash>

#include <algorithm>

namespace standin {

static QString decode(const QByteArray &raw)
{
    // Sized: an encoded NUL stays in the value instead of ending it.
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QueryItems parseQuery(const QByteArray &query)
{
    QueryItems items;
    if (query.isEmpty())
        return items;
    for (const QByteArray &part : query.split('&')) {
        if (part.isEmpty())
            continue;
        // An item without "=" gets an empty value and so drops out of the signed text.
        const int eq = part.indexOf('=');
        if (eq < 0)
            items.append({decode(part), QString()});
        else
            items.append({decode(part.left(eq)), decode(part.mid(eq + 1))});
    }
    return items;
}

// Example: b=2, a=1 and an empty c with key K digest "a=1&b=2&K" to upper-case hex.
QString signatureOf(const QueryItems &itemsWithoutSign, const QString &key)
{
    QueryItems sorted = itemsWithoutSign;
    // Stable, so items with the same name keep their query order, which matters to the digest.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    for (const auto &item : sorted) {
        if (item.second.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += item.first + QLatin1Char('=') + item.second;
    }
    // The "&" precedes the key even when no item is left.
    QByteArray bytes = text.toUtf8();
    bytes += '&';
    bytes += key.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

bool verifySignature(const QueryItems &items, const QString &key)
{
    // The last "sign" is the signature; an earlier one (a query signed twice)
    // is an ordinary item of the signed text.
    int last = -1;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].first == QLatin1String("sign"))
            last = i;
    if (last < 0 || items[last].second.isEmpty())
        return false;
    QueryItems rest = items;
    const QString sign = rest.takeAt(last).second;
    return signatureOf(rest, key) == sign;
}

} // namespace standin
