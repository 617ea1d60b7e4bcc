/*
 * Turns request parameters into a signed query text and reads the server's JSON answer about a
 * version. The overload for query text only splits and decodes it, then hands the items to the
 * list overload, where the signing happens. The calls share no state: the time comes in as an
 * argument, and a reply is returned by value.
 */
#include "SignQuery.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace ravelin {

QString signQuery(const QueryItems &items, const QString &key, qint64 nowSeconds)
{
    QueryItems sorted = items;
    sorted.append({QStringLiteral("_t"), QString::number(nowSeconds)});
    // Stable, so items that share a name keep their given order, on which the signature depends.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString signedText;
    QString sent;
    for (const auto &item : qAsConst(sorted)) {
        if (item.second.isEmpty())
            continue;
        // Both texts grow in step. With b="x&y", a="1" and time 5, "_t=5&a=1&b=x&y" is signed and
        // "_t=5&a=1&b=x%26y" is sent.
        if (!signedText.isEmpty()) {
            signedText += QLatin1Char('&');
            sent += QLatin1Char('&');
        }
        signedText += item.first + QLatin1Char('=') + item.second;
        sent += QString::fromLatin1(QUrl::toPercentEncoding(item.first)) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    }
    const QByteArray digest = QCryptographicHash::hash(signedText.toUtf8() + '&' + key.toUtf8(), QCryptographicHash::Md5)
                                  .toHex()
                                  .toUpper();
    if (!sent.isEmpty())
        sent += QLatin1Char('&');
    return sent + QStringLiteral("sign=") + QString::fromLatin1(digest);
}

QString signQuery(const QString &query, const QString &key, qint64 nowSeconds)
{
    return signQuery(QUrlQuery(query).queryItems(QUrl::FullyDecoded), key, nowSeconds);
}

VersionReply parseVersionReply(const QByteArray &body)
{
    VersionReply reply;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return reply;
    const QJsonObject o = doc.object();
    const QJsonValue status = o.value(QStringLiteral("status"));
    // Only a JSON true counts; the text "true" or the number 1 leaves ok false.
    if (!status.isBool() || !status.toBool())
        return reply;
    // A missing member reads as empty text or false and does not clear ok.
    const QJsonObject result = o.value(QStringLiteral("result")).toObject();
    reply.version = result.value(QStringLiteral("version")).toString();
    reply.url = result.value(QStringLiteral("url")).toString();
    reply.md5 = result.value(QStringLiteral("md5")).toString();
    reply.signature = result.value(QStringLiteral("signature")).toString();
    reply.forceUpdate = result.value(QStringLiteral("forceupdate")).toBool();
    reply.ok = true;
    return reply;
}

} // namespace ravelin
