#pragma once

// The updater's own request signature and version reply (it links none of
// the service libraries).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace ravelin {

using QueryItems = QList<QPair<QString, QString>>;

// Signs a query: adds "_t" (nowSeconds), sorts the items by name, leaves out
// items with an empty value, and appends "sign", the upper-case hex MD5 of
// the joined decoded items + "&" + key. Names and values are sent
// percent-encoded, so a value holding "&", "=", "+" or "%" reaches the server
// as it was signed.
QString signQuery(const QueryItems &items, const QString &key, qint64 nowSeconds);
// The same for a query text ("name=value&..."), split and decoded first.
QString signQuery(const QString &query, const QString &key, qint64 nowSeconds);

// {"status": true, "result": {"version", "url", "md5", "signature", "forceupdate"}}
struct VersionReply
{
    bool ok = false;
    QString version;
    QString url;        // as sent (percent-encoded)
    QString md5;        // hex MD5 of the package
    QString signature;  // base64 Ed25519 signature (see PackageCheck.h)
    bool forceUpdate = false;
};

// Fails (ok false) unless the text is a JSON object whose "status" is true.
VersionReply parseVersionReply(const QByteArray &body);

} // namespace ravelin
