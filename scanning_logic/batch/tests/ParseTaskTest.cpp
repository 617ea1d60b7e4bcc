// The parse task: the tracker's prediction handed to the parser, the outcome
// recorded in the tracker, the timing line, and completion announced after
// every parse, also one that throws or has no parser.
#include "BatchTestSupport.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include "batch/BatchWorker.h"
#include "batch/ParseTask.h"
#include "batch/SurfaceSequenceTracker.h"

#include <gtest/gtest.h>

#include "os/ImageFiles.h"

#include <QFile>
#include <QImage>
#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>

#include <stdexcept>

using namespace pm;
using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

namespace {

// Answers with a fixed outcome and remembers the hints it was given.
class ScriptedParser : public IParser
{
public:
    int matched = 0, orientation = 0, blank = 0;
    bool leaveNothing = false, throws = false;
    int seenSurfaceHint = -99, seenDirectionHint = -99;

    bool parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out) override
    {
        seenSurfaceHint = request->surfaceHint;
        seenDirectionHint = request->directionHint;
        if (throws)
            throw std::runtime_error("engine failure");
        if (leaveNothing)
            return false;
        auto o = QSharedPointer<ParseOutcome>::create();
        o->copyRequest(*request);
        o->matchedSurface = matched;
        o->orientation = orientation;
        o->blank = blank;
        *out = o;
        return matched > 0;
    }
    bool parseWithMarkers(QSharedPointer<MarkerParseRequest>, QSharedPointer<ParseOutcome> *) override { return false; }
    bool parseWithSurface(QSharedPointer<SurfaceParseRequest>, QSharedPointer<ParseOutcome> *) override { return false; }
};

QSharedPointer<SurfaceData> surface(int id)
{
    auto s = QSharedPointer<SurfaceData>::create();
    auto r = QSharedPointer<AutoParseRequest>::create();
    r->surfaceId = id;
    s->request = r;
    s->localPath = QStringLiteral("/batch/%1.png").arg(id);
    return s;
}

struct Case
{
    const char *name;
    int matched, orientation, blank;
    bool leaveNothing, throws, noParser;
    int recordedNum, recordedDirection;
};

class ParseTaskCases : public ::testing::TestWithParam<Case>
{
};

