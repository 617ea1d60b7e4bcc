// The batch engine: its errord codes with their exact texts and repetition
// rules, start and stop with the batch row's status, the base-information
// wait and its failures, the batch views and the feeder kinds.
#include "BatchTestSupport.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include "batch/BatchWorker.h"
#include "batch/FolderFeeder.h"
#include "db/ModelUpdator.h"
#include "result/ResultHandlerBase.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

using namespace pm;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

namespace {

// One recorded errord signal in readable form, so tests can compare code and text directly.
struct Errord
{
    int code;
    QString msg;
};

// Relies on the signal's argument order: the code first, the text second.
QList<Errord> errors(const QSignalSpy &spy)
{
    QList<Errord> out;
    for (const QList<QVariant> &args : spy)
        out.append({args.at(0).toInt(), args.at(1).toString()});
    return out;
}

// Gives each test its own database, working folder and source folder. Members are destroyed in
// reverse order of declaration, so the batch and the exam go before the database and the folders
// they were made with.
class BatchEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        exam = QSharedPointer<btest::TestExam>::create(db.dao, rtest::schemaWithPages(2, 0));
        batch = btest::makeBatch(exam, root.path());
    }

    QSharedPointer<FolderFeeder> folderFeeder(const QString &dir)
    {
        auto feeder = QSharedPointer<FolderFeeder>::create();
        feeder->setRootDir(dir);
        return feeder;
    }

    // Writes p0.png, p1.png and so on, with a different red value per image: three images get 0,
    // 20 and 40. A failed save leaves this helper only; the calling test goes on with the failure
    // recorded.
    void writeImages(const QString &dir, int n)
    {
        QDir().mkpath(dir);
        for (int i = 0; i < n; ++i) {
            QImage img(120, 100, QImage::Format_RGB32); // the least size a page may have
            img.fill(qRgb(i * 20, 0, 0));
            ASSERT_TRUE(img.save(QDir(dir).filePath(QStringLiteral("p%1.png").arg(i))));
        }
    }

    // Reads the status from the database row and not from the engine, so a change that was never
    // written shows up.
    int batchStatus(int batchNo = 1)
    {
        return db.count(QStringLiteral("select batch_status from batch where batch_id=%1").arg(batchNo));
    }

    QTemporaryDir root;
    QTemporaryDir source;
    rtest::ExamDb db{{"S1", "S2"}, {1}};
    QSharedPointer<btest::TestExam> exam;
    QSharedPointer<BatchEngine> batch;
};

// The last three codes are expected to have no text, which covers gaps inside the range as well as
// a number past its end.
TEST(BatchErrorTexts, EachCodeHasItsExactText)
{
    const std::vector<std::pair<int, QString>> table = {
        {1, QStringLiteral("检测到试卷与当前科目不匹配")},
        {3, QStringLiteral("文件夹中没有可识别的图像")},
        {5, QStringLiteral("您正在扫描的学生试卷，有超过5份与服务器中的重复，您确定要继续扫描吗？")},
        {6, QStringLiteral("加载题卡信息失败")},
        {7, QStringLiteral("加载考生信息失败")},
        {8, QStringLiteral("识别结果无法保存，扫描已停止")},
        {9, QStringLiteral("图片无法写入工作文件夹，扫描已停止")},
        {10, QStringLiteral("扫描仪出错，扫描已停止")},
        {11, QStringLiteral("有已提交的试卷在提交后又有改动（加入或移出了页面，或换了考生），这些试卷的提交已撤回，请核对后重新提交")},
        {12, QStringLiteral("图像无法读取，导入已停止")},
        {2, QString()},
        {4, QString()},
        {13, QString()},
    };
    for (const auto &[code, text] : table)
        EXPECT_EQ(BatchEngine::errorText(code), text) << code;
}

