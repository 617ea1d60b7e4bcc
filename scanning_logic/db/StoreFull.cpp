#include "db/StoreFull.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSqlError>
#include <QStorageInfo>
#include <QThread>

#include <atomic>

namespace pm {

namespace {
// SQLite's result code of a write that found no room.
constexpr int kSqliteFull = 13;
} // namespace

bool StoreFull::hasRoom(const QString &path)
{
    // A folder that could not be made is measured on the disk it was to be
    // made on.
    QFileInfo existing(QFileInfo(path).absoluteFilePath());
    while (!existing.exists() && !existing.isRoot())
        existing.setFile(existing.absolutePath());
    const QStorageInfo disk(existing.absoluteFilePath());
    return disk.isValid() && disk.bytesAvailable() >= kRoomBytes;
}

struct StoreFull::Private
{
    mutable QMutex mutex;
    // The databases full now, in the order they filled, each with the error
    // of its first failed write.
    QList<QPair<QString, QString>> full;
    int indexOf(const QString &database) const
    {
        for (int i = 0; i < full.size(); ++i)
            if (full.at(i).first == database)
                return i;
        return -1;
    }
    std::atomic<bool> any{false};
    // The disk was told full and has not been seen with room since.
    std::atomic<bool> told{false};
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

bool StoreFull::isWatching() const { return d->any.load() || d->told.load(); }

StoreFull::Full StoreFull::firstFull() const
{
    QMutexLocker lock(&d->mutex);
    return d->full.isEmpty() ? Full() : Full{d->full.first().first, d->full.first().second};
}

QString StoreFull::errorOf(const QString &database) const
{
    QMutexLocker lock(&d->mutex);
    const int at = d->indexOf(database);
    return at < 0 ? QString() : d->full.at(at).second;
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
    bool fills = false;
    {
        QMutexLocker lock(&d->mutex);
        if (d->indexOf(database) >= 0)
            return;
        // A disk told full that has shown no room since is still the same
        // fill: a write in between only fitted where a file had room.
        fills = d->full.isEmpty() && !d->told.load();
        d->full.append(qMakePair(database, error));
        d->any = true;
        if (fills)
            d->told = true;
    }
    qCritical().noquote() << QStringLiteral("%1 无法写入（磁盘已满）：%2；写入将在磁盘有空间后继续，在此之前不再重复提示")
                                 .arg(database, error);
    if (fills)
        emit full(database, error);
}

void StoreFull::noteWritten(const QString &database)
{
    if (!isWatching())
        return;
    // Once no database is full, the first write made while its disk has
    // room ends the fill: the next failure is a new one.
    const bool room = d->told.load() && hasRoom(database);
    bool wasFull = false, last = false;
    {
        QMutexLocker lock(&d->mutex);
        const int at = d->indexOf(database);
        if (at >= 0) {
            wasFull = true;
            d->full.removeAt(at);
        }
        last = d->full.isEmpty();
        if (last) {
            d->any = false;
            if (room)
                d->told = false;
        }
    }
    if (!wasFull)
        return;
    qWarning().noquote() << QStringLiteral("%1 又可以写入了").arg(database);
    if (last)
        emit writable();
}

} // namespace pm
