#include "batch/BatchRun.h"

#include "batch/BatchEngine.h"
#include "batch/BatchWorker.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace pm {

namespace {

const char kRunFile[] = "run.json";

QString stateName(BatchRunRecord::State state)
{
    switch (state) {
    case BatchRunRecord::Running:
        return QStringLiteral("running");
    case BatchRunRecord::Ended:
        return QStringLiteral("ended");
    case BatchRunRecord::Quit:
        return QStringLiteral("quit");
    case BatchRunRecord::None:
        break;
    }
    return QString();
}

BatchRunRecord::State stateOf(const QString &name)
{
    if (name == QLatin1String("running"))
        return BatchRunRecord::Running;
    if (name == QLatin1String("ended"))
        return BatchRunRecord::Ended;
    if (name == QLatin1String("quit"))
        return BatchRunRecord::Quit;
    return BatchRunRecord::None;
}

// Surfaces the batch stored (any status); -1 when the database cannot tell.
int storedSurfaces(int batchNo, const QSharedPointer<ExamDao> &dao)
{
    if (!dao || batchNo < 1)
        return -1;
    int count = 0;
    PM_DB_HELPER(helper, dao);
    return dao->countSurfaceCountByBatchNo(helper.database(), batchNo, count) ? count : -1;
}

} // namespace

bool writeBatchRun(const QString &batchDir, const BatchRunRecord &record)
{
    if (batchDir.isEmpty() || !QFileInfo(batchDir).isDir())
        return false;
    QJsonObject o{{QStringLiteral("state"), stateName(record.state)}, {QStringLiteral("feeder"), record.feederType}};
    if (!record.sourceFolder.isEmpty())
        o.insert(QStringLiteral("folder"), record.sourceFolder);
    QSaveFile file(QDir(batchDir).filePath(QLatin1String(kRunFile)));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        qWarning().noquote() << QStringLiteral("批次运行记录无法写入: %1 (%2)").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

BatchRunRecord readBatchRun(const QString &batchDir)
{
    BatchRunRecord record;
    QFile file(QDir(batchDir).filePath(QLatin1String(kRunFile)));
    if (batchDir.isEmpty() || !file.open(QIODevice::ReadOnly))
        return record;
    const QJsonObject o = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    record.state = stateOf(o.value(QStringLiteral("state")).toString());
    record.feederType = o.value(QStringLiteral("feeder")).toInt();
    record.sourceFolder = o.value(QStringLiteral("folder")).toString();
    return record;
}

void beginBatchRun(BatchEngine &batch)
{
    BatchRunRecord record;
    record.state = BatchRunRecord::Running;
    const QSharedPointer<IFeeder> feeder = batch.feeder();
    record.feederType = feeder ? feeder->type() : 0;
    if (auto *folder = qobject_cast<FolderFeeder *>(feeder.data()))
        record.sourceFolder = QDir(folder->sourceDir()).absolutePath();
    writeBatchRun(batch.fullDir(), record);
}

void endBatchRun(BatchEngine &batch)
{
    BatchRunRecord record = readBatchRun(batch.fullDir());
    if (record.state == BatchRunRecord::Quit || record.state == BatchRunRecord::None)
        return;
    record.state = BatchRunRecord::Ended;
    writeBatchRun(batch.fullDir(), record);
}

void markBatchRunQuit(BatchEngine &batch)
{
    BatchRunRecord record = readBatchRun(batch.fullDir());
    if (record.state != BatchRunRecord::Running)
        return;
    record.state = BatchRunRecord::Quit;
    writeBatchRun(batch.fullDir(), record);
}

BatchRunEnd batchRunEnd(BatchEngine &batch)
{
    if (batch.isRunning())
        return BatchRunEnd();
    return batchRunEnd(batch.fullDir(), batch.batchNo(), batch.examDao());
}

BatchRunEnd batchRunEnd(const QString &batchDir, int batchNo, const QSharedPointer<ExamDao> &dao)
{
    BatchRunEnd end;
    const BatchRunRecord record = readBatchRun(batchDir);
    end.feederType = record.feederType;
    if (record.state == BatchRunRecord::Quit)
        end.kind = BatchRunEnd::CutByQuit;
    else if (record.state == BatchRunRecord::Running)
        end.kind = BatchRunEnd::CutByKill; // never ended: the program died during the run
    else
        return end;
    const int stored = storedSurfaces(batchNo, dao);
    if (stored < 0)
        return end;
    if (record.feederType == 1 && !record.sourceFolder.isEmpty() && QFileInfo(record.sourceFolder).isDir()) {
        const int listed = FolderFeeder::imagesUnder(record.sourceFolder, batchDir).size();
        end.notRead = std::max(0, listed - stored);
    } else if (record.feederType != 1) {
        // Pages taken into the batch folder are numbered from 1.
        end.notRead = std::max(0, BatchWorker::highestNumberedFile(batchDir) - stored);
    }
    return end;
}

} // namespace pm
