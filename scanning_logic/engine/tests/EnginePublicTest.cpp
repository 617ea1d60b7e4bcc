#include "EngineTestSupport.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "engine/WorkspaceLock.h"
#include "upload/UploadManager.h"
#include "upload/UploadManagerWorker.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using FacadeTest = enginetest::EngineFixture;

// Another program (flock(1)) takes the lock of the workspace folder and
// keeps it until it is killed.
void holdInAnotherProgram(const QString &workspace, QProcess &other)
{
    ASSERT_TRUE(QDir().mkpath(workspace));
    const QString lockFile = QDir(workspace).filePath(QLatin1String(pm::WorkspaceLock::FileName));
    // -o: the lock stays with flock(1) itself, not with the cat it runs.
    other.start(QStringLiteral("flock"), {QStringLiteral("-x"), QStringLiteral("-o"), lockFile, QStringLiteral("cat")});
    ASSERT_TRUE(other.waitForStarted(10000));
    ASSERT_TRUE(tallmark::test::waitUntil(
        [&] {
            return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), lockFile, QStringLiteral("true")}) != 0;
        },
        10000));
}

// The facade is one per process: these tests run in this order on it.
TEST_F(FacadeTest, WithoutWorkspaceEveryQueryAnswersEmpty)
{
    auto facade = pm::EnginePublic::curInstance();
    ASSERT_TRUE(facade);
    EXPECT_EQ(pm::EnginePublic::curInstance(), facade);
    if (facade->engine())
        GTEST_SKIP() << "a workspace was set earlier in this program";
    EXPECT_FALSE(facade->isEnabled());
    EXPECT_EQ(facade->getExceptionCount(), 0);
    EXPECT_TRUE(facade->examWorkspace("E_S").isEmpty());
    EXPECT_FALSE(facade->examEngine(QStringLiteral("E_S")));
    EXPECT_FALSE(facade->examEngine(QJsonObject{{"examID", "E"}, {"examSubjectID", "S"}}));
    EXPECT_FALSE(facade->examEngine());
    EXPECT_FALSE(facade->examModel());
    EXPECT_FALSE(facade->lastExamEngine());
    EXPECT_FALSE(facade->lastExceptionExamEngine());
    EXPECT_FALSE(facade->lastHaveUncommitDataExamEngine());
    EXPECT_FALSE(facade->lastBatchEngine());
    EXPECT_FALSE(facade->lastScanBatchEngine());
    EXPECT_FALSE(facade->scanningBatchEngine());
    EXPECT_FALSE(facade->createFolderFeeder());
    EXPECT_FALSE(facade->uploadManager());
    QSignalSpy changed(facade.data(), &pm::EnginePublic::scanningBatchEngineChanged);
    facade->setScanningBatchEngine(QSharedPointer<pm::BatchEngine>(new pm::BatchEngine));
    facade->setLastExamEngine("E_S");
    EXPECT_EQ(changed.count(), 0);
}

// Before any workspace is in use, a choice that cannot be opened (a root
// that cannot be made, an all.db that is no database, a workspace another
// program holds) is reported and leaves no workspace usable: nothing is
// opened in its place, and a good choice afterwards opens.
TEST_F(FacadeTest, ARefusedChoiceWhileNoWorkspaceIsInUseLeavesNoneUsable)
{
    auto facade = pm::EnginePublic::curInstance();
    if (facade->isEnabled())
        GTEST_SKIP() << "a workspace was set earlier in this program";
    QFile blocker(root + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir(root).mkpath("broken/all.db"));
    const QString held = root + "/held";
    QProcess other;
    ASSERT_NO_FATAL_FAILURE(holdInAnotherProgram(held, other));

    QSignalSpy failed(facade.data(), &pm::EnginePublic::workspaceFailed);
    const struct
    {
        QString workspace;
        bool heldElsewhere;
    } choices[] = {{root + "/file/teacher01", false}, {root + "/broken", false}, {held, true}};
    int told = 0;
    for (const auto &choice : choices) {
        SCOPED_TRACE(choice.workspace.toStdString());
        EXPECT_FALSE(facade->setWorkspace(choice.workspace));
        EXPECT_FALSE(facade->isEnabled());
        EXPECT_EQ(facade->refusedWorkspace(), choice.workspace);
        EXPECT_EQ(facade->isHeldElsewhere(), choice.heldElsewhere);
        EXPECT_EQ(failed.count(), ++told);
        EXPECT_FALSE(facade->examEngine(QJsonObject{{"examID", "E"}, {"examSubjectID", "S"}}));
        EXPECT_FALSE(facade->lastExamEngine());
    }
    EXPECT_FALSE(QFileInfo::exists(held + "/all.db")) << "nothing was written into the held workspace";

    // Chosen again once that program has ended, it opens.
    other.kill();
    ASSERT_TRUE(other.waitForFinished(10000));
    QSignalSpy reset(facade.data(), &pm::EnginePublic::reset);
    EXPECT_TRUE(facade->setWorkspace(held));
    EXPECT_TRUE(facade->isEnabled());
    EXPECT_FALSE(facade->isHeldElsewhere());
    EXPECT_TRUE(facade->refusedWorkspace().isEmpty());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(failed.count(), told);
    EXPECT_TRUE(facade->examEngine(QJsonObject{{"examID", "E"}, {"examSubjectID", "S"}}));
    facade->setWorkspace(root + "/last");
}

