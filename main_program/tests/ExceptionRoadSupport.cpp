/*
 * Builds, runs and drives a real recognition batch for the exception page tests. DemoSheets
 * renders a student's sheet sides from one filled card, and the fixture writes them as numbered
 * images, imports the folder through the engines and waits until the database and the surface
 * model agree. The file counter ties these steps together: it names the images, tells the import
 * how many surfaces to expect, and gives the number by which a surface is looked up later. The
 * free functions and the scan section helper then work the shown widgets with mouse and input
 * method events, waiting for each result that arrives late.
 */
#include "ExceptionRoadSupport.h"

#include "CardTemplateManualMatchWidget.h"
#include "DemoData.h"
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "GroupedPaperModel.h"
#include "ScanPage.h"
#include "ScanResultPage.h"
#include "ScanRoutes.h"
#include "WaitUntil.h"

#include "owncard/FilledCard.h"

#include "batch/BatchEngine.h"
#include "batch/FolderFeeder.h"
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTest>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace oc = tallmark::test::owncard;
using tallmark::test::waitUntil;

namespace korvanetest {

struct DemoSheets::Data
{
    // Must stay declared before the card: members are initialised in declaration order, and the
    // card is made from this truth.
    oc::CardTruth base = standin::demo::ownCardTruth();
    QLNFMarkCardStruct card = oc::makeFilledCard(base);
};

DemoSheets::DemoSheets() : d(std::make_unique<Data>()) {}
// Defaulted here and not in the header, because the unique_ptr can delete Data only where the
// struct is complete.
DemoSheets::~DemoSheets() = default;

int DemoSheets::sides() const { return int(d->card.surfaces.size()); }

oc::Sheet DemoSheets::side(const QString &number, int surfacePosition, bool absent, bool marks,
                           const std::string &subjectCode) const
{
    // Works on a copy, so a number, absent mark or subject code set for one sheet does not carry
    // over to the next.
    oc::CardTruth truth = d->base;
    // The drawn and the expected number change together, so the truth stays consistent with
    // itself; the subject code below is handled the same way.
    truth.examNumber = truth.expectedExamNumber = number.toStdString();
    truth.emptyColumns.clear();
    truth.absent = absent;
    if (!subjectCode.empty())
        truth.subjectCode = truth.expectedSubjectCode = subjectCode;
    oc::SheetRequest request;
    request.surfacePosition = surfacePosition;
    request.dpi = 150;
    request.marks = marks;
    // The callback refers to locals of this call, so it must not be kept or run after the function
    // returns.
    request.draw = [&](cv::Mat &upright, double s0) {
        oc::drawFilledSurface(d->card, truth, surfacePosition, upright, s0);
    };
    return oc::renderSheet(d->card, request);
}

namespace {

// Every student of a served student tree (objects with a "userCode").
QJsonValue withStudentIdTypeOfRoad(const QJsonValue &value, int type)
{
    // Rebuilds the tree from the leaves up: arrays and objects come back as changed copies and
    // other values pass through as they are. The argument is not modified, so the caller has to
    // store the result.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(withStudentIdTypeOfRoad(v, type));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        it.value() = withStudentIdTypeOfRoad(it.value(), type);
    // Inserted after the loop, since adding a key while iterating over the object could invalidate
    // the iterator.
    if (o.contains(QStringLiteral("userCode")))
        o.insert(QStringLiteral("studentIDType"), type);
    return o;
}

} // namespace

void DemoSheets::coverSideCode(oc::Sheet &sheet, int surfacePosition) const
{
    // Counts the locate marks of all pages on this side. The painting loop starts at that index,
    // so it relies on printedMarks listing the locate marks before the others.
    size_t locateMarks = 0;
    for (const QLNFOnePageInfo &page : d->card.surfaces.at(size_t(surfacePosition)).pages)
        locateMarks += page.locationInfo.size();
    // The matrix takes template coordinates to image pixels. The length of its first column is the
    // scale, so the painted square reaches 15 template units from the mark's centre at whatever
    // resolution or rotation the sheet has.
    const cv::Matx23d &m = sheet.templateToImage;
    const double scale = std::hypot(m(0, 0), m(1, 0));
    for (size_t i = locateMarks; i < sheet.printedMarks.size(); ++i) {
        const cv::Point2f c = sheet.printedMarks[i];
        const cv::Point2d at(m(0, 0) * c.x + m(0, 1) * c.y + m(0, 2), m(1, 0) * c.x + m(1, 1) * c.y + m(1, 2));
        const double half = 15 * scale;
        cv::rectangle(sheet.image, cv::Point(cvRound(at.x - half), cvRound(at.y - half)),
                      cv::Point(cvRound(at.x + half), cvRound(at.y + half)), cv::Scalar(255), cv::FILLED);
    }
}

void chooseStudentByName(ExHandleKaohaoError *editor, const QString &name)
{
    auto *field = editor->findChild<QComboBox *>(QStringLiteral("cbxXingming"));
    ASSERT_TRUE(field && field->lineEdit());
    field->lineEdit()->clear();
    field->setFocus();
    // Chinese text arrives from the input method as a committed string
    QInputMethodEvent typed;
    // Leaves out the first character so that the completer has to match inside the name: of a
    // three-character name, the last two are typed. A name of one character would commit nothing.
    typed.setCommitString(name.mid(1));
    QApplication::sendEvent(field->lineEdit(), &typed);
    QCompleter *completer = field->completer();
    ASSERT_TRUE(completer);
    QAbstractItemView *popup = completer->popup();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    for (int r = 0; r < popup->model()->rowCount(); ++r) {
        const QModelIndex index = popup->model()->index(r, completer->completionColumn());
        if (index.data().toString() == name) {
            // Scrolling comes first because a row outside the viewport has no position that a
            // click could reach.
            popup->scrollTo(index);
            QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, popup->visualRect(index).center());
            ASSERT_EQ(field->currentText(), name);
            return;
        }
    }
    FAIL() << "the completer does not offer " << name.toStdString();
}

