#pragma once

// Statement helpers shared by the data-access objects (internal).

#include <QDebug>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

namespace pm::sql {

// Prepares the statement and binds the values by position, all as inputs,
// then executes it.
inline bool prepareExec(QSqlQuery &q, const QString &sql, const QVariantList &binds = {})
{
    if (!q.prepare(sql))
        return false;
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i), QSql::In);
    return q.exec();
}

// "?" for the first value, ",?" for each further one.
inline QString placeholders(int count)
{
    QString out;
    out.reserve(count * 2);
    for (int i = 0; i < count; ++i)
        out += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    return out;
}

// True when there are `expected` column lists, all of one length.
inline bool columnsWellFormed(const QVector<QVariantList> &columns, int expected)
{
    if (columns.size() < expected || expected <= 0)
        return false;
    const int rows = columns.at(0).size();
    for (int i = 1; i < expected; ++i)
        if (columns.at(i).size() != rows)
            return false;
    return true;
}

// Prepares the statement, binds the first `count` column lists in order and
// runs it once per row as a batch.
inline bool prepareExecBatch(QSqlQuery &q, const QString &sql, const QVector<QVariantList> &columns, int count)
{
    if (!q.prepare(sql))
        return false;
    for (int i = 0; i < count; ++i)
        q.addBindValue(columns.at(i), QSql::In);
    return q.execBatch();
}

} // namespace pm::sql

// Logs the query's last error at critical level (with the calling
// operation's source location) and makes the operation fail.
#define PM_SQL_FAIL(q)                                                                                       \
    do {                                                                                                     \
        qCritical().noquote() << (q).lastError().text();                                                     \
        return false;                                                                                        \
    } while (0)

// Logs and fails when the column lists of a batch write do not match its
// placeholders.
#define PM_CHECK_COLUMNS(columns, expected)                                                                  \
    do {                                                                                                     \
        if (!::pm::sql::columnsWellFormed((columns), (expected))) {                                          \
            qCritical().noquote() << QStringLiteral("batch write needs %1 value lists of equal length")     \
                                         .arg(expected);                                                     \
            return false;                                                                                    \
        }                                                                                                    \
    } while (0)