TEST_F(FacadeTest, SettingAWorkspaceResetsAndRelays)
{
    auto facade = pm::EnginePublic::curInstance();
    QStringList order;
    auto c1 = QObject::connect(facade.data(), &pm::EnginePublic::reset, [&] { order << "reset"; });
    auto c2 = QObject::connect(facade.data(), &pm::EnginePublic::scanningBatchEngineChanged,
                               [&](QSharedPointer<pm::BatchEngine> pre, QSharedPointer<pm::BatchEngine> cur) {
                                   order << (pre || cur ? "changed" : "changed-empty");
                               });
    ASSERT_TRUE(facade->setWorkspace(root + "/first/teacher01"));
    EXPECT_EQ(order, (QStringList{"reset", "changed-empty"}));
    EXPECT_TRUE(facade->isEnabled());
    EXPECT_TRUE(QFile::exists(root + "/first/teacher01/all.db"));

    const QJsonObject exam{{"examID", "E1"}, {"examSubjectID", "S1"}, {"examName", "期中"}, {"subjectName", "数学"}};
    QSharedPointer<pm::ExamEngine> before = facade->examEngine(exam);
    ASSERT_TRUE(before);
    EXPECT_EQ(facade->examEngine(QStringLiteral("E1_S1")), before);
    EXPECT_EQ(facade->examModel()->rowCount(), 1);
    ASSERT_TRUE(facade->uploadManager());
    ASSERT_TRUE(facade->createFolderFeeder());
    EXPECT_NE(facade->createFolderFeeder(), facade->createFolderFeeder());

    // Stale-data notices arrive with the scan-exam id.
    QSignalSpy deleted(facade.data(), &pm::EnginePublic::DetectedDeletedSchemaPaper);
    QSignalSpy matchType(facade.data(), &pm::EnginePublic::DetectedDiffStudentMatchTypePaper);
    emit before->DetectedDeletedSchemaPaper();
    emit before->DetectedDiffStudentMatchTypePaper();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "E1_S1");
    EXPECT_EQ(matchType.count(), 1);

    // A batch recorded as scanning reaches the facade.
    QSharedPointer<pm::BatchEngine> batch(new pm::BatchEngine);
    order.clear();
    facade->setScanningBatchEngine(batch);
    EXPECT_EQ(order, QStringList{"changed"});
    EXPECT_EQ(facade->scanningBatchEngine(), batch);

    // A new workspace: the same id goes to the new engine and another object;
    // the old engine's notices no longer reach the facade.
    order.clear();
    ASSERT_TRUE(facade->setWorkspace(root + "/second/teacher01"));
    EXPECT_EQ(order, (QStringList{"reset", "changed-empty"}));
    EXPECT_FALSE(facade->scanningBatchEngine());
    EXPECT_FALSE(facade->examEngine(QStringLiteral("E1_S1"))); // not recorded in the second workspace
    QSharedPointer<pm::ExamEngine> after = facade->examEngine(exam);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    emit before->DetectedDeletedSchemaPaper();
    EXPECT_EQ(deleted.count(), 1);
    QObject::disconnect(c1);
    QObject::disconnect(c2);
}

