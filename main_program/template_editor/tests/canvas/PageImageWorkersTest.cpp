// The template editor's two workers on threads of their own, as the editor
// runs them: uploads through the real uploader into the stand-in store,
// downloads from it, deskewing with the image assistant.
#include "CanvasTestSupport.h"

#include "ImageBombs.h"
#include "ProcessStats.h"
#include "StreamingHttpServer.h"
#include "Trevance.h"

#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QThread>

namespace canvastest {
namespace {

// Serves as both task and result. In a task, surfaceId, kind and objectName are read and
// requestedName stays unused. In a result, objectName is the name the worker reports, empty after
// a failure, and requestedName is the name that was asked for.
struct Upload
{
    QString surfaceId;
    int kind = -1;
    QString objectName;
    QString requestedName;
};

// The sizes start at -1 so that a result never filled in differs from the 0 x 0 the worker reports
// for bytes it does not decode.
struct Rotated
{
    QString surfaceId;
    QByteArray bytes;
    int width = -1;
    int height = -1;
};

// A worker on a thread of its own with the stop flag the editor gives it.
template <class Worker>
class OnThread
{
public:
    OnThread()
        : stop(std::make_shared<std::atomic<bool>>(false))
        , worker(new Worker)
    {
        // A direct call is fine here: the worker still belongs to the calling thread and its own
        // thread has not started. After the move, tasks reach it through signals.
        worker->setStopFlag(stop);
        worker->moveToThread(&thread);
        thread.start();
    }
    ~OnThread()
    {
        // The order matters. The flag comes first because quit() only takes effect once the thread
        // is back in its event loop, and a running task would hold it away from there. wait() then
        // guarantees that no worker code runs when the worker is deleted, and that the QThread is
        // not destroyed while running, which Qt treats as fatal.
        stop->store(true);
        thread.quit();
        thread.wait();
        delete worker;
    }

    std::shared_ptr<std::atomic<bool>> stop;
    QThread thread;
    // Owned here and deleted by the destructor. It has no parent, since Qt does not move an object
    // with a parent to another thread.
    Worker *worker;
};

class PageImageWorkers : public CanvasTest
{
protected:
    // Sends the tasks to one fresh worker, all with the same bytes, and returns the reports in the
    // order they arrive. On a time-out the list is shorter than `tasks`, so callers check its size
    // before they index it.
    QList<Upload> runUploads(const QList<Upload> &tasks, const QByteArray &bytes)
    {
        OnThread<SchemaImgAutoUploadWorker> w;
        QList<Upload> results;
        // With qApp as the context the lambda runs in the application's thread, so `results` needs
        // no lock. It also means that reports arrive only while that thread handles events.
        QObject::connect(w.worker, &SchemaImgAutoUploadWorker::surfaceImageUploadCompleted, qApp,
                         [&](QString id, int kind, QString name, QString requested) {
                             results.append({id, kind, name, requested});
                         });
        for (const Upload &t : tasks)
            emit w.worker->addUploadTask(t.surfaceId, t.kind, bytes, t.objectName);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot stand in
        // a function that returns one. The same holds in rotate().
        EXPECT_TRUE(waitUntil([&] { return results.size() == tasks.size(); }, 30000));
        return results;
    }

