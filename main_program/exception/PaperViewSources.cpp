#include "PaperViewSources.h"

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
    if (batch)
        qWarning() << "paper viewer: batch" << batch->batchNo() << "hands out no paper or surface list yet";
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