TEST_F(FacadeTest, AnUnusableWorkspaceIsReportedAndTheOneInUseStays)
{
    auto facade = pm::EnginePublic::curInstance();
    ASSERT_TRUE(facade->setWorkspace(root + "/in-use"));
    const QSharedPointer<pm::Engine> inUse = facade->engine();
    const QSharedPointer<pm::UploadManager> uploads = facade->uploadManager();
    QFile blocker(root + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy failed(facade.data(), &pm::EnginePublic::workspaceFailed);
    QSignalSpy reset(facade.data(), &pm::EnginePublic::reset);
    // A root that cannot be made, and one whose all.db cannot be opened:
    // each is reported, and the workspace in use goes on as it was.
    ASSERT_TRUE(QDir(root).mkpath("broken/all.db"));
    for (const QString &unusable : {root + "/file/teacher01", root + "/broken"}) {
        SCOPED_TRACE(unusable.toStdString());
        EXPECT_FALSE(facade->setWorkspace(unusable));
        EXPECT_EQ(facade->refusedWorkspace(), unusable);
        EXPECT_FALSE(facade->isHeldElsewhere());
        EXPECT_EQ(facade->engine(), inUse);
        EXPECT_TRUE(facade->isEnabled());
        EXPECT_EQ(facade->uploadManager(), uploads);
        EXPECT_FALSE(uploads->isShutDown());
    }
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_TRUE(facade->examEngine(QJsonObject{{"examID", "E"}, {"examSubjectID", "S"}}));
    EXPECT_TRUE(QDir(root + "/in-use/E/S").exists());
    // A good one afterwards replaces it.
    EXPECT_TRUE(facade->setWorkspace(root + "/good"));
    EXPECT_TRUE(facade->isEnabled());
    EXPECT_TRUE(facade->refusedWorkspace().isEmpty());
    EXPECT_NE(facade->engine(), inUse);
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(reset.count(), 1);
    // Leave no workspace engine behind for later tests.
    facade->setWorkspace(root + "/last");
}

// A workspace another program holds is named, and the workspace in use is
// not touched: the same engine, its uploads going on (its database is not
// closed and opened again under a window's upload dialog).
TEST_F(FacadeTest, AWorkspaceAnotherProgramHoldsLeavesTheOneInUseUntouched)
{
    auto facade = pm::EnginePublic::curInstance();
    ASSERT_TRUE(facade->setWorkspace(root + "/mine"));
    const QSharedPointer<pm::Engine> inUse = facade->engine();
    const QSharedPointer<pm::UploadManager> uploads = facade->uploadManager();
    ASSERT_TRUE(uploads);

    const QString held = root + "/held";
    QProcess other;
    ASSERT_NO_FATAL_FAILURE(holdInAnotherProgram(held, other));

    QSignalSpy reset(facade.data(), &pm::EnginePublic::reset);
    QSignalSpy failed(facade.data(), &pm::EnginePublic::workspaceFailed);
    EXPECT_FALSE(facade->setWorkspace(held));
    EXPECT_TRUE(facade->isHeldElsewhere());
    EXPECT_EQ(facade->refusedWorkspace(), held);
    EXPECT_EQ(facade->engine(), inUse);
    EXPECT_TRUE(facade->isEnabled());
    EXPECT_EQ(facade->uploadManager(), uploads);
    EXPECT_FALSE(uploads->isShutDown());
    EXPECT_TRUE(uploads->worker() && uploads->worker()->isRunning());
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(held + "/all.db"));

    // Chosen again once that program has ended, it opens.
    other.kill();
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_TRUE(facade->setWorkspace(held));
    EXPECT_FALSE(facade->isHeldElsewhere());
    EXPECT_NE(facade->engine(), inUse);
    facade->setWorkspace(root + "/last");
}