    // Deskews one image on a fresh worker. After a time-out the result still has its sizes of -1,
    // which fails the callers' size checks.
    Rotated rotate(const QByteArray &bytes)
    {
        OnThread<SchemaAutoRotateWorker> w;
        Rotated out;
        bool done = false;
        QObject::connect(w.worker, &SchemaAutoRotateWorker::surfaceRotateCompleted, qApp,
                         [&](QString id, QByteArray b, int width, int height) {
                             out = {id, b, width, height};
                             done = true;
                         });
        emit w.worker->addRotateTask(QStringLiteral("page-1"), bytes);
        EXPECT_TRUE(waitUntil([&] { return done; }, 30000));
        return out;
    }
};

TEST_F(PageImageWorkers, UploadStoresTheBytesAndNamesItsTaskEitherWay)
{
    const QByteArray bytes = "page image bytes \x01\x02";
    struct Case
    {
        const char *name;
        const char *mode; // FERRANDEL_FAKE_MODE
        QString objectName;
        bool stored;
        int runs; // uploader runs
    };
    const Case cases[] = {
        {"stored", "", QStringLiteral("schema/12/345/scheman_a_org.png"), true, 1},
        {"uploader fails", "fail", QStringLiteral("schema/12/345/scheman_b_org.png"), false, 1},
        {"uploader crashes", "crash", QStringLiteral("schema/12/345/scheman_c_org.png"), false, 1},
        {"no object name: refused without a run", "", QString(), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the log is removed to make the count below that of this
        // case alone.
        QFile::remove(callLogPath);
        qputenv("FERRANDEL_FAKE_MODE", c.mode);
        const QList<Upload> results = runUploads({{QStringLiteral("p1"), 2, c.objectName, {}}}, bytes);
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].surfaceId, QStringLiteral("p1"));
        EXPECT_EQ(results[0].kind, 2);
        EXPECT_EQ(results[0].objectName, c.stored ? c.objectName : QString());
        // A failed upload reports an empty objectName, so the requested name is what still tells
        // which task has failed.
        EXPECT_EQ(results[0].requestedName, c.objectName);
        // The refused case expects 0 runs and yet one report: a task without a name must be
        // answered too, or whoever waits for it would wait on.
        EXPECT_EQ(uploaderCalls().size(), c.runs);
        if (c.stored) {
            EXPECT_EQ(storedObject(c.objectName), bytes);
        }
    }
}

TEST_F(PageImageWorkers, MissingOrHungUploaderFailsWithinTheTimeOut)
{
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(300);
    pm::ImgUploadTask::setUploaderProgramForTesting(files.filePath(QStringLiteral("no-such-uploader")));
    QList<Upload> results = runUploads({{QStringLiteral("p1"), 0, QStringLiteral("schema/1/2/x_org.png"), {}}}, "x");
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].objectName.isEmpty());

    pm::ImgUploadTask::setUploaderProgramForTesting(QString());
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    QElapsedTimer clock;
    clock.start();
    results = runUploads({{QStringLiteral("p1"), 1, QStringLiteral("schema/1/2/x_rotated.png"), {}}}, "x");
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].objectName.isEmpty());
    EXPECT_EQ(results[0].requestedName, QStringLiteral("schema/1/2/x_rotated.png"));
    // The lower bound shows that the worker really waited for the hung uploader and did not fail
    // for some quicker reason. The upper bound is the 30 seconds runUploads waits.
    EXPECT_GE(clock.elapsed(), 300);
}

TEST_F(PageImageWorkers, StoppingKillsAHungUploadAndDropsQueuedTasks)
{
    qputenv("FERRANDEL_FAKE_MODE", "hang");
    QElapsedTimer clock;
    int reported = 0;
    {
        OnThread<SchemaImgAutoUploadWorker> w;
        QObject::connect(w.worker, &SchemaImgAutoUploadWorker::surfaceImageUploadCompleted, qApp, [&] { ++reported; });
        for (int i = 0; i < 5; ++i)
            emit w.worker->addUploadTask(QStringLiteral("p1"), 0, "x", QStringLiteral("schema/1/2/hang%1_org.png").arg(i));
        // Waits until the first uploader has started, so that the stop meets a running upload with
        // four tasks behind it. The clock starts after this and so measures the shutdown alone.
        ASSERT_TRUE(waitUntil([&] { return uploaderCalls().size() == 1; }, 20000));
        clock.start();
    } // stop flag, quit, wait
    EXPECT_LT(clock.elapsed(), 10000);
    // A report sent before the thread ended would still be queued for qApp. Delivering it now lets
    // the zero below mean that none was sent. `reported` is declared outside the block because it
    // has to outlive the worker.
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(uploaderCalls().size(), 1); // the four queued tasks never ran
}

