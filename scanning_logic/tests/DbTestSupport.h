#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>
#include <vector>

struct sqlite3;

namespace pmtest {

// Runs one statement; fails the current test when it does not succeed.
void execOrFail(const QSqlDatabase &db, const QString &sql);
// Opens a private connection on a file (for checks beside the DAO's own).
QSqlDatabase rawConnection(const QString &path, const QString &name);
void closeRaw(const QString &name);
// First column of the first row of a query ("" when none).
QVariant scalar(const QSqlDatabase &db, const QString &sql);
// sqlite_master rows "type|name|sql", sorted.
QStringList schemaOf(const QSqlDatabase &db);
QStringList columnsOf(const QSqlDatabase &db, const QString &table);

// Records the statements that run on a connection (text as prepared).
class StatementTrace
{
public:
    explicit StatementTrace(const QSqlDatabase &db);
    ~StatementTrace();
    QStringList statements() const;
    // Placeholder counts of the recorded statements that start with prefix.
    std::vector<int> placeholderCounts(const QString &prefix) const;
    void clear();

private:
    static int callback(unsigned type, void *ctx, void *p, void *x);
    sqlite3 *m_db = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_statements;
};

// Inserts surfaces through the DAO's batch write. Each row gives
// surface_id, batch_no, paper_id, student_id (empty = NULL), status,
// commit_id (0 = NULL), image/paper upload states, surface_num.
struct SurfaceRow
{
    int id;
    int batch;
    int paper;
    QString student;
    int status;
    int commit = 0;
    int imageUpload = 0;
    int paperUpload = 0;
    int surfaceNum = 1;
    QVariant schemaVersion = QStringLiteral("v1");
    QVariant matchType = 1;
};

QVector<QList<QVariant>> surfaceColumns(const std::vector<SurfaceRow> &rows);
QVector<QList<QVariant>> studentColumns(const QStringList &examineeIds);

} // namespace pmtest

#include <ostream>

// Readable failure output for Qt strings.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
