// From generated scans to exam.db: own-card sheets through the own-card
// engine and pages of another layout through the template engine, stored by
// the result handlers with their papers and statuses. Also the parsers and
// their factories on their own.
#include "ResultTestSupport.h"

#include "cards/SymbolImages.h"
#include "cards/TemplatePages.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include "batch/BatchEngine.h"
#include "result/NorvelResultHandler.h"
#include "result/Parsers.h"
#include "result/SurfaceStatus.h"
#include "result/ThirdCardParser.h"
#include "result/ThirdCardResultHandler.h"
#include "template/SchemaLoader.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pm;
namespace oc = tallmark::test::owncard;

namespace {

// Builds a page as if a batch had scanned it. The id doubles as the sheet-side number, and the
// stem is the scan's folder plus the id, so files named after the stem land beside the scan: id 7
// in batch 1 at /x/b1/7.jpg gets the stem /x/b1/7 and the relative path b1/7.jpg.
QSharedPointer<SurfaceData> newSurface(int id, int batch, int sheet, const QString &path)
{
    auto s = QSharedPointer<SurfaceData>::create();
    auto r = QSharedPointer<AutoParseRequest>::create();
    r->imagePath = path;
    r->surfaceId = id;
    r->batchNo = batch;
    r->batchSheetNo = sheet;
    r->batchSurfaceNo = id;
    r->surfaceStem = QFileInfo(path).absolutePath() + QLatin1Char('/') + QString::number(id);
    s->request = r;
    s->localPath = path;
    s->relativePath = QStringLiteral("b%1/%2").arg(batch).arg(QFileInfo(path).fileName());
    return s;
}

// The page counts as Parsed whatever parse() returns. A failed page must still reach the handler,
// because the tests below check the failure status it gets there.
void parseInto(IParser &parser, const QSharedPointer<SurfaceData> &s)
{
    parser.parse(s->request.staticCast<AutoParseRequest>(), &s->outcome);
    s->state = SurfaceData::Parsed;
}

// ---- own cards ----

class OwnCardEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("FERRANDEL_FAKE_MODE", "fail"); // archives are handed over, never sent
        base = oc::randomTruth(41, 4, 2);
        // The random truth is narrowed to a present student with no column left empty. The test
        // cases then change one thing at a time, so a status can be traced to that change.
        base.emptyColumns.clear();
        base.absent = false;
        card = oc::makeFilledCard(base);
        auto schema = QSharedPointer<NorvelSchema>::create();
        // The template comes from the same card that scan() draws, so the positions the parser
        // looks at are the positions that were filled in.
        schema->templateJson = QString::fromStdString(oc::cardToTemplateJson(card));
        schema->pageCount = int(card.surfaces.size());
        schema->schema_version = "v1";
        schema->studentIDType = "1";
        this->schema = schema;
        factory.setSchema(schema);
        handler = QSharedPointer<NorvelResultHandler>::create(exam.dao);
        handler->setSchema(schema);
        handler->setPaperIdGenerator(QSharedPointer<DefaultPaperIdGenerator>::create(exam.dao));
        handler->setScanExam("exam-1", 1);
        // Has to come before the first scan(), which writes its image into the handler's
        // fullDir().
        ASSERT_TRUE(handler->setWorkspace(root.path(), "b1"));
    }

    // One scanned side of a student's sheet.
    QString scan(const oc::CardTruth &truth, int surfacePosition, int id, bool marks = true)
    {
        oc::SheetRequest request;
        request.surfacePosition = surfacePosition;
        request.dpi = 150;
        request.marks = marks;
        // The callback captures truth and surfacePosition by reference. That holds because
        // renderSheet() takes the request while this call's arguments are still alive.
        request.draw = [&](cv::Mat &upright, double s0) {
            oc::drawFilledSurface(card, truth, surfacePosition, upright, s0);
        };
        const oc::Sheet sheet = oc::renderSheet(card, request);
        // The file is named after the surface id, as newSurface() names the stem, so 14.jpg
        // belongs to surface 14 and its archive is looked up as 14.error.zip.
        const QString path = QDir(handler->fullDir()).filePath(QStringLiteral("%1.jpg").arg(id));
        cv::imwrite(path.toStdString(), sheet.image, {cv::IMWRITE_JPEG_QUALITY, 92});
        return path;
    }
    void TearDown() override { qunsetenv("FERRANDEL_FAKE_MODE"); }
    oc::CardTruth student(const std::string &number)
    {
        // Both number fields change together. If one kept the base value, the number drawn and the
        // number expected would disagree.
        oc::CardTruth t = base;
        t.examNumber = t.expectedExamNumber = number;
        return t;
    }

    // Members are destroyed in reverse order, so the handler goes first, then the database, and
    // the temporary folder they work with goes last.
    QTemporaryDir root;
    // 29999999 is left out of the student list on purpose: that gap is what makes the third
    // sheet's student unknown.
    rtest::ExamDb exam{{"20240001", "20240002", "20240004", "20240005", "20240006", "20240007"}, {1}};
    oc::CardTruth base;
    QLNFMarkCardStruct card;
    QSharedPointer<const SchemaBase> schema;
    NorvelParserFactory factory;
    QSharedPointer<NorvelResultHandler> handler;
};

