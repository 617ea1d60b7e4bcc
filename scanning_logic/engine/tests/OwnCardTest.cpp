#include "EngineTestSupport.h"
#include "WaitUntil.h"
#include "db/DBHelper.h"
#include "db/EngineDao.h"
#include "db/ExamDao.h"
#include "engine/Engine.h"
#include "engine/OwnCardMode.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <atomic>

using tallmark::test::waitUntil;

namespace {

// An image source driven by the test.
class FakeFeeder : public pm::IFeeder
{
public:
    std::atomic<bool> running{true}; // read by the wrapper's thread
    bool isRunning() override { return running; }
    void start() override { emit started(); }
    void stop() override {}
    void setWorkDir(QString) override {}
    int type() override { return 2; }
};

class OwnCardTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // A page's code is in its file name: "..._code_<paper id>.png".
        pm::ZWOwnFeederWrapper::setPaperIdReader([](const QString &path, QString &paperId) {
            const QString name = QFileInfo(path).completeBaseName();
            const int at = name.indexOf("_code_");
            if (at < 0)
                return false;
            paperId = name.mid(at + 6);
            return true;
        });
        standin::ExamDataSet data;
        const QJsonObject subject{{"subjectName", "数学"}, {"examSubjectID", "S1"}};
        data.exams.append(QJsonObject{{"examName", "期中"}, {"examID", "E1"}, {"subjectListInfo", QJsonArray{subject}}});
        data.paperSubjects.insert("P777", "S1");
        data.deniedPapers << "P888";
        exams->setData(data);
        engine = openEngine();
    }
    void TearDown() override
    {
        pm::ZWOwnFeederWrapper::setPaperIdReader({});
        own.reset();
        batch.reset();
        feeder.reset();
        if (engine)
            engine->release();
        engine.reset();
    }

    // A started own-card batch over a fake feeder; passed images are recorded.
    void startBatch()
    {
        own = engine->ownExamEngine();
        ASSERT_TRUE(own);
        batch = own->create_batch().dynamicCast<pm::ZWOwnBatchEngine>();
        ASSERT_TRUE(batch);
        feeder.reset(new FakeFeeder);
        batch->setFeeder(feeder);
        auto *wrapper = batch->wrapper().data();
        QObject::connect(wrapper, &pm::IFeeder::imgReady, &context,
                         [this](int sheet, QString) { passed << sheet; });
        QObject::connect(wrapper, &pm::Service::stoped, &context, [this] { ++wrapperStops; });
        QObject::connect(batch.data(), &pm::ZWOwnBatchEngine::ownCardError, &context,
                         [this](int code, QString msg) { errors << qMakePair(code, msg); });
        QMetaObject::invokeMethod(wrapper, "start");
    }
    void feed(int sheet, const QString &name) { emit feeder->imgReady(sheet, root + "/" + name); }

    QSharedPointer<pm::Engine> engine;
    QSharedPointer<pm::ExamEngine> own;
    QSharedPointer<pm::ZWOwnBatchEngine> batch;
    QSharedPointer<FakeFeeder> feeder;
    QObject context;
    QList<int> passed;
    int wrapperStops = 0;
    QList<QPair<int, QString>> errors;
};

