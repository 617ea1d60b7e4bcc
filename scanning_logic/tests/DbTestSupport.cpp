/*
 * Gives database tests direct SQL access, a recorder of the statements SQLite runs, and
 * column-wise data for batch writes. The query helpers work on whatever open connection they are
 * handed. The recorder registers itself on the connection's native handle; SQLite then calls back
 * into it, and a mutex guards the list shared by that callback and the readers. The two column
 * builders turn rows into one value list per table column, so a value's position in its list
 * identifies its row.
 */
#include "DbTestSupport.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pmtest {

void execOrFail(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

QSqlDatabase rawConnection(const QString &path, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open());
    return db;
}

void closeRaw(const QString &name)
{
    {
        // This handle has to go out of scope before removeDatabase, or Qt warns that the
        // connection is still in use. Passing false stops the lookup from reopening a closed
        // connection.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QVariant scalar(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    // A failed statement and an empty result both give an invalid QVariant, which converts to 0 or
    // an empty string.
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

QStringList schemaOf(const QSqlDatabase &db)
{
    QStringList out;
    QSqlQuery q(db);
    q.exec(QStringLiteral("select type, name, sql from sqlite_master order by type, name"));
    while (q.next())
        out << q.value(0).toString() + QLatin1Char('|') + q.value(1).toString() + QLatin1Char('|')
                   + q.value(2).toString();
    out.sort();
    return out;
}

QStringList columnsOf(const QSqlDatabase &db, const QString &table)
{
    QStringList out;
    QSqlQuery q(db);
    // An identifier cannot be bound as a parameter, so the table name goes into the text unquoted.
    // Field 1 of each result row is the column name.
    q.exec(QStringLiteral("pragma table_info(%1)").arg(table));
    while (q.next())
        out << q.value(1).toString();
    return out;
}

StatementTrace::StatementTrace(const QSqlDatabase &db)
{
    // The variant stores a sqlite3 pointer, so its data is a pointer to that pointer. If the type
    // does not match, m_db stays null, the expectation fails and the destructor has nothing to
    // undo.
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        m_db = *static_cast<sqlite3 *const *>(handle.data());
    EXPECT_NE(m_db, nullptr);
    if (m_db)
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementTrace::callback, this);
}

// Must run while the connection is still open, because m_db is its raw handle. SQLite keeps one
// trace callback per connection, so a second recorder on it replaces the first, and destroying
// either ends the tracing.
StatementTrace::~StatementTrace()
{
    if (m_db)
        sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
}

int StatementTrace::callback(unsigned type, void *ctx, void *p, void *)
{
    if (type != SQLITE_TRACE_STMT)
        return 0;
    auto *self = static_cast<StatementTrace *>(ctx);
    // Gives the text with its placeholders, not the bound values.
    const char *text = sqlite3_sql(static_cast<sqlite3_stmt *>(p));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_statements << QString::fromUtf8(text ? text : "");
    return 0;
}

QStringList StatementTrace::statements() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statements;
}

std::vector<int> StatementTrace::placeholderCounts(const QString &prefix) const
{
    std::vector<int> out;
    // Iterates over the copy that statements() returns. Locking m_mutex here as well would
    // deadlock, since a std::mutex cannot be taken twice by one thread.
    for (const QString &s : statements())
        if (s.startsWith(prefix))
            // Qt's SQLite driver passes "?" on as named parameters (":a").
            out.push_back(s.count(QLatin1Char('?')) + s.count(QLatin1Char(':')));
    return out;
}

void StatementTrace::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statements.clear();
}

QVector<QList<QVariant>> surfaceColumns(const std::vector<SurfaceRow> &rows)
{
    QVector<QList<QVariant>> c(16);
    for (const SurfaceRow &r : rows) {
        c[0] << r.id;
        c[1] << r.batch;
        c[2] << r.id;          // batch_sheet_no
        c[3] << r.id;          // batch_surface_no
        c[4] << r.surfaceNum;
        // A typed null is still appended, which keeps this list as long as the others.
        c[5] << (r.commit ? QVariant(r.commit) : QVariant(QVariant::Int));
        c[6] << QStringLiteral("local/%1.png").arg(r.id);
        c[7] << QStringLiteral("1/2/b/%1.norvel.png").arg(r.id);
        c[8] << (r.student.isEmpty() ? QVariant(QVariant::String) : QVariant(r.student));
        c[9] << r.paper;
        c[10] << r.status;
        c[11] << QStringLiteral("{\"id\":%1}").arg(r.id);
        c[12] << r.imageUpload;
        c[13] << r.paperUpload;
        c[14] << r.schemaVersion;
        c[15] << r.matchType;
    }
    return c;
}

QVector<QList<QVariant>> studentColumns(const QStringList &examineeIds)
{
    QVector<QList<QVariant>> c(24);
    int n = 0;
    for (const QString &id : examineeIds) {
        ++n;
        c[0] << id;
        // For i = 3 and id "S1" this gives "c3_S1", so a value found in the wrong column or row
        // shows where it came from.
        for (int i = 1; i <= 11; ++i)
            c[i] << QStringLiteral("c%1_%2").arg(i).arg(id);
        c[12] << QStringLiteral("姓名%1").arg(id);
        c[13] << QStringLiteral("py%1").arg(id);
        c[14] << QStringLiteral("seat%1").arg(n);
        c[15] << 0;                                     // uploadStatus
        c[16] << n % 3;                                 // studentIDType
        c[17] << QVariant(QVariant::String);            // uploadNorvelID
        c[18] << QStringLiteral("nv%1").arg(id);        // norvelID
        c[19] << QStringLiteral("uc%1").arg(id);
        c[20] << QStringLiteral("ec%1").arg(id);
        c[21] << 2;                                     // examRoomArrangement
        c[22] << QStringLiteral("site%1").arg(n % 4);
        c[23] << n;
    }
    return c;
}

} // namespace pmtest
