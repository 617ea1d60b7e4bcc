#include "db/BaseDao.h"

#include "db/SqlDriver.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <mutex>
#include <QSqlError>
#include <QSqlQuery>

namespace pm {

namespace {

// Which object owns each connection name. An object's connection is named
// by its database path, unless another live object holds a connection under
// that name already: then by the path and a number. A name is claimed before
// its connection is added and let go only after it was removed, so no object
// ever replaces or removes the connection another one uses.
std::mutex g_ownersMutex;
QHash<QString, const BaseDao *> g_owners;
quint64 g_lastSerial = 0;

QString claimName(const QString &path, const BaseDao *owner)
{
    std::lock_guard<std::mutex> lock(g_ownersMutex);
    const auto found = g_owners.constFind(path);
    if (found == g_owners.constEnd() || found.value() == owner) {
        g_owners.insert(path, owner);
        return path;
    }
    QString name;
    do
        name = path + QLatin1Char('#') + QString::number(++g_lastSerial);
    while (g_owners.contains(name));
    g_owners.insert(name, owner);
    return name;
}

bool ownsName(const QString &name, const BaseDao *owner)
{
    std::lock_guard<std::mutex> lock(g_ownersMutex);
    return g_owners.value(name) == owner;
}

void releaseName(const QString &name, const BaseDao *owner)
{
    std::lock_guard<std::mutex> lock(g_ownersMutex);
    if (g_owners.value(name) == owner)
        g_owners.remove(name);
}

} // namespace

bool BaseDao::DaoLock::tryLock(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_free.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_locked; }))
        return false;
    m_locked = true;
    return true;
}

void BaseDao::DaoLock::unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_locked = false;
    }
    m_free.notify_one();
}

BaseDao::BaseDao() = default;

BaseDao::~BaseDao()
{
    std::lock_guard<std::mutex> guard(m_connectionGuard);
    if (m_db.isOpen())
        m_db.close();
    const QString connectionName = m_db.connectionName();
    m_db = QSqlDatabase();
    // Leave no dead entry in Qt's list of connections, so the file can be
    // opened again later under the same connection name.
    if (!connectionName.isEmpty() && ownsName(connectionName, this)) {
        if (QSqlDatabase::contains(connectionName))
            QSqlDatabase::removeDatabase(connectionName);
        releaseName(connectionName, this);
    }
    m_name.clear();
}

QString BaseDao::versionTableName() { return QStringLiteral("database_version_info_table"); }

bool BaseDao::upgrade(QSqlDatabase &, int, int) { return false; }

int BaseDao::targetVersion() { return 0; }

QSqlDatabase BaseDao::database()
{
    std::lock_guard<std::mutex> guard(m_connectionGuard);
    return m_db;
}

QString BaseDao::name() const { return m_name; }

QString BaseDao::holder() const
{
    std::lock_guard<std::mutex> guard(m_holderGuard);
    return m_holder;
}

void BaseDao::setHolder(const QString &holder)
{
    std::lock_guard<std::mutex> guard(m_holderGuard);
    m_holder = holder;
}

void BaseDao::dropConnection(const QString &name, QSqlDatabase &db)
{
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}

bool BaseDao::openConnection(const QString &name, const QString &path, QSqlDatabase &db)
{
    // The name is this object's own: what Qt still lists under it is this
    // object's earlier connection.
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    db = QSqlDatabase::addDatabase(QString::fromLatin1(kSqlDriverName), name);
    db.setDatabaseName(path);
    if (!db.open())
        return false;
    db.exec(QStringLiteral("PRAGMA encoding = \"UTF-8\""));
    // A write-ahead log keeps the file whole when the process dies or the
    // power fails in the middle of a transaction; NORMAL syncs at checkpoints.
    db.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return true;
}

bool BaseDao::createFresh(QSqlDatabase &db)
{
    // Tables and version row appear together or not at all.
    if (!db.transaction())
        return false;
    if (!createTables(db) || !writeDatabaseVersion(db, targetVersion())) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

bool BaseDao::open(const QString &pathIn, bool *created)
{
    std::lock_guard<std::mutex> guard(m_connectionGuard);
    if (created)
        *created = false;
    const QString path = QDir::toNativeSeparators(pathIn);
    // An empty file is a database not made yet (one whose making a full disk
    // stopped at once): it is made now, not set aside as one too old.
    const QFileInfo file(path);
    const bool isNew = !file.exists() || (file.isFile() && file.size() == 0);

    const QString name = claimName(path, this);
    QSqlDatabase db;
    // A failed open removes its connection and lets its name go, unless the
    // name is that of this object's earlier connection.
    const auto fail = [&] {
        dropConnection(name, db);
        if (m_db.connectionName() != name)
            releaseName(name, this);
        return false;
    };
    if (!openConnection(name, path, db))
        return fail();
    if (isNew) {
        if (!createFresh(db))
            return fail();
        if (created)
            *created = true;
    }

    int version = databaseCurrentVersion(db);
    if (version < 0)
        return fail();

    if (version < minimumVersion()) {
        // Too old to use: keep it beside the new file and start afresh.
        dropConnection(name, db);
        const QString aside = path + QLatin1Char('.')
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))
                              + QStringLiteral(".bak");
        if (!QFile::rename(path, aside))
            return fail();
        if (!openConnection(name, path, db) || !createFresh(db))
            return fail();
        if (created)
            *created = true;
        version = databaseCurrentVersion(db);
        if (version < 0)
            return fail();
    }

    if (version != targetVersion()) {
        if (!upgrade(db, version, targetVersion()) || !writeDatabaseVersion(db, targetVersion()))
            return fail();
    }

    // An earlier connection of this object to another file goes.
    const QString earlier = m_db.connectionName();
    if (!earlier.isEmpty() && earlier != name) {
        dropConnection(earlier, m_db);
        releaseName(earlier, this);
    }
    m_db = db;
    m_name = path;
    return true;
}

int BaseDao::databaseCurrentVersion(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("select count(0) from sqlite_master where type = 'table' and name=?"))) {
        qCritical().noquote() << q.lastError().text();
        return -1;
    }
    q.bindValue(0, versionTableName(), QSql::In);
    if (!q.exec()) {
        qCritical().noquote() << q.lastError().text();
        return -1;
    }
    if (!q.next() || q.value(0).toInt() == 0)
        return 0;

    QSqlQuery v(db);
    if (!v.exec(QStringLiteral("select * from database_version_info_table"))) {
        qCritical().noquote() << v.lastError().text();
        return -1;
    }
    if (!v.next())
        return 0;
    return v.value(0).toInt();
}

bool BaseDao::writeDatabaseVersion(QSqlDatabase &db, int version)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("select count(0) from sqlite_master where type = 'table' and name=?")))
        return false;
    q.bindValue(0, versionTableName(), QSql::In);
    if (!q.exec())
        return false;
    const bool exists = q.next() && q.value(0).toInt() > 0;
    q.finish();

    if (!exists) {
        QSqlQuery c(db);
        if (!c.exec(QStringLiteral("CREATE TABLE database_version_info_table(database_version INTEGER)")))
            return false;
    }
    QSqlQuery d(db);
    if (!d.exec(QStringLiteral("DELETE FROM database_version_info_table")))
        return false;
    QSqlQuery i(db);
    if (!i.prepare(QStringLiteral("INSERT INTO database_version_info_table(database_version) VALUES(?)")))
        return false;
    i.bindValue(0, version, QSql::In);
    return i.exec();
}

} // namespace pm