TEST_F(OwnCardTest, HeldPagesGoOnInArrivalOrderOnceTheExamIsKnown)
{
    startBatch();
    EXPECT_EQ(own->workspaceDir(), root + QDir::separator() + "temp");
    EXPECT_EQ(batch->workspaceDir(), root + QDir::separator() + "temp" + QDir::separator() + "temp");
    EXPECT_FALSE(own->examBatchModel()); // no exam yet
    EXPECT_EQ(own->batch_engine(-1), batch);

    feed(1, "a.png");           // no readable code: the next page is tried
    feed(2, "b_code_P777.png"); // this one names the paper
    feed(3, "c_code_P999.png"); // not read: one paper ID is enough
    ASSERT_TRUE(waitUntil([&] { return passed.size() == 3; }, 10000));
    EXPECT_EQ(passed, (QList<int>{1, 2, 3}));
    const auto asked = exams->asked("subject");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().query.contains(qMakePair(QStringLiteral("paperID"), QStringLiteral("P777"))));

    // Bound to the exam: its folder, its database row, batch number 1.
    auto *ownExam = qobject_cast<pm::ZWOwnExamEngine *>(own.data());
    ASSERT_TRUE(ownExam);
    EXPECT_EQ(own->scanExamId1(), "E1_S1");
    EXPECT_EQ(own->relativeDir(), "E1" + QString(QDir::separator()) + "S1");
    EXPECT_EQ(ownExam->attachedExamEngine(), engine->examEngine(QStringLiteral("E1_S1")));
    EXPECT_EQ(engine->examWorkspace("E1_S1"), "E1" + QString(QDir::separator()) + "S1");
    EXPECT_EQ(batch->batchNo(), 1);
    EXPECT_TRUE(batch->relativeDir().startsWith(own->relativeDir()));
    EXPECT_TRUE(QDir(batch->workspaceDir()).exists());
    EXPECT_EQ(own->batch_engine(1), batch);
    EXPECT_EQ(own->batch_engine(-1), batch);
    auto batches = own->examBatchModel();
    ASSERT_TRUE(batches);
    EXPECT_TRUE(waitUntil([&] { return batches->rowCount() == 1; }));

    // Later pages pass at once; the wrapper stops after the feeder.
    feed(4, "d.png");
    ASSERT_TRUE(waitUntil([&] { return passed.size() == 4; }));
    feeder->running = false;
    emit feeder->stoped();
    ASSERT_TRUE(waitUntil([&] { return wrapperStops == 1; }));
    EXPECT_TRUE(errors.isEmpty());

    // A further batch of the now known exam is an ordinary one.
    auto next = own->create_batch();
    EXPECT_FALSE(next.dynamicCast<pm::ZWOwnBatchEngine>());
    EXPECT_EQ(next->batchNo(), 2);
}

// The wrapper stops once: a page that arrives after its feeder has stopped
// running ends the wrapper, and the feeder's own stop signal, which follows,
// does not stop it again (the batch's stop actions ran twice).
TEST_F(OwnCardTest, TheWrapperStopsOnceWhenAPageAndTheFeedersStopComeTogether)
{
    startBatch();
    feed(1, "b_code_P777.png");
    ASSERT_TRUE(waitUntil([&] { return passed.size() == 1; }, 10000));
    feeder->running = false;
    feed(2, "d.png");
    emit feeder->stoped();
    // Everything sent to the wrapper's thread handled, then its signals here.
    ASSERT_TRUE(QMetaObject::invokeMethod(batch->wrapper().data(), [] {}, Qt::BlockingQueuedConnection));
    ASSERT_TRUE(waitUntil([&] { return passed.size() == 2 && wrapperStops >= 1; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(wrapperStops, 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(OwnCardTest, AFeederThatStopsBeforeTheAttachIsWaitedFor)
{
    startBatch();
    feed(1, "a_code_P777.png");
    feeder->running = false;
    emit feeder->stoped();
    ASSERT_TRUE(waitUntil([&] { return wrapperStops == 1; }, 10000));
    EXPECT_EQ(passed, QList<int>{1});
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(OwnCardTest, FailuresStopTheBatchWithTheirCodes)
{
    struct Case
    {
        const char *name;
        QStringList pages;
        bool notJson;
        int code;
        QString message;
    } cases[] = {
        {"no permission", {"a_code_P888.png"}, false, 4, QStringLiteral("对不起,您没有权限对该次考试进行扫描!")},
        {"unknown paper", {"a_code_P123.png"}, false, 2, QStringLiteral("该账号中无此试卷")},
        {"no usable answer", {"a_code_P777.png"}, true, 2, QStringLiteral("该账号中无此试卷")},
        {"no page with a code", {"a.png", "b.png"}, false, 2, QStringLiteral("未能成功解析试卷")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exams->resetScripts();
        if (c.notJson)
            exams->script("subject", {standin::ExamRoutes::Answer::NotJson, 0, 1});
        passed.clear();
        errors.clear();
        wrapperStops = 0;
        startBatch();
        int sheet = 0;
        for (const QString &page : c.pages)
            feed(++sheet, page);
        feeder->running = false;
        emit feeder->stoped();
        ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty() && wrapperStops == 1; }, 10000));
        EXPECT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.first().first, c.code);
        EXPECT_EQ(errors.first().second, c.message);
        EXPECT_TRUE(passed.isEmpty()); // the held pages are never recognised
        EXPECT_FALSE(own->isBaseInfoEnsured());
    }
    // No exam was recorded.
    EXPECT_TRUE(engine->examWorkspace("E1_S1").isEmpty());
}

// A batch that stops before its exam is known leaves nothing behind: once
// their holders let go, the batch, its own-card exam engine and the
// workspace engine (with its databases) all go.
TEST_F(OwnCardTest, ABatchThatStopsBeforeItsExamIsKnownLeavesNothingAlive)
{
    startBatch();
    feed(1, "a_code_P123.png"); // a paper the server does not know
    feeder->running = false;
    emit feeder->stoped();
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty() && wrapperStops == 1; }, 10000));
    ASSERT_FALSE(own->isBaseInfoEnsured());

    const QWeakPointer<pm::ExamEngine> ownExam = own;
    const QWeakPointer<pm::ZWOwnBatchEngine> ownBatch = batch;
    const QWeakPointer<pm::Engine> workspace = engine;
    own.reset();
    batch.reset();
    feeder.reset();
    engine->release();
    engine.reset();
    EXPECT_TRUE(waitUntil([&] { return ownBatch.isNull(); })) << "the batch is kept";
    EXPECT_TRUE(waitUntil([&] { return ownExam.isNull(); })) << "the own-card exam engine is kept";
    EXPECT_TRUE(waitUntil([&] { return workspace.isNull(); })) << "the workspace engine is kept";
}

