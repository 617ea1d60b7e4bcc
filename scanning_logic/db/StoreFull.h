#pragma once

#include "PellmorExport.h"

#include <QObject>
#include <QString>

class QSqlError;

namespace pm {

// Writes to the local databases that fail for want of room on the disk
// (SQLite's "database or disk is full"). However often they are tried
// meanwhile, the failure of each database is logged once, until a write to
// it succeeds again. full() is emitted once each time the disk fills, so
// that the user is told once (the window's box, the headless road's lines):
// a write that fits where a file holds room already (SQLite reuses its
// write-ahead log) succeeds on a disk that is still full, and the next one
// that fails again is no new fill. The disk counts as having had room again
// once a database writes while its disk has room free. DBHelper reports to
// it; any thread may.
class PELLMOR_EXPORT StoreFull : public QObject
{
    Q_OBJECT
public:
    static StoreFull *instance();

    // Whether a database is full now.
    bool isFull() const;
    // Whether the writes that succeed are of interest: a database is full,
    // or the disk was told full and has not been seen with room since.
    bool isWatching() const;
    // The database, of those full now, that filled first, and the error of
    // its failed write, read together; empty when none is full.
    struct Full
    {
        QString database;
        QString error;
    };
    Full firstFull() const;
    // The error of the failed write of a database full now; empty when it
    // is not full.
    QString errorOf(const QString &database) const;

    // The error of a failed write is one of a full disk.
    static bool isFullError(const QSqlError &error);
    // A write to the database failed for a full disk (error as SQLite gave it).
    void noteFull(const QString &database, const QString &error);
    // A write to the database succeeded.
    void noteWritten(const QString &database);

    // Free bytes below which a disk has no room: less than a page image
    // and a few pages of a database take.
    static constexpr qint64 kRoomBytes = 4 * 1024 * 1024;
    // Whether the disk of a file or folder has room (kRoomBytes free); for
    // a path that does not exist, the disk of its nearest folder that does.
    static bool hasRoom(const QString &path);

signals:
    // The disk filled: a first database filled while none was full, and
    // the disk had room since it was last told full (or never was).
    void full(QString database, QString error);
    // The last full database took a write again.
    void writable();

private:
    StoreFull();
    struct Private;
    Private *d;
};

} // namespace pm
