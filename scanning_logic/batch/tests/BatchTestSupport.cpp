#include "BatchTestSupport.h"

#include "db/ModelUpdator.h"
#include "result/IdAllocator.h"

namespace btest {

TestExam::TestExam(QSharedPointer<pm::ExamDao> dao, QSharedPointer<const pm::SchemaBase> schema)
    : dao(dao)
    , loader(QSharedPointer<FixedLoader>::create())
    , paperIds(QSharedPointer<pm::DefaultPaperIdGenerator>::create(dao))
{
    loader->current = std::move(schema);
    parsers = QSharedPointer<pm::DelaySchemaByDbParserFactory>::create(loader);
}

QSharedPointer<QStandardItemModel> TestExam::examBatchModel()
{
    if (!batchModel) {
        batchModel = QSharedPointer<QStandardItemModel>::create();
        pm::BatchModelUpdator::reloadAll(batchModel, dao);
    }
    return batchModel;
}

QSharedPointer<QStandardItemModel> TestExam::exameSurfaceModel()
{
    if (!surfaceModel) {
        surfaceModel = QSharedPointer<QStandardItemModel>::create(0, 16);
        pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    }
    return surfaceModel;
}

QSharedPointer<pm::BatchEngine> makeBatch(const QSharedPointer<TestExam> &exam, const QString &root, int batchNo)
{
    auto batch = QSharedPointer<pm::BatchEngine>(new pm::BatchEngine);
    batch->setSelf(batch);
    batch->setBatchExam(exam);
    batch->setBatchNo(batchNo);
    batch->setExamDbPool(exam->dao);
    batch->setWorkspace(root, QStringLiteral("b%1").arg(batchNo));
    return batch;
}

} // namespace btest
