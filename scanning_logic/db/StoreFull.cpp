#include "db/StoreFull.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMap>
#include <QMutex>
#include <QSqlError>
#include <QThread>

#include <atomic>

namespace pm {

namespace {
// SQLite's result code of a write that found no room.
constexpr int kSqliteFull = 13;
} // namespace

struct StoreFull::Private
{
    mutable QMutex mutex;
    QMap<QString, QString> full; // database -> the error of its first failed write
    QString first;               // the database that filled first
    std::atomic<bool> any{false};
};

StoreFull::StoreFull() : d(new Private) {}

StoreFull *StoreFull::instance()
{
    // Never destroyed: writes may fail on any thread until the process ends.
    static StoreFull *const notice = [] {
        auto *n = new StoreFull;
        if (QCoreApplication *app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notice;
}

bool StoreFull::isFull() const { return d->any.load(); }

QString StoreFull::fullDatabase() const
{
    QMutexLocker lock(&d->mutex);
    return d->first;
}

QString StoreFull::fullError() const
{
    QMutexLocker lock(&d->mutex);
    return d->full.value(d->first);
}

bool StoreFull::isFullError(const QSqlError &error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number);
    // Extended codes keep the primary code in their low byte.
    if (number && (code & 0xff) == kSqliteFull)
        return true;
    return error.databaseText().contains(QLatin1String("database or disk is full"));
}

void StoreFull::noteFull(const QString &database, const QString &error)
{
    bool first = false;
    {
        QMutexLocker lock(&d->mutex);
        if (d->full.contains(database))
            return;
        first = d->full.isEmpty();
        d->full.insert(database, error);
        if (first)
            d->first = database;
        d->any = true;
    }
    qCritical().noquote() << QStringLiteral("%1 无法写入（磁盘已满）：%2；写入将在磁盘有空间后继续，在此之前不再重复提示")
                                 .arg(database, error);
    if (first)
        emit full(database, error);
}

void StoreFull::noteWritten(const QString &database)
{
    if (!d->any.load())
        return;
    bool last = false;
    {
        QMutexLocker lock(&d->mutex);
        if (!d->full.remove(database))
            return;
        last = d->full.isEmpty();
        if (last) {
            d->first.clear();
            d->any = false;
        }
    }
    qWarning().noquote() << QStringLiteral("%1 又可以写入了").arg(database);
    if (last)
        emit writable();
}

} // namespace pm