TEST_F(BatchEngineTest, StartWithoutFeederIsRefusedAndStaysStopped)
{
    QSignalSpy started(batch.data(), &Service::started);
    // Taken before the refused starts, so the later comparison shows that neither attempt touched
    // the batch row.
    const int statusBefore = batchStatus();
    LogCapture log;
    batch->start();
    // Also through a queued call, where a throw would end the program.
    QMetaObject::invokeMethod(batch.data(), "start", Qt::QueuedConnection);
    // Two messages are expected, one from the direct call and one from the queued call. The second
    // comes only once the event loop runs, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return log.count(QStringLiteral("你必须先设置送入器")) == 2; }));
    EXPECT_FALSE(batch->isRunning());
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(batchStatus(), statusBefore);
    EXPECT_EQ(batch->getFeederType(), 0);
    EXPECT_FALSE(batch->worker());
    batch->stop(); // nothing to stop: no effect
    EXPECT_FALSE(batch->isRunning());
}

// Emits the handler's signals by hand and counts what the engine passes on, first before a run and
// then after one. This separates the limit that a new run resets from the one that lasts as long
// as the engine.
TEST_F(BatchEngineTest, SubjectMismatchOncePerRunDuplicatesOncePerEngine)
{
    QSignalSpy spy(batch.data(), &BatchEngine::errord);
    const QSharedPointer<IResultHandler> handler = batch->getResultHandler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(batch->getResultHandler(), handler); // kept
    // The signals belong to ResultHandlerBase, not to the interface pointer the engine hands out,
    // so the test needs the base class to emit them.
    auto *base = dynamic_cast<ResultHandlerBase *>(handler.data());
    ASSERT_TRUE(base);
    emit base->courseError();
    emit base->courseError();
    for (int i = 0; i < 3; ++i)
        emit base->uploadedpapertip();
    // Five signals went in, two mismatches and three duplicate notices, and one error of each kind
    // must come out.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(errors(spy)[0].code, 1);
    EXPECT_EQ(errors(spy)[0].msg, BatchEngine::errorText(1));
    EXPECT_EQ(errors(spy)[1].code, 5);
    EXPECT_EQ(errors(spy)[1].msg, BatchEngine::errorText(5));

    // A new run: the mismatch may be told once more, the duplicates not.
    QDir().mkpath(source.filePath("empty"));
    batch->setFeeder(folderFeeder(source.filePath("empty")));
    QSignalSpy stoped(batch.data(), &Service::stoped);
    batch->start();
    // The run has to be over before the spy is cleared, because an empty folder makes the run
    // report code 3, which would be counted with the errors below.
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 10000));
    spy.clear();
    emit base->courseError();
    emit base->courseError();
    emit base->uploadedpapertip();
    const QList<Errord> after = errors(spy);
    // Of the three signals only the first mismatch gets through; the duplicate notice was used up
    // before the run.
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].code, 1);
}

// Follows a run that finds nothing from start to rest: the state right after start, the single
// error, the removal of the batch row and the closing log lines.
TEST_F(BatchEngineTest, FolderWithoutImagesReportsCode3AndTheEmptyBatchGoes)
{
    QDir().mkpath(source.filePath("empty"));
    batch->setFeeder(folderFeeder(source.filePath("empty")));
    EXPECT_EQ(batch->getFeederType(), 1);
    QSignalSpy errs(batch.data(), &BatchEngine::errord);
    QSignalSpy started(batch.data(), &Service::started);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    LogCapture log;
    batch->start();
    // Read before any waiting, so these checks describe what start() itself leaves behind when it
    // returns.
    EXPECT_TRUE(batch->isRunning());
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(batchStatus(), 1);
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 10000));
    EXPECT_FALSE(batch->isRunning());
    ASSERT_EQ(errs.count(), 1);
    EXPECT_EQ(errs.at(0).at(0).toInt(), 3);
    EXPECT_EQ(errs.at(0).at(1).toString(), QStringLiteral("文件夹中没有可识别的图像"));
    // No surface was stored: the batch row is gone.
    EXPECT_EQ(db.count("select count(*) from batch where batch_id=1"), 0);
    // With no page scanned the average per page is still logged, as 0 ms.
    EXPECT_TRUE(log.contains(QStringLiteral("本次扫描共扫描(0)页，总用时(")));
    EXPECT_TRUE(log.contains(QStringLiteral("平均每页用时(0ms/页)")));
    // stoped stays at one, also past the hand-over timers of the run.
    EXPECT_FALSE(waitUntil([&] { return stoped.count() > 1; }, 700));
}

