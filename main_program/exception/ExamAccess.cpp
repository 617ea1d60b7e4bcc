#include "ExamAccess.h"

#include "batch/BatchEngine.h"
#include "engine/ExamEngine.h"

#include <QAbstractItemModel>
#include <QDebug>
#include <QSet>
#include <QStandardItemModel>

#include <mutex>

namespace exaccess {

namespace {

// Logs once per operation that the engines do not offer it yet.
void notOffered(const char *what)
{
    static std::mutex mutex;
    static QSet<QByteArray> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.contains(what))
        return;
    said.insert(what);
    qWarning().noquote() << "exception pages:" << what << "is not offered by the scanning engines";
}

} // namespace

QSharedPointer<QAbstractItemModel> examListModel()
{
    notOffered("the exam list model");
    return {};
}

QSharedPointer<pm::ExamEngine> examEngine(const QString &)
{
    notOffered("the exam engine by scan exam id");
    return {};
}

void setLastExamEngine(const QString &)
{
    notOffered("remembering the last exam");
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
    if (exam)
        notOffered("the exam's paper model");
    return {};
}

ExamModels examModels(const QString &scanExamId)
{
    ExamModels models;
    models.scanExamId = scanExamId;
    models.batchEngineOf = [scanExamId](int batchNo) { return batchEngine(scanExamId, batchNo); };
    const QSharedPointer<pm::ExamEngine> exam = examEngine(scanExamId);
    if (!exam)
        return models;
    models.papers = examPaperModel(exam);
    models.surfaces = exam->exameSurfaceModel();
    models.students = exam->studentModel();
    notOffered("the exam's student id type, exam-room arrangement and side count");
    return models;
}

QSharedPointer<pm::BatchEngine> batchEngine(const QString &, int)
{
    notOffered("the batch engine by batch number");
    return {};
}

int batchId(const QSharedPointer<pm::BatchEngine> &batch)
{
    return batch ? batch->batchNo() : -1;
}

QSharedPointer<pm::ExamEngine> examEngineOf(const QSharedPointer<pm::BatchEngine> &batch)
{
    if (batch)
        notOffered("the batch's exam engine");
    return {};
}

QSharedPointer<QAbstractItemModel> batchPaperModel(const QSharedPointer<pm::BatchEngine> &batch)
{
    if (batch)
        notOffered("the batch's paper model");
    return {};
}

QImage templateImage(const QSharedPointer<pm::BatchEngine> &batch, int)
{
    if (batch)
        notOffered("the batch's template page image");
    return {};
}

bool updatePaper(const QSharedPointer<pm::BatchEngine> &batch, int, const QString &, bool)
{
    if (batch)
        notOffered("assigning a paper");
    return false;
}

bool updateSurface(const QSharedPointer<pm::BatchEngine> &batch, int, const QString &, bool)
{
    if (batch)
        notOffered("assigning a surface");
    return false;
}

bool deletePaper(const QSharedPointer<pm::BatchEngine> &batch, int)
{
    if (batch)
        notOffered("deleting a paper");
    return false;
}

bool deleteSurface(const QSharedPointer<pm::BatchEngine> &batch, int)
{
    if (batch)
        notOffered("deleting a surface");
    return false;
}

bool reRecognise(const QSharedPointer<pm::BatchEngine> &batch, int, int, const QVector<QPair<QPoint, QPoint>> &)
{
    if (batch)
        notOffered("re-recognition with match points");
    return false;
}

bool reRecognise(const QSharedPointer<pm::BatchEngine> &batch, int, const QString &, int)
{
    if (batch)
        notOffered("re-recognition under another side");
    return false;
}

} // namespace exaccess