TEST_F(PageImageWorkers, DownloadReportsTheBytesOfAComplete200Only)
{
    const QByteArray image = "stored image";
    QFile::remove(callLogPath);
    // The scripted objects are really stored first, so that an empty download comes from the
    // scripted answer and not from a missing object. Only missing_rotated.png is left out.
    ASSERT_EQ(runUploads({{QStringLiteral("p"), 1, QStringLiteral("schema/1/2/ok_rotated.png"), {}},
                          {QStringLiteral("p"), 1, QStringLiteral("schema/1/2/gone_rotated.png"), {}},
                          {QStringLiteral("p"), 1, QStringLiteral("schema/1/2/half_rotated.png"), {}},
                          {QStringLiteral("p"), 1, QStringLiteral("schema/1/2/slow_rotated.png"), {}}},
                         image)
                  .size(),
              4);
    exams->script(QStringLiteral("storage:schema/1/2/gone_rotated.png"), {standin::ExamRoutes::Answer::NotFound});
    exams->script(QStringLiteral("storage:schema/1/2/half_rotated.png"), {standin::ExamRoutes::Answer::Truncated});
    exams->script(QStringLiteral("storage:schema/1/2/slow_rotated.png"), {standin::ExamRoutes::Answer::Stall, 20000});
    // Far below the 20000 ms stall scripted above, so the time-out is what ends the stalled case.
    SchemaImgAutoUploadWorker::setDownloadTimeoutMsForTesting(500);
    struct Case
    {
        const char *name;
        QString object;
        QByteArray expected;
    };
    const Case cases[] = {
        {"stored", QStringLiteral("schema/1/2/ok_rotated.png"), image},
        {"never stored: 404 with a body", QStringLiteral("schema/1/2/missing_rotated.png"), QByteArray()},
        {"scripted 404", QStringLiteral("schema/1/2/gone_rotated.png"), QByteArray()},
        {"cut off mid-body", QStringLiteral("schema/1/2/half_rotated.png"), QByteArray()},
        {"stalled past the time-out", QStringLiteral("schema/1/2/slow_rotated.png"), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnThread<SchemaImgAutoUploadWorker> w;
        QList<QByteArray> got;
        QObject::connect(w.worker, &SchemaImgAutoUploadWorker::surfaceImageDownCompleted, qApp,
                         [&](QString id, int kind, QByteArray bytes) {
                             // The uploads used "p" and kind 1. The different values here show
                             // that the report repeats the download task's own id and kind.
                             EXPECT_EQ(id, QStringLiteral("p9"));
                             EXPECT_EQ(kind, 2);
                             got << bytes;
                         });
        emit w.worker->addDownloadTask(QStringLiteral("p9"), 2, c.object);
        ASSERT_TRUE(waitUntil([&] { return !got.isEmpty(); }, 20000));
        EXPECT_EQ(got.first(), c.expected);
    }
}

TEST_F(PageImageWorkers, StoppingAbortsAStalledDownloadAtOnce)
{
    runUploads({{QStringLiteral("p"), 1, QStringLiteral("schema/1/2/slow_rotated.png"), {}}}, "x");
    exams->script(QStringLiteral("storage:schema/1/2/slow_rotated.png"), {standin::ExamRoutes::Answer::Stall, 20000});
    int reported = 0;
    QElapsedTimer clock;
    {
        OnThread<SchemaImgAutoUploadWorker> w;
        QObject::connect(w.worker, &SchemaImgAutoUploadWorker::surfaceImageDownCompleted, qApp, [&] { ++reported; });
        emit w.worker->addDownloadTask(QStringLiteral("p"), 1, QStringLiteral("schema/1/2/slow_rotated.png"));
        // Once the server has been asked, the download is under way, so the stop meets a transfer
        // and not a queued task.
        ASSERT_TRUE(waitUntil([&] { return !exams->asked(QStringLiteral("storage:schema/1/2/slow_rotated.png")).isEmpty(); }, 10000));
        clock.start();
    }
    // Half of the scripted 20000 ms stall: a worker that sat the stall out would fail here.
    EXPECT_LT(clock.elapsed(), 10000);
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, 0);
}