// Scans nine sheets into one batch, parses each side, and lets the handler store and group them.
// Surface ids run on across sheets: sheet 0 has 1 and 2, sheet 5 has the single side 11, sheet 7
// has 14 and 15, sheet 8 has 16 and 17. Adding or reordering sheets shifts both these ids and the
// sheet indexes used in the checks.
TEST_F(OwnCardEndToEnd, EachPaperStatusFromSheetsMadeForIt)
{
    struct Sheet
    {
        oc::CardTruth truth;
        std::vector<int> sides; // surface positions scanned, in order
        bool marks = true;
    };
    oc::CardTruth absent = student("20240002");
    absent.absent = true;
    // The exam number is valid, so the subject code is the one thing that differs from a normal
    // sheet.
    oc::CardTruth wrongSubject = student("20240006");
    wrongSubject.subjectCode = wrongSubject.expectedSubjectCode = "4444";
    const std::vector<Sheet> sheets = {
        {student("20240001"), {0, 1}},           // normal
        {absent, {0, 1}},                        // absent
        {student("29999999"), {0, 1}},           // student not found
        {student("20240004"), {0, 1}},           // duplicate: the same student twice
        {student("20240004"), {0, 1}},
        {student("20240005"), {0}},              // page missing
        {wrongSubject, {0, 1}},                  // wrong subject
        {student("20240007"), {0, 1}, false},    // recognition failure: no locate marks
        {student("20240007"), {0, 1}},           // a paper to close the batch; its order is questioned below
    };
    SurfaceQueue queue;
    int id = 1, sheetNo = 0;
    std::vector<int> firstIdOfSheet;
    for (const Sheet &s : sheets) {
        ++sheetNo;
        // Recorded before the sides are scanned, while id is still that of the sheet's first side.
        // The checks find a sheet's row through this list.
        firstIdOfSheet.push_back(id);
        for (int side : s.sides) {
            auto surface = newSurface(id, 1, sheetNo, scan(s.truth, side, id, s.marks));
            QSharedPointer<IParser> parser = factory.create();
            parseInto(*parser, surface);
            queue << surface;
            ++id;
        }
    }
    int courseErrors = 0;
    // Connected before handle(), since a signal sent earlier would go uncounted.
    QObject::connect(handler.data(), &ResultHandlerBase::courseError, [&] { ++courseErrors; });
    handler->handle(queue, false);
    EXPECT_TRUE(queue.isEmpty());
    // The queue is already empty here, so the refresh has to work from the stored rows rather than
    // from parsed pages.
    handler->refreshStatus(queue);
    // The wrong-subject sheet has two sides and the statuses have been refreshed as well, yet the
    // error is reported once.
    EXPECT_EQ(courseErrors, 1);

    // The paper of the last sheet gets a page-order question (nothing in
    // recognition sets it); the next regrouping makes it a paper bit.
    {
        // The block ends the helper's lifetime before refreshStatus() goes to the same database.
        PM_DB_HELPER(h, exam.dao);
        // The bit is or-ed in so the status bits already stored survive. It goes on surface 16
        // alone, the first side of the last sheet.
        QSqlQuery(h.database())
            .exec(QStringLiteral("update student_surface set surface_status=surface_status|%1 where surface_id=%2")
                      .arg(NEED_CONFIRM)
                      .arg(firstIdOfSheet.back()));
    }
    // This second pass reads the row changed above and turns its surface bit into
    // PAPER_NEED_CONFIRM, which is checked last.
    handler->refreshStatus(queue);

    const auto s = exam.surfaces();
    // Goes from sheet index to first surface id to status: statusOf(7) reads surface 14. Plain
    // s.at(n) takes a surface id instead, so s.at(1) and s.at(2) are the two sides of sheet 0.
    auto statusOf = [&](int sheetIndex) { return s.at(firstIdOfSheet[sheetIndex]).status; };
    EXPECT_EQ(statusOf(0) & (EXCEPTION_MASK | PAPER_ABSENT), 0) << std::hex << statusOf(0);
    EXPECT_EQ(s.at(1).student, "20240001");
    EXPECT_EQ(s.at(2).student, "20240001");
    EXPECT_TRUE(statusOf(1) & PAPER_ABSENT);
    // Absence is a paper status without being an exception, which is why the check on the normal
    // sheet names PAPER_ABSENT beside the exception mask.
    EXPECT_FALSE(isExceptionPaper(statusOf(1)));
    EXPECT_TRUE(statusOf(2) & PAPER_ID_NOT_EXIST);
    EXPECT_TRUE(statusOf(3) & PAPER_ID_CONFLICT);
    // Both copies, surfaces 7 and 9, are gathered in one paper, and that paper carries the
    // conflict.
    EXPECT_EQ(s.at(firstIdOfSheet[3]).paper, s.at(firstIdOfSheet[4]).paper);
    EXPECT_TRUE(statusOf(5) & PAPER_SURFACE_MISS);
    EXPECT_TRUE(statusOf(6) & PAPER_COURSE_ERROR);
    EXPECT_TRUE(statusOf(7) & PAPER_PRASE_FAIL);
    EXPECT_TRUE(statusOf(8) & PAPER_NEED_CONFIRM);

    // Rows, result JSON and the clipped page images of a recognised sheet.
    EXPECT_GT(exam.count("select count(*) from student_surface_result where surface_id=1 and "
                         "type='question_result'"),
              0);
    // After the loop id is one past the last surface, so id - 1 is 17. All sides have a stored
    // result, those without locate marks included, and the pattern also pins batch as the first
    // key.
    EXPECT_EQ(exam.count("select count(*) from student_surface where surface_result like '{\"batch\":1,%'"),
              id - 1);
    EXPECT_TRUE(QFile::exists(QDir(handler->fullDir()).filePath("1/1_1/p1.jpg")));
    // The failed sheet's sides were archived for the uploader.
    EXPECT_TRUE(QFile::exists(QDir(handler->fullDir()).filePath(QStringLiteral("%1.error.zip").arg(firstIdOfSheet[7]))));
}