// A workspace replaced while a window still holds its upload manager (the
// upload dialog): its worker stops before its databases go, so the same
// workspace opened again later has its files to itself.
TEST_F(FacadeTest, AReplacedWorkspaceStopsItsUploadsEvenWhileAWindowHoldsThem)
{
    auto facade = pm::EnginePublic::curInstance();
    ASSERT_TRUE(facade->setWorkspace(root + "/first"));
    ASSERT_TRUE(facade->examEngine(QJsonObject{{"examID", "E"}, {"examSubjectID", "S"}}));
    const QSharedPointer<pm::UploadManager> held = facade->uploadManager();
    ASSERT_TRUE(held && held->worker());
    QSignalSpy stopped(held->worker(), &QObject::destroyed);

    tallmark::test::LogCapture log;
    ASSERT_TRUE(facade->setWorkspace(root + "/second"));
    EXPECT_TRUE(held->isShutDown());
    EXPECT_EQ(held->worker(), nullptr);
    EXPECT_EQ(stopped.count(), 1) << "the worker ends with the replacement, not with the dialog";
    // What the window still asks of it does nothing.
    held->recount(QStringLiteral("E_S"));
    held->pause(QStringLiteral("E_S_10001"));

    ASSERT_TRUE(facade->setWorkspace(root + "/first"));
    ASSERT_TRUE(facade->examEngine(QStringLiteral("E_S")));
    // The same workspace set again (a program start, say): opened anew once
    // the engine in use has let its files go.
    const QSharedPointer<pm::UploadManager> again = facade->uploadManager();
    const QSharedPointer<pm::Engine> before = facade->engine();
    ASSERT_TRUE(facade->setWorkspace(root + "/first"));
    EXPECT_NE(facade->engine(), before);
    EXPECT_TRUE(again->isShutDown());
    ASSERT_TRUE(facade->examEngine(QStringLiteral("E_S")));
    EXPECT_FALSE(log.contains(QStringLiteral("still in use"))) << log.texts().join('\n').toStdString();
    facade->setWorkspace(root + "/last");
}

TEST_F(FacadeTest, AnEmptyWorkspaceIsRefusedAndTheCurrentOneStays)
{
    auto facade = pm::EnginePublic::curInstance();
    ASSERT_TRUE(facade->setWorkspace(root + "/kept"));
    const QSharedPointer<pm::Engine> kept = facade->engine();
    // The process's current folder is where an empty root would open all.db.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir(root).mkpath("cwd"));
    ASSERT_TRUE(QDir::setCurrent(root + "/cwd"));
    QSignalSpy reset(facade.data(), &pm::EnginePublic::reset);
    const bool accepted = facade->setWorkspace(QString());
    QDir::setCurrent(cwd);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(facade->engine(), kept);
    EXPECT_TRUE(facade->isEnabled());
    EXPECT_EQ(reset.count(), 0);
    EXPECT_FALSE(QFile::exists(root + "/cwd/all.db"));
    EXPECT_TRUE(facade->examEngine(QJsonObject{{"examID", "E"}, {"examSubjectID", "S"}}));
    EXPECT_TRUE(QDir(root + "/kept/E/S").exists());
    facade->setWorkspace(root + "/last");
}

// Exam and subject ids given as numbers are their decimal text, the same
// exam as the ids given as text.
TEST_F(FacadeTest, NumericIdsReadAsTheirDecimalText)
{
    auto facade = pm::EnginePublic::curInstance();
    ASSERT_TRUE(facade->setWorkspace(root + "/numeric"));
    const QSharedPointer<pm::ExamEngine> byNumber =
        facade->examEngine(QJsonObject{{"examID", 1024}, {"examSubjectID", 102401.0}, {"subjectName", "化学"}});
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(byNumber->scanExamId(), QStringLiteral("1024_102401"));
    EXPECT_TRUE(QDir(root + "/numeric/1024/102401").exists());
    EXPECT_EQ(facade->examEngine(QJsonObject{{"examID", "1024"}, {"examSubjectID", "102401"}}), byNumber);
    EXPECT_EQ(facade->examModel()->rowCount(), 1);
    // A large id keeps every digit.
    const QSharedPointer<pm::ExamEngine> large =
        facade->examEngine(QJsonObject{{"examID", 4503599627370497.0}, {"examSubjectID", "S"}});
    ASSERT_TRUE(large);
    EXPECT_EQ(large->scanExamId(), QStringLiteral("4503599627370497_S"));
    facade->setWorkspace(root + "/last");
}

// A run that ends with its workspace open closes it with the application
// object, while the upload thread can still be told to end: nothing of the
// workspace outlives the run.
TEST_F(FacadeTest, TheWorkspaceStillOpenIsClosedWhenTheApplicationEnds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(PELLMOR_FACADE_END_CHILD), {root + "/open-at-end"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray said = child.readAllStandardOutput().trimmed();
    EXPECT_EQ(said, QByteArray("closed"));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(root + "/open-at-end/all.db"));
}

} // namespace
