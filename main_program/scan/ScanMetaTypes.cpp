/*
 * Makes three argument types known to Qt by name, since a queued connection has to copy its
 * arguments into an event.
 */
#include "ScanMetaTypes.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QVector>

void registerScanMetaTypes()
{
    qRegisterMetaType<QSharedPointer<pm::BatchEngine>>("QSharedPointer<pm::BatchEngine>");
    qRegisterMetaType<QSharedPointer<pm::ExamEngine>>("QSharedPointer<pm::ExamEngine>");
    qRegisterMetaType<QVector<int>>("QVector<int>");
}