// ---- cards of other layouts ----

struct OtherLayoutTemplate
{
    std::vector<tallmark::test::TemplatePage> pages;
    QSharedPointer<BuiltThirdCardSchema> schema;
    // In pixels of the first page's image, the same units the schema element uses.
    cv::Rect barcode;
};

// Two template pages; page 1 carries a Code 128 exam-number box.
OtherLayoutTemplate otherLayoutTemplate(const std::string &examNumber)
{
    OtherLayoutTemplate t;
    t.pages = tallmark::test::makeTemplatePages(2);
    // A reference, so the barcode is drawn into the stored page. It must be there before the loop
    // encodes the image, or the template and the scans made from it would differ.
    cv::Mat &page1 = t.pages[0].image;
    // A 300 by 120 box centred on the page: on a page 1000 pixels wide it runs from x 350 to 650.
    t.barcode = cv::Rect(page1.cols / 2 - 150, page1.rows / 2 - 60, 300, 120);
    // Whitens the print under the box so that nothing but the code is left inside it.
    cv::rectangle(page1, t.barcode, cv::Scalar(255), cv::FILLED);
    const cv::Mat code = tallmark::test::makeCode128(examNumber, 2, 60, 20);
    // The target region takes the code's own size. With a region of another size copyTo() would
    // allocate a new matrix and leave the page untouched.
    code.copyTo(page1(cv::Rect(t.barcode.x + 10, t.barcode.y + 20, code.cols, code.rows)));
    t.schema = QSharedPointer<BuiltThirdCardSchema>::create();
    t.schema->pageCount = 2;
    t.schema->templateJson = QStringLiteral("{\"schema_type\":\"thirdcardschema\"}");
    // One counter serves pages, images and elements, so no id repeats: page 1 is 10001, its image
    // 10002, the barcode 10003, page 2 is 10004 and its image 10005.
    int id = 10001;
    for (size_t i = 0; i < t.pages.size(); ++i) {
        marlet::schema::SchemaPage p;
        p.id = id++;
        p.index = int(i);
        p.width = t.pages[i].image.cols;
        p.height = t.pages[i].image.rows;
        p.dpi = t.pages[i].dpi;
        // Counted from 1, unlike index. This is the number the tests expect in matchedSurface,
        // where 0 means no match.
        p.surface_num = int(i) + 1;
        p.page_image = std::make_shared<marlet::schema::SchemaLocateImage>();
        p.page_image->image_data = tallmark::test::encodePng(t.pages[i].image);
        p.page_image->id = id++;
        // Page 2 has no exam number of its own. Its student can come only through the paper it
        // shares with page 1.
        if (i == 0) {
            auto e = std::make_shared<marlet::schema::SchemaBarcodeExamNumber>();
            e->id = id++;
            e->type = marlet::schema::kTypeBarcodeExamNumber;
            e->name = "条形码";
            e->x = float(t.barcode.x);
            e->y = float(t.barcode.y);
            e->width = float(t.barcode.width);
            e->height = float(t.barcode.height);
            // Must follow x and width: x 350 and width 300 give a centre of 500.
            e->center_x = e->x + e->width / 2;
            e->center_y = e->y + e->height / 2;
            p.elements.push_back(e);
        }
        t.schema->pages.push_back(p);
    }
    return t;
}

