#pragma once

#include "PellmorExport.h"

#include <condition_variable>
#include <mutex>
#include <QSqlDatabase>
#include <QString>

namespace pm {

// One open SQLite file: opens it, creates or sets aside outdated files, keeps
// the file's version and holds its own connection to it, named by the path
// (by the path and a number while another object holds one to the same
// file). Reads and writes go through a DBHelper, which takes the DAO lock and
// hands out the connection.
class PELLMOR_EXPORT BaseDao
{
public:
    BaseDao();
    virtual ~BaseDao();

    BaseDao(const BaseDao &) = delete;
    BaseDao &operator=(const BaseDao &) = delete;

    // Opens (creating when missing) the file at path and brings it to the
    // target version. created, when given, tells whether a fresh file was
    // made (also when an outdated file was set aside).
    bool open(const QString &path, bool *created = nullptr);

    // A copy of the connection; invalid until open succeeded.
    QSqlDatabase database();
    // The database path after a successful open.
    QString name() const;
    // Who took the DAO lock last ("<file><line>thread<id>").
    QString holder() const;

    // Stored version: 0 without version table or row, -1 on an SQL error.
    int databaseCurrentVersion(QSqlDatabase &db);
    bool writeDatabaseVersion(QSqlDatabase &db, int version);

    virtual bool createTables(QSqlDatabase db) = 0;
    virtual bool upgrade(QSqlDatabase &db, int from, int to);
    virtual int minimumVersion() = 0;
    virtual int targetVersion();

    static QString versionTableName();

private:
    friend class DBHelper;

    // Adds and opens the connection named name (claimed by this object) to
    // the file at path.
    bool openConnection(const QString &name, const QString &path, QSqlDatabase &db);
    static void dropConnection(const QString &name, QSqlDatabase &db);
    bool createFresh(QSqlDatabase &db);
    void setHolder(const QString &holder);

    // The DAO lock, taken by DBHelper: held by one thread at a time, taken
    // with a time limit per attempt.
    class DaoLock
    {
    public:
        bool tryLock(int ms);
        void unlock();

    private:
        std::mutex m_mutex;
        std::condition_variable m_free;
        bool m_locked = false;
    };
    DaoLock m_lock;
    mutable std::mutex m_holderGuard;
    QString m_holder;
    QString m_name;
    QSqlDatabase m_db;
    std::mutex m_connectionGuard;   // guards open and every copy of m_db
};

} // namespace pm