// Whatever the worker reports as the working image, both decoders read it
// with the reported size; only bytes that do not decode come back as they
// were, with a size of 0 x 0.
TEST_F(PageImageWorkers, DeskewReportsBytesBothDecodersRead)
{
    const cv::Mat card = tallmark::test::assist::makeAssistantCard(200.0f, 3).page;
    const cv::Mat plain = dottedPage(900, 1200);
    std::vector<unsigned char> tiff;
    ASSERT_TRUE(cv::imencode(".tiff", plain, tiff));
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int width; // 0: not decodable
        int height;
    };
    const Case cases[] = {
        {"a card with rules (deskewed)", bytesOf(tallmark::test::assist::encodeJpeg(card, 90)), card.cols, card.rows},
        {"a page without lines keeps its real size", bytesOf(tallmark::test::assist::encodePngBytes(plain)), 900, 1200},
        {"a TIFF without lines comes back as JPEG", bytesOf(tiff), 900, 1200},
        {"not an image", QByteArray("this is not an image"), 0, 0},
        {"empty", QByteArray(), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rotated r = rotate(c.bytes);
        EXPECT_EQ(r.surfaceId, QStringLiteral("page-1"));
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        if (c.width == 0) {
            // Bytes that do not decode must come back unchanged, and there is no image to give to
            // the two decoders below.
            EXPECT_EQ(r.bytes, c.bytes);
            continue;
        }
        QImage qt;
        ASSERT_TRUE(qt.loadFromData(r.bytes));
        EXPECT_EQ(qt.size(), QSize(c.width, c.height));
        AssitImg *img = nullptr;
        // The image assistant's decode() takes a vector, so the bytes are copied. The image it
        // hands back is released with freeImg(), and the checks between are EXPECTs so that a
        // mismatch does not skip that.
        const std::vector<unsigned char> v(r.bytes.begin(), r.bytes.end());
        ASSERT_TRUE(decode(v, &img));
        EXPECT_EQ(imageWidth(img), c.width);
        EXPECT_EQ(imageHeight(img), c.height);
        freeImg(img);
    }
}

// Bytes that declare a page of 30000 x 30000 are never decoded: they come
// back as they were with a size of 0 x 0, and the memory stays small.
TEST_F(PageImageWorkers, DeskewRefusesAPageBeyondTheImageLimitsFromItsHeader)
{
    const QByteArray bomb = tallmark::test::jpegDeclaring(30000, 30000);
    Rotated r;
    // Covers the worker's whole life, from thread start to deletion. `r` lives outside so that it
    // can be checked afterwards.
    const std::optional<long> growth = tallmark::test::peakGrowthKb([&] { r = rotate(bomb); });
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    EXPECT_EQ(r.bytes, bomb);
    ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
    // In KB: 131072. Even at one byte per pixel, 30000 x 30000 pixels would take about 879000 KB,
    // so a full decode cannot stay below this.
    EXPECT_LT(*growth, 128 * 1024);
}

// A body above "App/ImageMaxFileMB" is not read on, announced or not: the
// download is reported empty and the server sees it cut off.
TEST_F(PageImageWorkers, DownloadOfABodyAboveTheFileLimitIsCutOff)
{
    DQLaunchContext::GetInstance()->SetImageMaxFileMB(2);
    const qint64 body = 128LL << 20;
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "length not announced");
        tallmark::test::StreamingHttpServer big(cardJpeg(150.0f, 1).left(64), body, announced);
        ASSERT_TRUE(big.ok());
        DQLaunchContext::GetInstance()->SetObjectStorage(big.url(QString()));
        QList<QByteArray> got;
        const std::optional<long> growth = tallmark::test::peakGrowthKb([&] {
            OnThread<SchemaImgAutoUploadWorker> w;
            QObject::connect(w.worker, &SchemaImgAutoUploadWorker::surfaceImageDownCompleted, qApp,
                             [&](QString, int, QByteArray bytes) { got << bytes; });
            emit w.worker->addDownloadTask(QStringLiteral("p"), 1, QStringLiteral("big_rotated.png"));
            // Inside the lambda a failed ASSERT leaves only the lambda, so the size of `got` is
            // checked again below before first() is used.
            ASSERT_TRUE(waitUntil([&] { return !got.isEmpty(); }, 30000));
        });
        // The server's counts are read only once it has finished with the connection.
        ASSERT_TRUE(big.waitDone(30000));
        ASSERT_EQ(got.size(), 1);
        EXPECT_TRUE(got.first().isEmpty());
        EXPECT_FALSE(big.completed());
        // A quarter of the body is 32 MB, well above the 2 MB limit, because the server can hand
        // data to socket buffers that the worker never reads.
        EXPECT_LT(big.sent(), body / 4);
        ASSERT_TRUE(growth) << "the peak resident set cannot be started afresh here";
        // In KB: 49152, against 131072 for the whole body, so a download that kept all of it in
        // memory would fail here.
        EXPECT_LT(*growth, 48 * 1024);
    }
}

} // namespace
} // namespace canvastest
