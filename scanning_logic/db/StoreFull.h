#pragma once

#include "PellmorExport.h"

#include <QObject>
#include <QString>

class QSqlError;

namespace pm {

// Writes to the local databases that fail for want of room on the disk
// (SQLite's "database or disk is full"). However often they are tried
// meanwhile, the failure of each database is logged once, until a write to
// it succeeds again; full() is emitted once when a first database fills
// while none was full, so that the user is told once (the window's box,
// the headless road's lines). DBHelper reports to it; any thread may.
class PELLMOR_EXPORT StoreFull : public QObject
{
    Q_OBJECT
public:
    static StoreFull *instance();

    // Whether a database is full now.
    bool isFull() const;
    // The database that filled first, and the error of its failed write;
    // empty when none is full.
    QString fullDatabase() const;
    QString fullError() const;

    // The error of a failed write is one of a full disk.
    static bool isFullError(const QSqlError &error);
    // A write to the database failed for a full disk (error as SQLite gave it).
    void noteFull(const QString &database, const QString &error);
    // A write to the database succeeded.
    void noteWritten(const QString &database);

signals:
    // A first database filled while none was full.
    void full(QString database, QString error);
    // The last full database took a write again.
    void writable();

private:
    StoreFull();
    struct Private;
    Private *d;
};

} // namespace pm
