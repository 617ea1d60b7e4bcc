/*
 * Gathers from a batch and its exam engine what a paper viewer reads, with null lists and zero
 * settings standing in when there is no batch or exam.
 */
#include "PaperViewSources.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QDebug>

PaperViewSource batchViewSource(const QSharedPointer<pm::BatchEngine> &batch)
{
    PaperViewSource source;
    if (!batch)
        return source;
    source.paperModel = batch->batchPaperModel();
    source.surfaceModel = batch->batchSurfaceModel();
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    source.examRoomArrangement = examRoomArrangementOf(exam);
    source.studentIdType = studentIdTypeOf(exam);
    // The source is returned even when a list is missing, so callers test each pointer first.
    if (!source.paperModel || !source.surfaceModel)
        qWarning() << "paper viewer: batch" << batch->batchNo() << "has no paper or surface list";
    return source;
}

int examRoomArrangementOf(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->GetExamRoomArrangement() : 0;
}

int studentIdTypeOf(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->GetStudentIdType() : 0;
}
