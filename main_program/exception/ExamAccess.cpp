/*
 * Answers requests for exam and batch data through small free functions that check their arguments
 * before they touch an engine. A scan exam id becomes an exam engine through the facade, and that
 * engine, or a batch engine taken from it, is passed back in to the other calls. A null engine
 * comes out as a null model, an empty text, -1 or false, so results can be chained without tests
 * in between.
 */
#include "ExamAccess.h"

#include "batch/BatchEngine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QAbstractItemModel>
#include <QStandardItemModel>

namespace exaccess {

namespace {

QSharedPointer<pm::EnginePublic> facade()
{
    return pm::EnginePublic::curInstance();
}

// The batch being scanned is not among the exam's remembered batch engines;
// asking the exam would make a second engine of that batch beside the one
// that runs, so that one is answered itself.
QSharedPointer<pm::BatchEngine> batchOfExam(const QSharedPointer<pm::ExamEngine> &exam, int batchNo)
{
    // Numbers below 1 name no batch, so the -1 that batchId() gives for a null batch leads back to
    // a null engine.
    if (!exam || batchNo < 1)
        return {};
    const QSharedPointer<pm::BatchEngine> scanning = facade()->scanningBatchEngine();
    // The number alone does not settle it: while batch 3 of one exam is scanned, batch 3 of
    // another exam must still come from that other exam.
    if (scanning && scanning->batchNo() == batchNo && scanning->examEngine() == exam)
        return scanning;
    return exam->batch_engine(batchNo);
}

} // namespace

QSharedPointer<QAbstractItemModel> examListModel()
{
    return facade()->examModel();
}

QSharedPointer<pm::ExamEngine> examEngine(const QString &scanExamId)
{
    if (scanExamId.isEmpty())
        return {};
    return facade()->examEngine(scanExamId);
}

void setLastExamEngine(const QString &scanExamId)
{
    if (!scanExamId.isEmpty())
        facade()->setLastExamEngine(scanExamId);
}

QString scanExamId(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->scanExamId() : QString();
}

QString examId(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->examid() : QString();
}

QSharedPointer<QAbstractItemModel> examPaperModel(const QSharedPointer<pm::ExamEngine> &exam)
{
    return exam ? exam->examPaperModel() : QSharedPointer<QAbstractItemModel>();
}

ExamModels examModels(const QString &scanExamId)
{
    return examModels(examEngine(scanExamId));
}

ExamModels examModels(const QSharedPointer<pm::ExamEngine> &exam)
{
    ExamModels models;
    // With no exam the struct keeps its defaults, and its three null models make isValid() false.
    if (!exam)
        return models;
    models.scanExamId = exam->scanExamId();
    models.exam = exam;
    models.papers = exam->examPaperModel();
    models.surfaces = exam->exameSurfaceModel();
    models.students = exam->studentModel();
    models.studentIdType = exam->GetStudentIdType();
    models.examRoomArrangement = exam->GetExamRoomArrangement();
    models.surfaceCount = exam->getSurfaceCount();
    // The editor keeps the exam it shows alive: its batches must come from
    // the engine whose models it reads.
    models.batchEngineOf = [exam](int batchNo) { return batchOfExam(exam, batchNo); };
    // The stored function holds its own reference to the exam, so a copy of it keeps that engine
    // alive by itself.
    return models;
}

QSharedPointer<pm::BatchEngine> batchEngine(const QString &scanExamId, int batchNo)
{
    return batchOfExam(examEngine(scanExamId), batchNo);
}

int batchId(const QSharedPointer<pm::BatchEngine> &batch)
{
    return batch ? batch->batchNo() : -1;
}

QSharedPointer<pm::ExamEngine> examEngineOf(const QSharedPointer<pm::BatchEngine> &batch)
{
    return batch ? batch->examEngine() : QSharedPointer<pm::ExamEngine>();
}

QSharedPointer<QAbstractItemModel> batchPaperModel(const QSharedPointer<pm::BatchEngine> &batch)
{
    return batch ? batch->batchPaperModel() : QSharedPointer<QAbstractItemModel>();
}

QImage templateImage(const QSharedPointer<pm::BatchEngine> &batch, int side)
{
    // The conditional binds last, so batch && side > 0 decides as a whole: side 0 gives a null
    // image without asking the engine.
    return batch && side > 0 ? batch->GetTemplateImage(side) : QImage();
}

bool updatePaper(const QSharedPointer<pm::BatchEngine> &batch, int paperId, const QString &examineeId, bool absent)
{
    // False means either a null batch or a write the engine turned down; the caller cannot tell
    // which.
    return batch && batch->update_paper(paperId, examineeId, absent);
}

bool updateSurface(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId, const QString &examineeId, bool absent)
{
    return batch && batch->update_surface(surfaceId, examineeId, absent);
}

bool deletePaper(const QSharedPointer<pm::BatchEngine> &batch, int paperId)
{
    return batch && batch->delete_paper(paperId);
}

bool deleteSurface(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId)
{
    return batch && batch->delete_surface(surfaceId);
}

// The third argument picks the overload: an int side here, an examinee id in the other.
bool reRecognise(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId, int side,
                 const QVector<QPair<QPoint, QPoint>> &points)
{
    return batch && batch->reCon(surfaceId, side, points);
}

bool reRecognise(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId, const QString &examineeId, int side)
{
    return batch && batch->reCon(surfaceId, examineeId, side);
}

} // namespace exaccess