// PNG is lossless, so the parser reads exactly the pixels that were generated.
QString writeScan(const QString &dir, int id, const cv::Mat &image)
{
    const QString path = QDir(dir).filePath(QStringLiteral("%1.png").arg(id));
    cv::imwrite(path.toStdString(), image);
    return path;
}

// Runs three pages through parser and handler: both sides of one sheet, the second scanned turned,
// and a white page as a sheet of its own. The parse results are checked first, because handle()
// empties the queue that holds them.
TEST(OtherLayoutEndToEnd, PagesLandAsPapersWithStudentsJsonAndUprightImages)
{
    QTemporaryDir root;
    rtest::ExamDb exam({"20240001"}, {1});
    const OtherLayoutTemplate t = otherLayoutTemplate("20240001");
    ThirdCardParserFactory factory;
    factory.setSchema(t.schema);
    auto handler = QSharedPointer<ThirdCardResultHandler>::create(exam.dao);
    handler->setSchema(t.schema);
    handler->setPaperIdGenerator(QSharedPointer<DefaultPaperIdGenerator>::create(exam.dao));
    handler->setScanExam("exam-1", 1);
    ASSERT_TRUE(handler->setWorkspace(root.path(), "b1"));
    const QString dir = handler->fullDir();

    tallmark::test::TemplateScanOptions upright;
    tallmark::test::TemplateScanOptions turned;
    turned.direction = 4;
    SurfaceQueue queue;
    queue << newSurface(1, 1, 1, writeScan(dir, 1, tallmark::test::scanTemplatePage(t.pages[0], upright).image))
          << newSurface(2, 1, 1, writeScan(dir, 2, tallmark::test::scanTemplatePage(t.pages[1], turned).image))
          << newSurface(3, 1, 2, writeScan(dir, 3, cv::Mat(2339, 1654, CV_8U, cv::Scalar(255))));
    // The bytes are taken before handle(), which rewrites this file. They are what the last check
    // compares against.
    const QByteArray turnedBefore = [&] {
        QFile f(queue[1]->localPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    for (const auto &s : queue)
        parseInto(*factory.create(), s);
    EXPECT_EQ(queue[0]->outcome->matchedSurface, 1);
    EXPECT_EQ(queue[1]->outcome->matchedSurface, 2);
    EXPECT_EQ(queue[1]->outcome->orientation, 4);
    EXPECT_EQ(queue[2]->outcome->matchedSurface, 0);
    EXPECT_EQ(queue[2]->outcome->blank, 1);

    handler->handle(queue, false);
    ASSERT_TRUE(queue.isEmpty());
    const auto s = exam.surfaces();
    EXPECT_EQ(s.at(1).student, "20240001");
    // Comparing the masked value with both bits requires both to be set; a plain truth test would
    // pass with one.
    EXPECT_EQ(s.at(1).status & (MARKED | ID_PAGE), MARKED | ID_PAGE);
    // Surface 2 has no barcode, so this student was passed on from surface 1 of the same sheet.
    EXPECT_EQ(s.at(2).student, "20240001");
    EXPECT_TRUE(s.at(2).status & AUTO_MARK);
    EXPECT_EQ(s.at(1).paper, s.at(2).paper);
    EXPECT_EQ(s.at(1).status & EXCEPTION_MASK, 0) << std::hex << s.at(1).status;
    // Compared whole, without a mask: a page that matched nothing may carry no further bits, and
    // the next line expects it to belong to no paper.
    EXPECT_EQ(s.at(3).status, DONT_MARK | PRASE_FAIL);
    EXPECT_EQ(s.at(3).paper, 0);
    EXPECT_EQ(exam.count("select count(*) from student_surface where surface_id=3 and surface_result is null"), 1);
    // A key sorts before a longer key that starts with it, so batch precedes batch_id.
    EXPECT_EQ(exam.count("select count(*) from student_surface where surface_id=1 and surface_result like "
                         "'{\"batch\":1,\"batch_id\":1,%'"),
              1);
    EXPECT_EQ(exam.count("select count(*) from student_surface_result where surface_id=1 and type='barcode_result' "
                         "and value1='20240001'"),
              1);
    // The turned page's working copy now holds the upright page; the blank
    // page was not archived (blank pages never are).
    QFile f(queue.isEmpty() ? QDir(dir).filePath("2.png") : QString());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.readAll(), turnedBefore);
    EXPECT_FALSE(QFile::exists(QDir(dir).filePath("3.error.zip")));
}

// Callers read the outcome even when a parse returns false, so an unreadable image, missing
// points, unpaired points and an unknown surface must each still leave one behind.
TEST(ThirdCardParser, FailuresStillLeaveAnOutcomeWithAPageResult)
{
    QTemporaryDir dir;
    const OtherLayoutTemplate t = otherLayoutTemplate("20240001");
    ThirdCardParserFactory factory;
    EXPECT_FALSE(factory.create()); // no template yet
    factory.setSchema(t.schema);
    QSharedPointer<IParser> parser = factory.create();
    ASSERT_TRUE(parser);

    auto missing = QSharedPointer<AutoParseRequest>::create();
    missing->imagePath = dir.filePath("missing.png");
    missing->surfaceId = 9;
    missing->batchNo = 2;
    QSharedPointer<ParseOutcome> out;
    EXPECT_FALSE(parser->parse(missing, &out));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, 1);
    // The ids and the path are copied from the request, so a failure can still be traced to its
    // page.
    EXPECT_EQ(out->surfaceId, 9);
    EXPECT_EQ(out->batchNo, 2);
    EXPECT_EQ(out->imagePath, missing->imagePath);
    EXPECT_EQ(out->matchedSurface, 0);
    EXPECT_TRUE(out.staticCast<ThirdCardParseOutcome>()->pageResult);

    const QString page1 = writeScan(dir.path(), 1, tallmark::test::scanTemplatePage(t.pages[0], {}).image);
    auto noPoints = QSharedPointer<MarkerParseRequest>::create();
    noPoints->imagePath = page1;
    noPoints->surfaceNum = 1;
    // Cleared so that the next check cannot pass on the outcome of the previous parse.
    out.reset();
    EXPECT_FALSE(parser->parseWithMarkers(noPoints, &out));
    ASSERT_TRUE(out && out.staticCast<ThirdCardParseOutcome>()->pageResult);

    auto uneven = QSharedPointer<MarkerParseRequest>::create(*noPoints);
    // Three template points against one image point: points work in pairs, so lists of different
    // length are refused.
    uneven->templatePoints = {{0, 0}, {10, 0}, {0, 10}};
    uneven->imagePoints = {{0, 0}};
    EXPECT_FALSE(parser->parseWithMarkers(uneven, &out));
    EXPECT_TRUE(out.staticCast<ThirdCardParseOutcome>()->pageResult);

    auto asSurface2 = QSharedPointer<SurfaceParseRequest>::create();
    asSurface2->imagePath = page1;
    asSurface2->surfaceId = 4;
    asSurface2->surfaceNum = 7; // no such template surface
    EXPECT_FALSE(parser->parseWithSurface(asSurface2, &out));
    EXPECT_EQ(out->surfaceId, 4);
    // The same image and id with a surface that exists. The surface number alone decides between
    // failure and success.
    auto asSurface1 = QSharedPointer<SurfaceParseRequest>::create(*asSurface2);
    asSurface1->surfaceNum = 1;
    EXPECT_TRUE(parser->parseWithSurface(asSurface1, &out));
    EXPECT_EQ(out->matchedSurface, 1);
}

