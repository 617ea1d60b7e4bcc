#include "PaperViewSources.h"

#include "ScanEngines.h"

#include "batch/BatchEngine.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/ExamEngine.h"

#include <QDebug>

namespace {

int baseInfoInt(const QSharedPointer<pm::ExamEngine> &exam, const QString &key)
{
    if (!exam)
        return 0;
    const QSharedPointer<pm::ExamDao> dao = exam->examDao();
    if (!dao)
        return 0;
    PM_DB_HELPER(helper, dao);
    QString value;
    if (!dao->findBaseInfoByKey(helper.database(), key, value))
        return 0;
    return value.toInt();
}

} // namespace

PaperViewSource batchViewSource(const QSharedPointer<pm::BatchEngine> &batch)
{
    PaperViewSource source;
    if (!batch)
        return source;
    // The scan section may hold the batch's paper list (it shows it too);
    // otherwise the batch's own.
    source.paperModel = ScanEngines::instance()->batchPaperModel(batch);
    source.surfaceModel = batch->batchSurfaceModel();
    const QSharedPointer<pm::ExamEngine> exam = batch->examEngine();
    source.examRoomArrangement = exam ? exam->GetExamRoomArrangement() : 0;
    source.studentIdType = exam ? exam->GetStudentIdType() : 0;
    if (!source.paperModel || !source.surfaceModel)
        qWarning() << "paper viewer: batch" << batch->batchNo() << "has no paper or surface list";
    return source;
}

int examRoomArrangementOf(const QSharedPointer<pm::ExamEngine> &exam)
{
    return baseInfoInt(exam, QStringLiteral("examRoomArrangement"));
}

int studentIdTypeOf(const QSharedPointer<pm::ExamEngine> &exam)
{
    return baseInfoInt(exam, QStringLiteral("studentIDType"));
}