double layTemplateOverSheet(CardTemplateManualMatchWidget *area, const oc::Sheet &sheet)
{
    // The template is drawn at 200 px per inch and shown at half size; the
    // scan is zoomed to the same size.
    area->setCardScale(100.0 / 150.0, true);
    // Converts template item pixels to the units the sheet's matrix expects: an item point at x =
    // 200 becomes 115 before the matrix is applied.
    const double toTemplatePx = 115.0 / 200.0;
    auto onScan = [&](QPointF t) {
        const cv::Matx23d &m = sheet.templateToImage;
        const double x = t.x() * toTemplatePx, y = t.y() * toTemplatePx;
        return area->cardItem()->sceneTransform().map(
            QPointF(m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2)));
    };
    auto onTemplate = [&](QPointF t) { return area->templateItem()->sceneTransform().map(t); };
    // The two origins are compared in scene coordinates, but the difference is dragged as viewport
    // pixels, which holds only while the view itself is not zoomed. Rounding to whole pixels can
    // leave up to half a pixel on each axis.
    const QPointF move = onScan({0, 0}) - onTemplate({0, 0});
    const QPoint press = area->viewport()->rect().center();
    const QPoint release = press + move.toPoint();
    QTest::mousePress(area->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(area->viewport(), (press + release) / 2);
    QTest::mouseRelease(area->viewport(), Qt::LeftButton, Qt::NoModifier, release);
    // Measured after the drag; both lambdas read the items' current transforms. The origin shows
    // an error in the move, the opposite corner also one in scale or rotation.
    double worst = 0;
    for (const QPointF &corner : {QPointF(0, 0), area->templateItem()->boundingRect().bottomRight()})
        worst = std::max(worst, (onScan(corner) - onTemplate(corner)).manhattanLength());
    return worst;
}

void openPaperFromList(ExHandlePage *page, int paperId)
{
    QListView *list = page->list();
    const QModelIndex row = page->groupedModel()->indexOfPaper(paperId);
    ASSERT_TRUE(row.isValid()) << "paper " << paperId << " is not listed";
    // QListView gives an empty rectangle for an index outside its model column, so the click needs
    // the sibling in that column.
    const QModelIndex cell = row.sibling(row.row(), list->modelColumn());
    list->scrollTo(cell);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(cell).center());
    // Waits for a surface as well as the paper id, so that callers can use the editor's surface at
    // once.
    ASSERT_TRUE(waitUntil([&] { return page->editor()->paperId() == paperId && page->editor()->surfaceId() > 0; }))
        << "the editor shows paper " << page->editor()->paperId() << ", not " << paperId;
}

ScanSectionOnBatch::ScanSectionOnBatch(const QSharedPointer<pm::BatchEngine> &batch)
    : scan(std::make_unique<ScanPage>())
{
    // Sized and shown before anything else, because the helpers click at positions taken from laid
    // out widgets.
    scan->resize(1205, 760);
    scan->show();
    // The raw pointers kept here belong to the scan page and are valid only as long as this struct
    // lives.
    result = scan->resultPage();
    result->showBatch(batch);
    scan->stack()->setCurrentWidget(result);
    handle = result->findChild<QPushButton *>(QStringLiteral("btnChuli"));
    submit = result->findChild<QPushButton *>(QStringLiteral("btnTijiao"));
}

ScanSectionOnBatch::~ScanSectionOnBatch() = default;

ExHandlePage *ScanSectionOnBatch::openExceptions()
{
    QTest::mouseClick(handle, Qt::LeftButton);
    ExHandlePage *page = scan->exceptionPage();
    // EXPECT is used since a fatal assertion cannot stand in a function that returns a value; the
    // page is returned even when a check has failed.
    EXPECT_EQ(scan->stack()->currentWidget(), page);
    EXPECT_TRUE(waitUntil([&] { return page->editor()->surfaceId() > 0; }));
    return page;
}

void ScanSectionOnBatch::backToResult()
{
    QTest::mouseClick(scan->exceptionPage()->findChild<QToolButton *>(QStringLiteral("btnFanhui")), Qt::LeftButton);
    EXPECT_EQ(scan->stack()->currentWidget(), result);
}