// A template set on the factory later affects parsers created after it. One already in use keeps
// matching against the template it was created with.
TEST(ThirdCardParser, ParsersKeepTheEngineOfTheirTemplate)
{
    QTemporaryDir dir;
    const OtherLayoutTemplate t = otherLayoutTemplate("20240001");
    ThirdCardParserFactory factory;
    factory.setSchema(t.schema);
    QSharedPointer<IParser> before = factory.create();
    // A copy, so erasing the page leaves the first parser's template whole. The remaining page
    // keeps surface number 2, which is why matching surface 1 is impossible for the second parser.
    auto onlyPage2 = QSharedPointer<BuiltThirdCardSchema>::create(*t.schema);
    onlyPage2->pages.erase(onlyPage2->pages.begin());
    factory.setSchema(onlyPage2);
    QSharedPointer<IParser> after = factory.create();

    auto request = QSharedPointer<AutoParseRequest>::create();
    request->imagePath = writeScan(dir.path(), 1, tallmark::test::scanTemplatePage(t.pages[0], {}).image);
    QSharedPointer<ParseOutcome> out;
    EXPECT_TRUE(before->parse(request, &out));
    EXPECT_EQ(out->matchedSurface, 1);
    after->parse(request, &out);
    EXPECT_NE(out->matchedSurface, 1);
}