// One way for the base information to fail: the two load states given to the exam, the engine's
// waiting limit in milliseconds and the error code expected.
struct BaseInfoCase
{
    const char *name;
    int baseInfo;
    int schemaInfo;
    int timeoutMs;
    int code;
};

// Adds the parameter to the existing fixture, so the cases run with the same database, folders and
// batch as the plain tests.
class BaseInfoFailure : public BatchEngineTest, public ::testing::WithParamInterface<BaseInfoCase>
{
};

// Runs a folder of three images against an exam whose base information does not become ready.
// Nothing may be stored, exactly one error may be reported, and the log must account for the
// copies left in the batch folder.
TEST_P(BaseInfoFailure, StopsTheRunReportsTheCodeAndNamesTheImagesNotTaken)
{
    const BaseInfoCase c = GetParam();
    // The states and the limit are set before start(), so the run meets them from its beginning.
    exam->baseInfo = c.baseInfo;
    exam->schemaInfo = c.schemaInfo;
    batch->setBaseInfoTimeoutMs(c.timeoutMs);
    writeImages(source.filePath("in"), 3);
    batch->setFeeder(folderFeeder(source.filePath("in")));
    QSignalSpy errs(batch.data(), &BatchEngine::errord);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    LogCapture log;
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 20000));
    ASSERT_EQ(errs.count(), 1);
    EXPECT_EQ(errs.at(0).at(0).toInt(), c.code);
    EXPECT_EQ(errs.at(0).at(1).toString(), BatchEngine::errorText(c.code));
    EXPECT_EQ(db.count("select count(*) from student_surface"), 0);
    // Shows that the run asked the exam to load at least once before it gave up.
    EXPECT_GE(exam->loadRequests, 1);
    // Every image that reached the run is named in the log; none was lost
    // without a trace, and the feeder's copies stay in the batch folder.
    const int dropped = log.count(QStringLiteral("image not taken in"));
    // The run may stop before the feeder has delivered all three images, so the exact number is
    // open. What must hold is that it equals the number of copies, with each copy named in the
    // log.
    EXPECT_GE(dropped, 1);
    const QStringList copies = QDir(batch->fullDir()).entryList({"*.norvel.png"}, QDir::Files);
    EXPECT_EQ(copies.size(), dropped);
    for (const QString &copy : copies)
        EXPECT_TRUE(log.contains(copy)) << copy.toStdString();
}

// In the first case both states are Failed and code 6 is expected, so the template's failure takes
// precedence; with the template loaded, the students' failure gives 7. Their limit of 120000 ms is
// longer than the test's own wait of 20000 ms, so they cannot pass by timing out. The third case
// stays in loading and gets its 6 from the 300 ms limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseInfoFailure,
    ::testing::Values(BaseInfoCase{"TemplateFailed", BatchExam::Failed, BatchExam::Failed, 120000, 6},
                      BaseInfoCase{"StudentsFailed", BatchExam::Failed, BatchExam::Loaded, 120000, 7},
                      BaseInfoCase{"LoadingNeverEnds", BatchExam::Loading, BatchExam::Loading, 300, 6}),
    [](const ::testing::TestParamInfo<BaseInfoCase> &info) { return std::string(info.param.name); });

// Tries the two missing conditions separately, an unusable batch number and an engine without a
// database, then repeats the write with both present to show that the refusals came from what was
// missing.
TEST_F(BatchEngineTest, StatusWritesNeedABatchNumberAndADatabase)
{
    const int statusBefore = batchStatus();
    for (int n : {-1, 0}) {
        auto b = btest::makeBatch(exam, root.path(), 1);
        b->setBatchNo(n);
        EXPECT_FALSE(b->updateBatchStatus(3));
        // Has no result to check; the row count after the loop shows that nothing was deleted.
        b->deleteBatchIfNoPaperScan();
    }
    EXPECT_EQ(batchStatus(), statusBefore);
    EXPECT_EQ(db.count("select count(*) from batch where batch_id=1"), 1);
    // The number is valid here, so only the missing database can be the cause of the refusal.
    BatchEngine noDb;
    noDb.setBatchNo(1);
    EXPECT_FALSE(noDb.updateBatchStatus(3));
    EXPECT_TRUE(batch->updateBatchStatus(3));
    EXPECT_EQ(batchStatus(), 3);
}

