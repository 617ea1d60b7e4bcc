/*
 * Builds what the batch tests run on: an exam over a test database, a batch engine wired to it,
 * small PNG byte strings, and two kits of answer cards. Each kit makes a schema and draws its
 * scans from the same card or page data, so what is recognised can be checked against what was
 * drawn. A test gives a kit's schema to the exam, the exam to makeBatch, and the written scans to
 * a feeder. The exam's item models are filled from the database on first request.
 */
#include "BatchTestSupport.h"

#include <QBuffer>
#include <QImage>

#include "db/ModelUpdator.h"
#include "result/IdAllocator.h"

namespace btest {

TestExam::TestExam(QSharedPointer<pm::ExamDao> dao, QSharedPointer<const pm::SchemaBase> schema)
    : dao(dao)
    , home(QThread::currentThread())
    , loader(QSharedPointer<FixedLoader>::create())
    , paperIds(QSharedPointer<pm::DefaultPaperIdGenerator>::create(dao))
{
    loader->current = std::move(schema);
    // The factory is given the loader, not the schema itself, so parsers get their template
    // through the same object that the exam returns from getSchemaLoader.
    parsers = QSharedPointer<pm::DelaySchemaByDbParserFactory>::create(loader);
}

QSharedPointer<QStandardItemModel> TestExam::examBatchModel()
{
    if (!batchModel) {
        batchModel = QSharedPointer<QStandardItemModel>::create();
        // Qt lets an object be pushed to another thread only from the thread it lives on, so the
        // move belongs here, where the asking thread has just made the model.
        batchModel->moveToThread(home);
        pm::BatchModelUpdator::reloadAll(batchModel, dao);
    }
    return batchModel;
}

QSharedPointer<QStandardItemModel> TestExam::exameSurfaceModel()
{
    if (!surfaceModel) {
        surfaceModel = QSharedPointer<QStandardItemModel>::create(0, 16);
        surfaceModel->moveToThread(home);
        pm::SurfaceModelUpdator::reloadAll(surfaceModel, dao);
    }
    return surfaceModel;
}

// The engine must already be held by a shared pointer, since setSelf passes it that pointer. Batch
// 1 gets the folder name b1, which the tests also expect in stored remote paths, as in
// b1/000001.png.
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

QByteArray declaredPng(quint32 width, quint32 height)
{
    // The length 16 is given because the literal holds zero bytes: 8 of signature, 4 of chunk
    // length (13) and 4 of chunk type.
    QByteArray b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the highest byte first: a width of 300 becomes 00 00 01 2c.
    for (quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            b += char((v >> shift) & 0xff);
    return b + QByteArray("\x08\x00\x00\x00\x00", 5) + QByteArray(1000, 'z');
}

QByteArray seededPng(int seed)
{
    QImage img(120, 100, QImage::Format_RGB32);
    img.fill(qRgb(seed % 256, (seed * 7) % 256, (seed * 13) % 256));
    // The colour alone repeats every 256 seeds: 1 and 257 both give (1, 7, 13). The text entry
    // keeps their bytes different.
    img.setText(QStringLiteral("seed"), QString::number(seed));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

} // namespace btest

#include "owncard/OwnCardSheets.h"

#include <opencv2/imgcodecs.hpp>

namespace btest {

namespace oc = tallmark::test::owncard;

OwnCardKit::OwnCardKit(std::uint64_t seed)
{
    base = oc::randomTruth(seed, 4, 2);
    // A random truth may have blank number columns or be marked absent; both are reset so that
    // sheets carry a full exam number.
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
    // Only the number changes from student to student; the other answers stay those of base.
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

#include "cards/SymbolImages.h"
#include "result/SchemaAccess.h"

#include <opencv2/imgproc.hpp>

namespace btest {

namespace {

void drawExamNumber(cv::Mat &page, const cv::Rect &box, const std::string &number)
{
    cv::rectangle(page, box, cv::Scalar(255), cv::FILLED);
    const cv::Mat code = tallmark::test::makeCode128(number, 2, 60, 20);
    // The code keeps its own size, so in the 300 by 120 box anything beyond 290 by 100 would run
    // over the edge.
    code.copyTo(page(cv::Rect(box.x + 10, box.y + 20, code.cols, code.rows)));
}

} // namespace

OtherLayoutKit::OtherLayoutKit()
{
    pages = tallmark::test::makeTemplatePages(2);
    cv::Mat &page1 = pages[0].image;
    barcode = cv::Rect(page1.cols / 2 - 150, page1.rows / 2 - 60, 300, 120);
    // Blanked before the page is encoded below, so the template image has an empty box where scans
    // carry a code.
    cv::rectangle(page1, barcode, cv::Scalar(255), cv::FILLED);
    auto s = QSharedPointer<pm::BuiltThirdCardSchema>::create();
    s->pageCount = 2;
    s->templateJson = QStringLiteral("{\"schema_type\":\"thirdcardschema\"}");
    s->schema_version = QStringLiteral("v1");
    // One counter serves pages, images and the element, so no id repeats: 10001 to 10003 on the
    // first page, 10004 and 10005 on the second.
    int id = 10001;
    for (size_t i = 0; i < pages.size(); ++i) {
        marlet::schema::SchemaPage p;
        p.id = id++;
        p.index = int(i);
        p.width = pages[i].image.cols;
        p.height = pages[i].image.rows;
        p.dpi = pages[i].dpi;
        p.surface_num = int(i) + 1;
        p.page_image = std::make_shared<marlet::schema::SchemaLocateImage>();
        p.page_image->image_data = tallmark::test::encodePng(pages[i].image);
        p.page_image->id = id++;
        if (i == 0) {
            auto e = std::make_shared<marlet::schema::SchemaBarcodeExamNumber>();
            e->id = id++;
            e->type = marlet::schema::kTypeBarcodeExamNumber;
            e->name = "条形码";
            e->x = float(barcode.x);
            e->y = float(barcode.y);
            e->width = float(barcode.width);
            e->height = float(barcode.height);
            e->center_x = e->x + e->width / 2;
            e->center_y = e->y + e->height / 2;
            p.elements.push_back(e);
        }
        s->pages.push_back(p);
    }
    m_schema = s;
}

void OtherLayoutKit::writePage(const QString &path, const std::string &examNumber, int page, int direction) const
{
    tallmark::test::TemplatePage scanned = pages[size_t(page)];
    // Copying a cv::Mat shares its pixels; without the clone, one student's code would be drawn
    // into the kit's own page.
    scanned.image = scanned.image.clone();
    if (page == 0)
        drawExamNumber(scanned.image, barcode, examNumber);
    tallmark::test::TemplateScanOptions options;
    options.direction = direction;
    cv::imwrite(path.toStdString(), tallmark::test::scanTemplatePage(scanned, options).image);
}

} // namespace btest