// ---- factories and ids ----

class FixedLoader : public SchemaLoader
{
public:
    // Tests replace this between calls to act out a reload of the template.
    QSharedPointer<const SchemaBase> current;
    // Atomic because factory.create() is called from several threads in one of the tests.
    std::atomic_int calls{0};
    QSharedPointer<const SchemaBase> schema() override
    {
        ++calls;
        return current;
    }
};

// The first create() asks the loader once and settles the kind of parser. Later calls give new
// parsers of that kind which share the template, even if the loader has since changed.
TEST(ParserFactories, KindChosenOnceAndTemplateShared)
{
    auto loader = QSharedPointer<FixedLoader>::create();
    loader->current = rtest::schemaWithPages(2, 0);
    DelaySchemaByDbParserFactory factory(loader);
    QSharedPointer<IParser> a = factory.create(), b = factory.create();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.data(), b.data());
    // The assertion stops the test here if the type is wrong, before the static casts below rely
    // on it.
    ASSERT_TRUE(dynamic_cast<NorvelParser *>(a.data()));
    EXPECT_EQ(static_cast<NorvelParser *>(a.data())->schema(), loader->current); // one template, shared
    EXPECT_EQ(static_cast<NorvelParser *>(b.data())->schema(), loader->current);
    const QSharedPointer<const SchemaBase> first = loader->current;
    loader->current = rtest::schemaWithPages(2, 1); // a reload to another kind does not reach this factory
    QSharedPointer<IParser> c = factory.create();
    ASSERT_TRUE(dynamic_cast<NorvelParser *>(c.data()));
    EXPECT_EQ(static_cast<NorvelParser *>(c.data())->schema(), first);
    EXPECT_EQ(loader->calls, 1);

    auto kind2 = QSharedPointer<SchemaBase>::create();
    // A bare base schema with no template in it. The kind number alone picks the parser type.
    kind2->kind = 2;
    auto other = QSharedPointer<FixedLoader>::create();
    other->current = kind2;
    DelaySchemaByDbParserFactory otherFactory(other);
    // Any kind but 0 goes to the other-layout factory, bound from then on.
    EXPECT_TRUE(dynamic_cast<ThirdCardParser *>(otherFactory.create().data()));
    auto built = QSharedPointer<BuiltThirdCardSchema>::create(*otherLayoutTemplate("1").schema);
    other->current = rtest::schemaWithPages(2, 0);
    EXPECT_TRUE(dynamic_cast<ThirdCardParser *>(otherFactory.create().data()));
    EXPECT_EQ(other->calls, 1);

    auto third = QSharedPointer<FixedLoader>::create();
    third->current = built;
    DelaySchemaByDbParserFactory thirdFactory(third);
    EXPECT_TRUE(dynamic_cast<ThirdCardParser *>(thirdFactory.create().data()));

    // Its current schema stays null, and the factory answers with a null parser instead of
    // failing.
    auto none = QSharedPointer<FixedLoader>::create();
    DelaySchemaByDbParserFactory empty(none);
    EXPECT_FALSE(empty.create());
}

