#pragma once

#include <QImage>
#include <QPair>
#include <QPoint>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

class QAbstractItemModel;
class QStandardItemModel;

namespace pm {
class BatchEngine;
class ExamEngine;
}

// What the exception pages read and write of the exam and batch engines, in
// one place, on the workspace engine held by pm::EnginePublic. Without a
// workspace (or an engine) each function answers "nothing": a null model or
// engine, false.
namespace exaccess {

// The exam subject's models and settings that the paper editor reads.
struct ExamModels
{
    QString scanExamId;
    // the exam engine the models belong to (kept alive while they are shown)
    QSharedPointer<pm::ExamEngine> exam;
    QSharedPointer<QAbstractItemModel> papers;     // 11 columns
    QSharedPointer<QStandardItemModel> surfaces;   // 16 columns
    QSharedPointer<QStandardItemModel> students;   // 23 columns
    int studentIdType = 0;
    int examRoomArrangement = 0;
    int surfaceCount = 0;
    // the batch engine of a batch number of this exam
    std::function<QSharedPointer<pm::BatchEngine>(int)> batchEngineOf;
    bool isValid() const { return papers && surfaces && students; }
};

// Facade: the exam list (exams with their scanned subjects), engines by scan
// exam id, the remembered last exam.
QSharedPointer<QAbstractItemModel> examListModel();
QSharedPointer<pm::ExamEngine> examEngine(const QString &scanExamId);
void setLastExamEngine(const QString &scanExamId);

// Exam subject.
QString scanExamId(const QSharedPointer<pm::ExamEngine> &exam);
QString examId(const QSharedPointer<pm::ExamEngine> &exam);
QSharedPointer<QAbstractItemModel> examPaperModel(const QSharedPointer<pm::ExamEngine> &exam);
ExamModels examModels(const QString &scanExamId);
ExamModels examModels(const QSharedPointer<pm::ExamEngine> &exam);
QSharedPointer<pm::BatchEngine> batchEngine(const QString &scanExamId, int batchNo);

// Batch.
int batchId(const QSharedPointer<pm::BatchEngine> &batch);
QSharedPointer<pm::ExamEngine> examEngineOf(const QSharedPointer<pm::BatchEngine> &batch);
QSharedPointer<QAbstractItemModel> batchPaperModel(const QSharedPointer<pm::BatchEngine> &batch);
QImage templateImage(const QSharedPointer<pm::BatchEngine> &batch, int side);

// Batch writes; each answers whether its transaction was stored.
bool updatePaper(const QSharedPointer<pm::BatchEngine> &batch, int paperId, const QString &examineeId, bool absent);
bool updateSurface(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId, const QString &examineeId, bool absent);
bool deletePaper(const QSharedPointer<pm::BatchEngine> &batch, int paperId);
bool deleteSurface(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId);
// Re-recognition of one surface, run on a worker thread by the caller.
bool reRecognise(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId, int side,
                 const QVector<QPair<QPoint, QPoint>> &points);
bool reRecognise(const QSharedPointer<pm::BatchEngine> &batch, int surfaceId, const QString &examineeId, int side);

} // namespace exaccess
