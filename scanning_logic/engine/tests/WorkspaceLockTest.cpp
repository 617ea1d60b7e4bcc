// One program at a time on a workspace: the lock is the kernel's, shared by
// every engine of this program, refused to another program (which is told
// who holds it) and free again once its holder has gone, even when that
// holder was killed.
#include "engine/Engine.h"
#include "engine/WorkspaceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using pm::WorkspaceHolder;
using pm::WorkspaceLock;

QString lockFile(const QString &workspace) { return QDir(workspace).filePath(QLatin1String(WorkspaceLock::FileName)); }

// Whether another process could take the lock now (flock(1) of util-linux).
bool freeForAnotherProcess(const QString &workspace)
{
    const int code = QProcess::execute(QStringLiteral("flock"),
                                       {QStringLiteral("-n"), lockFile(workspace), QStringLiteral("true")});
    return code == 0;
}

TEST(WorkspaceLock, EveryHoldOfThisProgramSharesTheLockUntilTheLastLetsGo)
{
    QTemporaryDir ws;
    ASSERT_TRUE(ws.isValid());
    WorkspaceHolder holder;
    std::shared_ptr<WorkspaceLock> first = WorkspaceLock::take(ws.path(), &holder);
    ASSERT_TRUE(first);
    std::shared_ptr<WorkspaceLock> second = WorkspaceLock::take(ws.path() + QStringLiteral("/."), &holder);
    ASSERT_TRUE(second) << "the same folder by another path is the same workspace";
    EXPECT_FALSE(freeForAnotherProcess(ws.path()));
    first.reset();
    EXPECT_FALSE(freeForAnotherProcess(ws.path())) << "still held by the second";
    second.reset();
    EXPECT_TRUE(freeForAnotherProcess(ws.path()));
    // The file names the holder while it holds.
    std::shared_ptr<WorkspaceLock> again = WorkspaceLock::take(ws.path(), &holder);
    ASSERT_TRUE(again);
    QFile file(lockFile(ws.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains(QByteArray("\"pid\":") + QByteArray::number(QCoreApplication::applicationPid())))
        << text.toStdString();
}

TEST(WorkspaceLock, AnotherProgramsHoldIsRefusedAndNamedAndGoesWithIt)
{
    QTemporaryDir ws;
    ASSERT_TRUE(ws.isValid());
    // Another program takes the lock and names itself, as ours do; it holds
    // it while its input is open.
    QFile named(lockFile(ws.path()));
    ASSERT_TRUE(named.open(QIODevice::WriteOnly));
    QProcess other;
    // -o: the lock stays with flock(1) itself, not with the cat it runs.
    other.start(QStringLiteral("flock"),
                {QStringLiteral("-x"), QStringLiteral("-o"), lockFile(ws.path()), QStringLiteral("cat")});
    ASSERT_TRUE(other.waitForStarted(10000));
    // The lock is taken once flock(1) runs cat: until then take() may win.
    QElapsedTimer waited;
    waited.start();
    while (freeForAnotherProcess(ws.path()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(freeForAnotherProcess(ws.path()));
    named.write(QStringLiteral("{\"pid\":%1,\"program\":\"tallmark-road\",\"host\":\"%2\","
                               "\"since\":\"2024-06-01T08:30:00\"}\n")
                    .arg(other.processId())
                    .arg(QSysInfo::machineHostName())
                    .toUtf8());
    named.close();

    WorkspaceHolder holder;
    EXPECT_FALSE(WorkspaceLock::take(ws.path(), &holder));
    EXPECT_EQ(holder.pid, other.processId());
    EXPECT_EQ(holder.program, QStringLiteral("tallmark-road"));
    EXPECT_EQ(holder.describe(), QStringLiteral("tallmark-road (process %1 on %2, since 2024-06-01 08:30:00)")
                                     .arg(other.processId())
                                     .arg(QSysInfo::machineHostName()));
    // An engine of the workspace opens nothing of it.
    {
        QSharedPointer<pm::Engine> engine(new pm::Engine);
        engine->setSelf(engine);
        engine->setWorkspace(ws.path(), QString());
        EXPECT_TRUE(engine->isHeldElsewhere());
        EXPECT_FALSE(engine->isEnabled());
        EXPECT_EQ(engine->heldBy().pid, other.processId());
        EXPECT_FALSE(engine->uploadManager());
        EXPECT_FALSE(QFileInfo::exists(QDir(ws.path()).filePath(QStringLiteral("all.db"))));
        engine->release();
    }

    // Killed, its hold goes with it.
    other.kill();
    ASSERT_TRUE(other.waitForFinished(10000));
    std::shared_ptr<WorkspaceLock> mine = WorkspaceLock::take(ws.path(), &holder);
    EXPECT_TRUE(mine);
    EXPECT_FALSE(holder.isKnown());
}

} // namespace