void ExceptionRoadFixture::SetUp()
{
    GuiFixture::SetUp();
    ASSERT_TRUE(work.isValid() && source.isValid());
    // The subject finds its students by student number, as its own
    // information says; the served roster says so of each student too.
    standin::ExamDataSet data = exams->data();
    const QString subject = QString::fromLatin1(standin::demo::kTermSubjectByClass);
    data.studentInfo.insert(subject, withStudentIdTypeOfRoad(data.studentInfo.value(subject), 2).toObject());
    // The changed roster has to be on the server before the exam is opened below, as the exam
    // fetches its base information from there.
    exams->setData(data);
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    ASSERT_TRUE(engines->setWorkspace(work.filePath(QStringLiteral("demo"))));
    exam = engines->examEngine(QJsonObject{{"examID", standin::demo::kTermExamId},
                                           {"examSubjectID", standin::demo::kTermSubjectByClass},
                                           {"examName", QStringLiteral("2024学年第一学期月考")},
                                           {"subjectName", QStringLiteral("英语")}});
    ASSERT_TRUE(exam);
    // The template and the roster come from the stand-in server.
    ASSERT_TRUE(waitUntil([&] { return exam->baseInfoLastRefreshStatus() == 2; }, 60000))
        << "base information status " << exam->baseInfoLastRefreshStatus();
}

void ExceptionRoadFixture::TearDown()
{
    // The batch is released before the exam that created it, and both before the base fixture is
    // torn down.
    batch.reset();
    exam.reset();
    GuiFixture::TearDown();
}

void ExceptionRoadFixture::write(const cv::Mat &image, const char *suffix)
{
    // The counter is raised first, so the first file is 0001.jpg. Zero padding keeps name order
    // equal to writing order, which lookups by file number depend on.
    const QString name = QStringLiteral("%1.%2").arg(++files, 4, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
    ASSERT_TRUE(cv::imwrite(source.filePath(name).toStdString(), image, {cv::IMWRITE_JPEG_QUALITY, 92}));
}

void ExceptionRoadFixture::paper(const QString &number, bool absent)
{
    // Sides are written one after another, so paper n (from 0) starts at file n * sides + 1: with
    // two sides, the third paper is files 5 and 6.
    for (int s = 0; s < sheets.sides(); ++s)
        write(sheets.side(number, s, absent).image);
}

void ExceptionRoadFixture::otherSubjectPaper(const QString &number)
{
    for (int s = 0; s < sheets.sides(); ++s)
        write(sheets.side(number, s, false, true, "4444").image);
}

void ExceptionRoadFixture::importBatch()
{
    // Replaces the fixture's batch, and lookups by file number then refer to the new one. A test
    // that still needs the earlier batch must hold its own pointer and read its surface ids
    // beforehand.
    batch = exam->create_batch();
    ASSERT_TRUE(batch);
    auto feeder = pm::EnginePublic::curInstance()->createFolderFeeder();
    ASSERT_TRUE(feeder);
    feeder->setRootDir(source.path());
    batch->setFeeder(feeder);
    // The spy is attached before the start, so a run that ends quickly is not missed.
    QSignalSpy stoped(batch.data(), &pm::Service::stoped);
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() >= 1; }, 300000));
    // The count must equal the files written, so the folder may hold only those; a test that
    // imports again empties the folder and sets the counter to 0.
    ASSERT_TRUE(waitUntil([&] {
        return scalar(QStringLiteral("select count(*) from student_surface where batch_no=%1").arg(batch->batchNo()))
                   .toInt() == files;
    }));
    // the exam's surface model follows the database through queued updates
    const int stored = scalar(QStringLiteral("select count(*) from student_surface")).toInt();
    // Compared with the surfaces of all batches: after a batch of four files and one of two, the
    // batch count above is 2 but the model must reach 6.
    ASSERT_TRUE(waitUntil([&] { return exam->exameSurfaceModel()->rowCount() == stored; }));
}

QString ExceptionRoadFixture::studentNumber(int position)
{
    return standin::demo::demoStudents().at(position).userCode;
}

QString ExceptionRoadFixture::studentName(int position)
{
    return standin::demo::demoStudents().at(position).name;
}

QVariant ExceptionRoadFixture::scalar(const QString &sql) const
{
    const QSharedPointer<pm::ExamDao> dao = exam->examDao();
    if (!dao)
        return {};
    // The helper provides the connection the query runs on, so it has to outlive the query.
    PM_DB_HELPER(helper, dao);
    QSqlQuery q(helper.database());
    // A failed statement and an empty result both give an invalid value, which toInt() turns into
    // 0. Callers that expect an id should take 0 as not found.
    if (!q.exec(sql) || !q.next())
        return {};
    return q.value(0);
}

int ExceptionRoadFixture::surfaceOfFile(int fileNumber) const
{
    return scalar(QStringLiteral("select surface_id from student_surface where batch_no=%1 and batch_surface_no=%2")
                      .arg(batch->batchNo())
                      .arg(fileNumber))
        .toInt();
}

} // namespace korvanetest