TEST_F(OwnCardTest, OnlyTheFirstAttachRequestIsHandled)
{
    startBatch();
    feed(1, "a_code_P777.png");
    ASSERT_TRUE(waitUntil([&] { return passed.size() == 1; }, 10000));
    EXPECT_EQ(own->scanExamId1(), "E1_S1");
    const QString folder = own->relativeDir();
    auto *ownExam = qobject_cast<pm::ZWOwnExamEngine *>(own.data());
    emit ownExam->reqAttach(QJsonObject{{"examID", "E2"}, {"examSubjectID", "S2"}, {"examName", "x"}, {"subjectName", "y"}});
    QCoreApplication::processEvents();
    EXPECT_EQ(own->scanExamId1(), "E1_S1");
    EXPECT_EQ(own->relativeDir(), folder);
    EXPECT_TRUE(engine->examWorkspace("E2_S2").isEmpty());
}

// The exam of a printed paper ID comes from the server; its ids name the
// exam's folders only when each is one plain folder name. Ids that would
// reach outside the workspace are refused: the batch reports it and no
// folder or exam record is made.
TEST_F(OwnCardTest, ServerIdsThatCannotNameAFolderAreRefused)
{
    const struct
    {
        const char *name;
        QString examId;
        QString subjectId;
    } cases[] = {{"parent folder", "..", "S9"}, {"a path", "../outside", "S9"}, {"a path as subject", "E9", "x/../../y"}};
    int paper = 600;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin::ExamDataSet data = exams->data();
        const QJsonObject subject{{"subjectName", "物理"}, {"examSubjectID", c.subjectId}};
        data.exams.append(QJsonObject{{"examName", "坏"}, {"examID", c.examId}, {"subjectListInfo", QJsonArray{subject}}});
        const QString paperId = QStringLiteral("P%1").arg(++paper);
        data.paperSubjects.insert(paperId, c.subjectId);
        exams->setData(data);
        errors.clear();
        startBatch();
        feed(1, QStringLiteral("a_code_%1.png").arg(paperId));
        ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }, 10000));
        EXPECT_EQ(errors.first().first, 2);
        EXPECT_EQ(errors.first().second, QStringLiteral("试卷所属考试的编号无效，无法保存扫描数据"));
        EXPECT_TRUE(passed.isEmpty()) << "nothing is recognised into it";
        EXPECT_FALSE(own->isBaseInfoEnsured());
        EXPECT_TRUE(engine->examWorkspace(c.examId + QLatin1Char('_') + c.subjectId).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("../outside"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("../y"))));
}

} // namespace
