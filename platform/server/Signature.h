#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace standin {

using QueryItems = QList<QPair<QString, QString>>;

// Splits a query string at "&" and at the first "=" of each item and
// percent-decodes names and values as UTF-8. "+" stays "+": the client signs
// what QUrlQuery decodes, and QUrlQuery does not turn "+" into a blank.
QueryItems parseQuery(const QByteArray &query);

// Checks the "sign" item of a query against MD5(sorted non-empty items + "&" + key).
// Accepts both the client's form (original order, then "_t", then "sign") and
// the updater's form (already sorted), as both digest the same text.
bool verifySignature(const QueryItems &items, const QString &key);

// The digest the client computes, for tests and scripted replies.
QString signatureOf(const QueryItems &itemsWithoutSign, const QString &key);

} // namespace standin
