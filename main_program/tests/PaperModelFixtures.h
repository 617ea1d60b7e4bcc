/*
 * Each append function builds a full row of blank items, overwrites the cells its record describes
 * and hands the row to the model, widening a narrower model first. Every column holds an item, so
 * a cell without a record field reads as an empty value. Records are linked by number alone: a
 * surface names its paper through paperId, and nothing here checks that such a paper row exists.
 */
#pragma once

// Paper, surface and student models laid out as the exam's item models are
// (papers 11 columns, surfaces 16, students 23), filled from small records,
// for tests of the exception pages' models and views.

#include <QStandardItemModel>
#include <QString>
#include <QVector>

namespace korvanetest {

struct PaperRow
{
    int id;
    int batch;
    QString examinee;   // column 4
    QString name;       // column 5
    int status;         // column 9
};

// The items are allocated here and belong to nobody until a model takes the row, so a caller that
// uses this directly must pass the list on to one.
inline QList<QStandardItem *> paperItems(const PaperRow &p)
{
    QList<QStandardItem *> items;
    for (int c = 0; c < 11; ++c)
        items << new QStandardItem;
    items[0]->setData(p.id, Qt::DisplayRole);
    items[1]->setData(p.batch, Qt::DisplayRole);
    items[4]->setData(p.examinee, Qt::DisplayRole);
    items[5]->setData(p.name, Qt::DisplayRole);
    items[7]->setData(QStringLiteral("高二（1）班"), Qt::DisplayRole);
    items[9]->setData(p.status, Qt::DisplayRole);
    // One more than the displayed status, so that a reader of the wrong role gets a different
    // number: status 4 shows 4 and holds 5 here.
    items[9]->setData(p.status + 1, Qt::UserRole + 3);   // user roles are not copied
    return items;
}

inline void appendPaper(QStandardItemModel &model, const PaperRow &p)
{
    if (model.columnCount() < 11)
        model.setColumnCount(11);
    model.appendRow(paperItems(p));
}

// Scans from the top and returns the first match, or -1 if there is none. A cell without a number
// converts to 0, so looking for id 0 also finds a row whose id is blank.
inline int paperRowOf(const QStandardItemModel &model, int paperId)
{
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.index(r, 0).data().toInt() == paperId)
            return r;
    return -1;
}

struct SurfaceRow
{
    int id;
    int paperId;
    int batch;
    int sheet;
    QString examinee;   // column 6
    int side;           // column 7
    QString image;      // column 8
    int status;         // column 13
};

inline void appendSurface(QStandardItemModel &model, const SurfaceRow &s)
{
    if (model.columnCount() < 16)
        model.setColumnCount(16);
    QList<QStandardItem *> items;
    for (int c = 0; c < 16; ++c)
        items << new QStandardItem;
    items[0]->setData(s.id, Qt::DisplayRole);
    items[1]->setData(s.paperId, Qt::DisplayRole);
    items[2]->setData(s.batch, Qt::DisplayRole);
    items[3]->setData(s.sheet, Qt::DisplayRole);
    // Depends on the sheet alone: sheets 1, 2 and 3 give 1, 3 and 5, and both sides of a sheet get
    // the same value.
    items[4]->setData(s.sheet * 2 - 1, Qt::DisplayRole);
    items[6]->setData(s.examinee, Qt::DisplayRole);
    items[7]->setData(s.side, Qt::DisplayRole);
    items[8]->setData(s.image, Qt::DisplayRole);
    items[13]->setData(s.status, Qt::DisplayRole);
    items[14]->setData(QStringLiteral("2026-12-13 09:30:00"), Qt::DisplayRole);
    model.appendRow(items);
}

struct StudentRow
{
    // Brace initialisers follow this field order, which differs from the column order: name (12)
    // comes before className (11).
    QString examinee;   // column 0
    QString name;       // column 12
    QString className;  // column 11
    QString room;       // column 19
    int idType;         // column 14
    int arrangement;    // column 18
};

inline void appendStudent(QStandardItemModel &model, const StudentRow &s)
{
    if (model.columnCount() < 23)
        model.setColumnCount(23);
    QList<QStandardItem *> items;
    for (int c = 0; c < 23; ++c)
        items << new QStandardItem;
    items[0]->setData(s.examinee, Qt::DisplayRole);
    items[8]->setData(QStringLiteral("第一中学"), Qt::DisplayRole);
    items[11]->setData(s.className, Qt::DisplayRole);
    items[12]->setData(s.name, Qt::DisplayRole);
    items[14]->setData(s.idType, Qt::DisplayRole);
    items[18]->setData(s.arrangement, Qt::DisplayRole);
    items[19]->setData(s.room, Qt::DisplayRole);
    model.appendRow(items);
}

} // namespace korvanetest