// Eight threads race for the first create(). All must get a parser while the loader is asked once,
// so a thread that loses the race has to use the delegate the winner bound.
TEST(ParserFactories, ConcurrentFirstCreateBindsOneDelegate)
{
    auto loader = QSharedPointer<FixedLoader>::create();
    loader->current = rtest::schemaWithPages(2, 0);
    DelaySchemaByDbParserFactory factory(loader);
    std::vector<std::thread> threads;
    std::atomic_int made{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (factory.create())
                ++made;
        });
    // The threads use factory and made by reference, so they must finish before the counts are
    // read and the locals go away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(made, 8);
    EXPECT_EQ(loader->calls, 1);
}

TEST(SurfaceIds, CountOnFromTheLargestStoredIdAndNeverCollideAcrossBatches)
{
    rtest::ExamDb empty({}, {1});
    BatchEngine engineA;
    engineA.setExamDbPool(empty.dao);
    DefaultSurfaceGenerator gen;
    gen.setBatchEngine(&engineA);
    // With no surface stored the first id is 2.
    EXPECT_EQ(gen.next(), 2);
    EXPECT_EQ(gen.next(), 3);

    rtest::ExamDb stored({}, {1, 2});
    // The first value is the surface id, so counting goes on from 57.
    stored.insert({{57, 1, 1, 1, 0, 0, ""}});
    BatchEngine batch1, batch2;
    batch1.setExamDbPool(stored.dao);
    batch2.setExamDbPool(stored.dao);
    DefaultSurfaceGenerator g1, g2;
    g1.setBatchEngine(&batch1);
    g2.setBatchEngine(&batch2);
    // Two batches of one exam scanned at once share the exam's counter.
    EXPECT_EQ(g1.next(), 58);
    EXPECT_EQ(g2.next(), 59);
    // A counter kept inside each generator would give 59 here, the id the other batch has just
    // taken.
    EXPECT_EQ(g1.next(), 60);

    // Paper ids follow the same rule: two generators on one database draw from one sequence, which
    // starts at 1001 here.
    DefaultPaperIdGenerator p1(stored.dao), p2(stored.dao);
    EXPECT_EQ(p1.next(), 1001);
    EXPECT_EQ(p2.next(), 1002);
}

TEST(ResultHandlerInterface, OwnRefreshDoesNothing)
{
    // Overrides handle() and handleReparsed() and nothing else, so refreshStatus() below runs the
    // interface's own version, which must leave the queue as it was.
    struct Minimal : IResultHandler
    {
        void handle(SurfaceQueue &, bool) override {}
        void handleReparsed(QSharedPointer<SurfaceData> &) override {}
    } minimal;
    SurfaceQueue q;
    q << QSharedPointer<SurfaceData>::create();
    minimal.refreshStatus(q);
    EXPECT_EQ(q.size(), 1);
}

} // namespace
