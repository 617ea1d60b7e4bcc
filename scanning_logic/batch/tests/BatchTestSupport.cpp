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

#include "owncard/OwnCardSheets.h"

#include <opencv2/imgcodecs.hpp>

namespace btest {

namespace oc = tallmark::test::owncard;

OwnCardKit::OwnCardKit(std::uint64_t seed)
{
    base = oc::randomTruth(seed, 4, 2);
    base.emptyColumns.clear();
    base.absent = false;
    card = oc::makeFilledCard(base);
    auto s = QSharedPointer<pm::NorvelSchema>::create();
    s->templateJson = QString::fromStdString(oc::cardToTemplateJson(card));
    s->card = card;
    s->pageCount = int(card.surfaces.size());
    s->schema_version = QStringLiteral("v1");
    s->studentIDType = QStringLiteral("1");
    m_schema = s;
}

void OwnCardKit::writeSide(const QString &path, const std::string &examNumber, int side, int direction,
                           bool marks, std::uint64_t noiseSeed) const
{
    oc::CardTruth truth = base;
    truth.examNumber = truth.expectedExamNumber = examNumber;
    oc::SheetRequest request;
    request.surfacePosition = side;
    request.dpi = 150;
    request.direction = direction;
    request.marks = marks;
    if (noiseSeed != 0) {
        request.distortion.noiseSigma = 2.0;
        request.distortion.seed = noiseSeed;
    }
    request.draw = [&](cv::Mat &upright, double s0) { oc::drawFilledSurface(card, truth, side, upright, s0); };
    const oc::Sheet sheet = oc::renderSheet(card, request);
    cv::imwrite(path.toStdString(), sheet.image, {cv::IMWRITE_JPEG_QUALITY, 92});
}

} // namespace btest
