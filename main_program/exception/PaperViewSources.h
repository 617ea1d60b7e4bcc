#pragma once

#include <QAbstractItemModel>
#include <QSharedPointer>

namespace pm {
class BatchEngine;
class ExamEngine;
} // namespace pm

// What the student paper viewer reads of the scanning logic, gathered in one
// place: the paper and surface lists of a batch and the exam's arrangement
// (1: students by exam room) and student id type (1 exam number, 2 student
// number, else the platform's id).
struct PaperViewSource
{
    QSharedPointer<QAbstractItemModel> paperModel;
    QSharedPointer<QAbstractItemModel> surfaceModel;
    int examRoomArrangement = 0;
    int studentIdType = 0;
};

// The batch's paper and surface lists with its exam's settings; a list the
// batch cannot give is empty and a warning is logged.
PaperViewSource batchViewSource(const QSharedPointer<pm::BatchEngine> &batch);

// The exam subject's base-info values "examRoomArrangement" and
// "studentIDType", as the exam engine reads them (0 when absent or no exam).
int examRoomArrangementOf(const QSharedPointer<pm::ExamEngine> &exam);
int studentIdTypeOf(const QSharedPointer<pm::ExamEngine> &exam);
