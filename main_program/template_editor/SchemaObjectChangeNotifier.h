#pragma once

#include <QModelIndex>
#include <QObject>
#include <QRectF>

// Signal hub through which the mouse tools on a page tell the editor what the
// user did to a region. Every index is the region row's cell-0 index;
// select_reason is 0 when the editor selects a region it has just created and
// 2 when the user selects it with the mouse.
class SchemaObjectChangeNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void objectCreate(int type, QRectF location);
    void objectSelected(QModelIndex schema_obj_index, int select_reason);
    void objectSelectAgain(QModelIndex schema_obj_index, int select_reason);
    void objectSelectChanged(QModelIndex pre, QModelIndex cur, int select_reason);
    void objectLocationChanged(QModelIndex schema_obj_index, QRectF old_location, QRectF new_location);
    void objectUnSelected(QModelIndex schema_obj_index);
    void objectDeleted(QModelIndex schema_obj_index);
    void objectAdjustRequest(QModelIndex schema_obj_index);
};