// Fills the exam's models with rows of several batches and checks that the views count the rows of
// their own batch, also after the number changes.
TEST_F(BatchEngineTest, ViewsShowTheBatchRowsAndFollowANewNumber)
{
    auto papers = QSharedPointer<QStandardItemModel>::create(0, 3);
    for (int b : {1, 2, 1, 3}) {
        // The batch number stands in both columns 1 and 2, so this test does not tell which of
        // them the view filters by.
        QList<QStandardItem *> row{new QStandardItem("p"), new QStandardItem(QString::number(b)),
                                   new QStandardItem(QString::number(b))};
        papers->appendRow(row);
    }
    // Has to be in place before the batch is first asked for its paper view.
    exam->paperModel = papers;
    auto surfaces = exam->exameSurfaceModel();
    surfaces->setColumnCount(16);
    for (int b : {2, 2, 1}) {
        QList<QStandardItem *> row;
        // Column 2 carries the batch number and the other fifteen hold filler.
        for (int c = 0; c < 16; ++c)
            row << new QStandardItem(c == 2 ? QString::number(b) : QStringLiteral("x"));
        surfaces->appendRow(row);
    }
    const auto paperView = batch->batchPaperModel();
    const auto surfaceView = batch->batchSurfaceModel();
    // A repeated request returns the same view, so holders of it see later changes.
    EXPECT_EQ(batch->batchPaperModel(), paperView);
    // Batch 1 has two of the four paper rows and one of the three surface rows. After the switch
    // to batch 2 the same two view objects must show one and two.
    EXPECT_EQ(paperView->rowCount(), 2);
    EXPECT_EQ(surfaceView->rowCount(), 1);
    batch->setBatchNo(2);
    EXPECT_EQ(paperView->rowCount(), 1);
    EXPECT_EQ(surfaceView->rowCount(), 2);
}

// The test exam's models live on the thread the exam was made on, as an exam
// engine's live on the engine's thread, whichever thread asks for them first:
// a batch run's thread asks and then ends, and a refresh queued to them after
// that still arrives.
TEST_F(BatchEngineTest, TheExamsModelsTakeRefreshesAfterTheThreadThatAskedFirstEnded)
{
    std::thread asker([this] {
        exam->exameSurfaceModel();
        exam->examBatchModel();
    });
    // Joining first guarantees that the asking thread has ended before the models are used here.
    asker.join();
    const QSharedPointer<QStandardItemModel> surfaces = exam->exameSurfaceModel();
    EXPECT_EQ(surfaces->thread(), QThread::currentThread());
    EXPECT_EQ(exam->examBatchModel()->thread(), QThread::currentThread());
    // The model must start empty, so that the one row seen at the end can only come from the
    // refresh.
    ASSERT_EQ(surfaces->rowCount(), 0);
    rtest::Row row;
    row.id = 71;
    // The row goes straight into the database, and the model learns of it through the reload
    // below, which arrives while waitUntil runs the event loop.
    db.insert({row});
    SurfaceModelUpdator::reloadRecords(surfaces, db.dao, {71});
    EXPECT_TRUE(waitUntil([&] { return surfaces->rowCount() == 1; }));
}

// Changes one condition at a time: first no scan exam, then a template of kind 2, then a usable
// template. The refusals come first because a handler, once made, is handed out again on later
// requests.
TEST_F(BatchEngineTest, HandlerOnlyForAScanExamAndATemplateOfKind0Or1)
{
    exam->scanExamId.clear();
    EXPECT_FALSE(batch->getResultHandler());
    exam->scanExamId = QStringLiteral("exam_1");
    auto kind2 = QSharedPointer<SchemaBase>::create();
    kind2->kind = 2;
    exam->loader->current = kind2;
    EXPECT_FALSE(batch->getResultHandler());
    exam->loader->current = rtest::schemaWithPages(1, 1);
    EXPECT_TRUE(dynamic_cast<ResultHandlerBase *>(batch->getResultHandler().data()));
}

} // namespace