TEST_P(ParseTaskCases, RecordsTheOutcomeAndAlwaysCompletes)
{
    const Case c = GetParam();
    auto tracker = QSharedPointer<SurfaceSequenceTracker>::create();
    // History 1, 2, 1 (all done): the next surface is predicted as 2 with the
    // direction recorded for the 2 that followed a 1.
    for (int id : {1, 2, 3, 4})
        tracker->addSheet(id);
    tracker->setResult(1, 1, 1);
    tracker->setResult(2, 2, 3);
    tracker->setResult(3, 1, 1);

    auto parser = QSharedPointer<ScriptedParser>::create();
    parser->matched = c.matched;
    parser->orientation = c.orientation;
    parser->blank = c.blank;
    parser->leaveNothing = c.leaveNothing;
    parser->throws = c.throws;
    const QSharedPointer<SurfaceData> s = surface(4);
    auto *task = new ParseTask(tracker, c.noParser ? nullptr : parser, s);
    QSignalSpy done(task, &ParseTask::oneParseCompleted);
    LogCapture log;
    task->setAutoDelete(false);
    task->run();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(s->state, SurfaceData::Parsed);
    if (!c.noParser) {
        EXPECT_EQ(parser->seenSurfaceHint, 2);
        EXPECT_EQ(parser->seenDirectionHint, 3);
    }
    // What was recorded shows in the prediction for a surface after it:
    // surface 4 recorded as (n, d) makes the next one follow the 1-then-n pattern.
    tracker->addSheet(5);
    tracker->setResult(5, 1, 1);
    tracker->addSheet(6);
    int num = 0, dir = 0;
    tracker->predict(6, num, dir);
    if (c.recordedNum != 0) { // a real number, or -1 for a flagged page, follows the 1 again
        EXPECT_EQ(num, c.recordedNum);
        EXPECT_EQ(dir, c.recordedDirection);
    } else {
        EXPECT_EQ(num, 2); // surface 4 is no anchor: the older 1-then-2 pattern holds
    }
    // The timing line shows the number found (0 for none); a parse that
    // threw is logged as a failure instead.
    const int shown = c.matched > 0 && !c.leaveNothing && !c.noParser ? c.matched : 0;
    EXPECT_EQ(log.count(QStringLiteral("识别耗时(%1页)：").arg(shown)), c.throws ? 0 : 1);
    EXPECT_EQ(log.contains(QStringLiteral("engine failure")), c.throws);
    delete task;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ParseTaskCases,
    ::testing::Values(Case{"Matched", 3, 2, 0, false, false, false, 3, 2},
                      Case{"BlankFlagged", 0, 0, 1, false, false, false, -1, 0},
                      Case{"NothingFound", 0, 5, 0, false, false, false, 0, 0},
                      Case{"NoOutcomeLeft", 0, 0, 0, true, false, false, 0, 0},
                      Case{"ParserThrows", 0, 0, 0, false, true, false, 0, 0},
                      Case{"NoParser", 0, 0, 0, false, false, true, 0, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(ParseTaskPrediction, ABlankRecordedAsMinusOnePredictsMinusOne)
{
    auto tracker = QSharedPointer<SurfaceSequenceTracker>::create();
    for (int id = 1; id <= 4; ++id)
        tracker->addSheet(id);
    auto parser = QSharedPointer<ScriptedParser>::create();
    tracker->setResult(1, 1, 1);
    parser->blank = 1; // surface 2: a flagged page without number
    ParseTask(tracker, parser, surface(2)).run();
    tracker->setResult(3, 1, 1);
    int num = 0, dir = 0;
    tracker->predict(4, num, dir);
    EXPECT_EQ(num, -1);
}

// A parser factory that fails: the run still takes the image in, stores it
// as not recognised and ends.
class ThrowingFactory : public ParserFactory
{
public:
    QSharedPointer<IParser> create() override { throw std::runtime_error("no template"); }
};

TEST(ParseTaskInARun, AFailingFactoryOrParserStillEndsTheRunWithTheSurfaceStored)
{
    QTemporaryDir root, source;
    rtest::ExamDb db({"S1"}, {1});
    auto exam = QSharedPointer<btest::TestExam>::create(db.dao, rtest::schemaWithPages(2, 0));
    exam->parsers = QSharedPointer<ThrowingFactory>::create();
    auto batch = btest::makeBatch(exam, root.path());
    auto feeder = QSharedPointer<btest::ManualFeeder>::create();
    batch->setFeeder(feeder);
    QSignalSpy stoped(batch.data(), &Service::stoped);
    LogCapture log;
    batch->start();
    ASSERT_TRUE(waitUntil([&] { return feeder->running.load(); }));
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::white);
    ASSERT_TRUE(img.save(source.filePath("a.png")));
    emit feeder->imgReady(1, source.filePath("a.png"));
    ASSERT_TRUE(waitUntil([&] { return batch->worker()->processedCount() == 1; }, 20000));
    feeder->finish();
    ASSERT_TRUE(waitUntil([&] { return stoped.count() == 1; }, 20000));
    EXPECT_TRUE(log.contains(QStringLiteral("no parser for")));
    EXPECT_EQ(db.count("select count(*) from student_surface"), 1);
    // Nothing was read from the page: it is stored as not recognised, with
    // its error archive, like any page that could not be read.
    EXPECT_EQ(db.count("select count(*) from student_surface where (surface_status & 32) != 0"), 1);
    EXPECT_EQ(QDir(batch->fullDir()).entryList({QStringLiteral("*.error.zip")}, QDir::Files).size(), 1);
}


// Waits in its parse until released, and counts the parses at once.
class HoldingParser : public ScriptedParser
{
public:
    std::atomic_int inside{0}, most{0}, calls{0};
    QSemaphore release;
    bool parse(QSharedPointer<AutoParseRequest> request, QSharedPointer<ParseOutcome> *out) override
    {
        ++calls;
        const int now = ++inside;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        const bool released = release.tryAcquire(1, 60000);
        --inside;
        return released && ScriptedParser::parse(request, out);
    }
};

// A scan that declares a page beyond the pixel limit (as a scanner's folder
// may hand over) is never decoded: it completes as not recognised, with the
// reason in the log.
TEST(ParseTaskLimits, APageBeyondThePixelLimitIsNotDecoded)
{
    QTemporaryDir dir;
    const QString bomb = dir.filePath(QStringLiteral("bomb.png"));
    QFile f(bomb);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(btest::declaredPng(30000, 30000));
    f.close();
    auto parser = QSharedPointer<ScriptedParser>::create();
    parser->matched = 1;
    const QSharedPointer<SurfaceData> s = surface(1);
    s->request.dynamicCast<AutoParseRequest>()->imagePath = bomb;
    s->localPath = bomb;
    LogCapture log;
    ParseTask task(QSharedPointer<SurfaceSequenceTracker>::create(), parser, s);
    task.setAutoDelete(false);
    task.run();
    EXPECT_EQ(s->state, SurfaceData::Parsed);
    EXPECT_EQ(parser->seenSurfaceHint, -99) << "the parser was not called";
    EXPECT_FALSE(s->outcome);
    EXPECT_TRUE(log.contains(QStringLiteral("is not recognised: 图像尺寸过大"))) << log.texts().join('\n').toStdString();
}

// Pages are worked on side by side only while their pixels fit in the
// decode budget: the largest allowed page.
TEST(ParseTaskLimits, PagesWorkedOnAtOnceHoldNoMoreThanTheLargestAllowedPage)
{
    const platform::ImageLimits saved = platform::imageLimits();
    platform::ImageLimits limits;
    limits.maxPixels = 100000; // two pages of 200 x 200 fit, not three
    platform::setImageLimits(limits);
    QTemporaryDir dir;
    QImage page(200, 200, QImage::Format_Grayscale8);
    page.fill(255);
    auto parser = QSharedPointer<HoldingParser>::create();
    QThreadPool pool;
    pool.setMaxThreadCount(6);
    std::vector<QSharedPointer<SurfaceData>> surfaces;
    for (int i = 0; i < 6; ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(i));
        ASSERT_TRUE(page.save(path));
        surfaces.push_back(surface(i + 1));
        surfaces.back()->request.dynamicCast<AutoParseRequest>()->imagePath = path;
        pool.start(new ParseTask(QSharedPointer<SurfaceSequenceTracker>::create(), parser, surfaces.back()));
    }
    // Every task runs; two are in their parse, the others wait for budget.
    ASSERT_TRUE(waitUntil([&] { return pool.activeThreadCount() == 6 && parser->inside == 2; }));
    EXPECT_EQ(platform::DecodeBudget::held(), 80000);
    EXPECT_EQ(parser->calls.load(), 2);
    parser->release.release(6);
    ASSERT_TRUE(pool.waitForDone(60000));
    EXPECT_EQ(parser->calls.load(), 6);
    EXPECT_EQ(parser->most.load(), 2);
    EXPECT_EQ(platform::DecodeBudget::held(), 0);
    platform::setImageLimits(saved);
}

} // namespace
