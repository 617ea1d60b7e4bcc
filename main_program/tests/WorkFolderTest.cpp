#include "GuiFixture.h"

#include "Korvane.h"
#include "MyMessageBox.h"
#include "TimeRoutes.h"
#include "WorkFolder.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "LogCapture.h"
#include "StallMonitor.h"
#include "WaitUntil.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "engine/WorkspaceLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include <cstdio>

using korvanetest::FakeStorageProbe;
using korvanetest::GuiFixture;
using tallmark::test::waitUntil;

namespace {

// Counted in bytes as a 64 bit value, so that products such as 90 * GB do not overflow.
constexpr quint64 GB = 1ull << 30;

// The folder held by the launch context. It stays empty as long as no choice was kept, which the
// failure tests rely on.
QString storedWorkPath()
{
    QString path;
    DQLaunchContext::GetInstance()->GetWorkPath(path);
    return path;
}

// The workspace the facade has open and usable; empty when none.
QString openedWorkspace()
{
    // Both conditions count: an engine may exist while the facade is not enabled, and that is
    // treated as nothing open. The && binds tighter than the ?:, so the path is read only when
    // both hold.
    const auto engine = currentWorkspaceEngine();
    return engine && pm::EnginePublic::curInstance()->isEnabled() ? engine->fullDir() : QString();
}

// Layout items without a widget, such as spacers, give a null cast and are passed over. The result
// is null when the box has no push button.
QPushButton *firstButton(MyMessageBox *box)
{
    for (int i = 0; i < box->buttonLayout()->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget()))
            return b;
    return nullptr;
}

// A closed box can remain a hidden child of the window for a while, so being found by name is not
// enough. Null means that no such box is showing.
MyMessageBox *visibleBox(QWidget *window, const QString &name)
{
    for (auto *box : window->findChildren<MyMessageBox *>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// The work folder, settled at the first show of the real main window over
// volumes made of scratch folders.
class WorkFolderTest : public GuiFixture
{
protected:
    // The probe and the account must be set before a window is shown: the first show scans the
    // volumes and uses the login id as the name of the workspace folder inside the work folder.
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(scratch.isValid());
        volumes = std::make_shared<FakeStorageProbe>();
        Korvane::setStorageProbe(volumes);
        DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("demo01"));
    }

    // Only makes the folder. It counts as a drive once the test also adds it to the probe, so the
    // same helper serves for folders a user picks in the dialog.
    QString volume(const QString &name)
    {
        const QString path = scratch.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }

    // The main window of an account, shown once.
    std::unique_ptr<Korvane> showWindow()
    {
        // The choice of the folder and the opening of the workspace are over when showNormal
        // returns; the tests check the outcome at once, without polling. Script the dialogs before
        // calling this.
        auto window = std::make_unique<Korvane>(QJsonObject{{QStringLiteral("name"), QStringLiteral("演示老师")}});
        window->showNormal();
        return window;
    }

    // Removed with the fixture, by which time the windows held by the test bodies are gone.
    QTemporaryDir scratch;
};

// The drive scan and opening the workspace run during the first show; the
// longest stall is printed for the record.
TEST_F(WorkFolderTest, FirstShowStall)
{
    volumes->add(volume(QStringLiteral("C")), 20 * GB);
    volumes->add(volume(QStringLiteral("D")), 30 * GB);
    tallmark::test::StallMonitor monitor;
    monitor.start();
    auto window = showWindow();
    QCoreApplication::processEvents();
    monitor.stop();
    std::printf("longest event-loop stall during the first show with two volumes: %lld ms (goal <= 100 ms)\n",
                static_cast<long long>(monitor.longestStallMs()));
    // The stall is printed and not asserted, so a slow machine does not fail the test; only the
    // opened workspace is required.
    EXPECT_FALSE(openedWorkspace().isEmpty());
    // The parts on their own: the drive scan, and opening a fresh workspace.
    closeWorkspace();
    QElapsedTimer clock;
    clock.start();
    // The first show left its folder on D, so this scan finds that name taken and picks a numbered
    // one. The workspace opened next is therefore really a new one.
    const QString chosen = chooseDefaultWorkFolder(*volumes);
    // restart() returns the time of the scan and begins timing the opening in the same step.
    const qint64 scanMs = clock.restart();
    EXPECT_TRUE(openWorkspace(chosen + QStringLiteral("/demo01")));
    std::printf("drive scan %lld ms, opening a fresh workspace %lld ms\n", static_cast<long long>(scanMs),
                static_cast<long long>(clock.elapsed()));
}

TEST_F(WorkFolderTest, FixedNonUsbVolumeWithMostSpaceWins)
{
    const QString c = volume(QStringLiteral("C"));
    const QString d = volume(QStringLiteral("D"));
    volumes->add(c, 20 * GB);
    // The larger volume is fixed but on USB, so the smaller C must win in spite of having 20
    // against 50.
    volumes->add(d, 50 * GB, true, true);
    auto window = showWindow();
    const QString root = c + QStringLiteral("/olvanedata");
    EXPECT_EQ(storedWorkPath(), root);
    EXPECT_EQ(openedWorkspace(), root + QDir::separator() + QStringLiteral("demo01"));
    // The database file shows that the engine was really opened there and not merely given a path.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/demo01/all.db")));
    EXPECT_TRUE(QDir(d).isEmpty()) << "a USB volume is never touched";
}

// The first show opens the account's workspace on the process-wide facade:
// every page sees the new engine through its reset notice.
TEST_F(WorkFolderTest, FirstShowOpensTheWorkspaceOnTheFacade)
{
    const QString c = volume(QStringLiteral("C"));
    volumes->add(c, 20 * GB);
    auto facade = pm::EnginePublic::curInstance();
    // Both spies have to be attached before the window is shown, since the signals come during the
    // show.
    QSignalSpy reset(facade.data(), &pm::EnginePublic::reset);
    QSignalSpy failed(facade.data(), &pm::EnginePublic::workspaceFailed);
    auto window = showWindow();
    // Exactly one notice: a second one would make the pages reload for nothing.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    ASSERT_TRUE(facade->isEnabled());
    EXPECT_EQ(facade->engine()->fullDir(), c + QStringLiteral("/olvanedata") + QDir::separator() + QStringLiteral("demo01"));
    EXPECT_EQ(currentWorkspaceEngine(), facade->engine());
    // The facade answers for the opened workspace: a new exam is recorded there.
    const auto exam = facade->examEngine(QJsonObject{{QStringLiteral("examID"), QStringLiteral("E1")},
                                                     {QStringLiteral("examSubjectID"), QStringLiteral("S1")},
                                                     {QStringLiteral("examName"), QStringLiteral("期中")},
                                                     {QStringLiteral("subjectName"), QStringLiteral("数学")}});
    ASSERT_TRUE(exam);
    // The exam's folder lies in the workspace under the exam id and then the subject id, here
    // E1/S1.
    EXPECT_TRUE(QFileInfo::exists(c + QStringLiteral("/olvanedata/demo01/E1/S1")));
}

TEST_F(WorkFolderTest, ChoiceTable)
{
    struct Case
    {
        const char *name;
        QList<quint64> free; // per volume A, B, C
        QList<bool> fixed;
        QList<bool> usb;
        QList<bool> busKnown;
        int winner; // -1: none
    };
    // Only a strictly larger volume replaces the current best, so a tie keeps the earlier one.
    // There is no lower limit: 5 free bytes win against 0. A volume marked as USB still takes part
    // when its bus is not known for sure, and wins there with 90 against 10.
    const QList<Case> cases = {
        {"tie keeps the first", {30 * GB, 30 * GB}, {true, true}, {false, false}, {true, true}, 0},
        {"more space later wins", {10 * GB, 11 * GB}, {true, true}, {false, false}, {true, true}, 1},
        {"removable skipped", {10 * GB, 90 * GB}, {true, false}, {false, false}, {true, true}, 0},
        {"unknown bus counts as not USB", {10 * GB, 90 * GB}, {true, true}, {false, true}, {true, false}, 1},
        {"no space beats nothing", {0, 5}, {true, true}, {false, false}, {true, true}, 1},
        {"all USB", {10 * GB, 20 * GB}, {true, true}, {true, true}, {true, true}, -1},
    };
    for (const Case &k : cases) {
        // Each case gets its own folder and probe, so folders made for one case cannot change the
        // names tried in the next.
        QTemporaryDir dir;
        FakeStorageProbe probe;
        QStringList paths;
        for (int i = 0; i < k.free.size(); ++i) {
            paths << dir.path() + QLatin1Char('/') + QString(QChar('A' + i));
            QDir().mkpath(paths.last());
            probe.add(paths.last(), k.free[i], k.fixed[i], k.usb[i], k.busKnown[i]);
        }
        const QString chosen = chooseDefaultWorkFolder(probe);
        // No suitable volume gives an empty string, not a fallback path; the window then has to
        // ask the user.
        EXPECT_EQ(chosen, k.winner < 0 ? QString() : paths[k.winner] + QStringLiteral("/olvanedata")) << k.name;
        // With winner -1 no index is skipped, so here even the volumes that were never suitable
        // must be left empty.
        for (int i = 0; i < paths.size(); ++i) {
            if (i != k.winner) {
                EXPECT_TRUE(QDir(paths[i]).isEmpty()) << k.name << ": folders of the losers are removed";
            }
        }
    }
}

TEST_F(WorkFolderTest, EqualSpaceFirstListedKeepsTheFolderAndTheOtherIsRemoved)
{
    const QString c = volume(QStringLiteral("C"));
    const QString d = volume(QStringLiteral("D"));
    volumes->add(c, 30 * GB);
    volumes->add(d, 30 * GB);
    auto window = showWindow();
    EXPECT_EQ(storedWorkPath(), c + QStringLiteral("/olvanedata"));
    EXPECT_FALSE(QFileInfo::exists(d + QStringLiteral("/olvanedata")));
    // The path asked about is the candidate folder itself, so it was created on D, measured, and
    // removed again when it did not win.
    EXPECT_TRUE(volumes->asked.contains(d + QStringLiteral("/olvanedata"))) << "the second volume was measured";
}

TEST_F(WorkFolderTest, TakenNameGetsANumberAndTheExistingFolderIsLeftAlone)
{
    const QString c = volume(QStringLiteral("C"));
    // The name counts as taken because the folder exists. The file inside is there to show that
    // its contents are not touched.
    QDir().mkpath(c + QStringLiteral("/olvanedata"));
    QFile keep(c + QStringLiteral("/olvanedata/keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    volumes->add(c, 20 * GB);
    auto window = showWindow();
    // The number goes straight onto the name, starting at 1.
    EXPECT_EQ(storedWorkPath(), c + QStringLiteral("/olvanedata1"));
    EXPECT_TRUE(QFileInfo::exists(c + QStringLiteral("/olvanedata/keep.txt")));
    EXPECT_EQ(openedWorkspace(), c + QStringLiteral("/olvanedata1/demo01"));
}

TEST_F(WorkFolderTest, AllHundredNamesTakenAsksForAFolder)
{
    const QString c = volume(QStringLiteral("C"));
    QDir().mkpath(c + QStringLiteral("/olvanedata"));
    // Together with the plain name this makes a hundred: olvanedata and olvanedata1 to
    // olvanedata99. These folders are empty, so being empty does not make a name free.
    for (int i = 1; i < 100; ++i)
        QDir().mkpath(c + QStringLiteral("/olvanedata") + QString::number(i));
    volumes->add(c, 20 * GB);
    const QString picked = volume(QStringLiteral("picked"));
    // Queued before the show, since the dialog is opened and answered during it.
    dialogs->answers << picked;
    auto window = showWindow();
    ASSERT_EQ(dialogs->captions, QStringList{QStringLiteral("请选择程序工作文件夹")});
    EXPECT_EQ(dialogs->startDirs.value(0), QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    // A picked folder is used as it is, with no olvanedata folder made inside it.
    EXPECT_EQ(storedWorkPath(), picked);
    EXPECT_EQ(openedWorkspace(), picked + QDir::separator() + QStringLiteral("demo01"));
    // The search ends at 99 and does not go on to a hundred and first name.
    EXPECT_FALSE(QFileInfo::exists(c + QStringLiteral("/olvanedata100")));
}

TEST_F(WorkFolderTest, StoredFolderIsUsedInCanonicalFormWithoutAScan)
{
    const QString real = volume(QStringLiteral("real"));
    ASSERT_TRUE(QFile::link(real, scratch.path() + QStringLiteral("/link")));
    // A roundabout spelling: through the link, back up, into the real folder and a trailing dot.
    // Resolved, it is the folder real, and the workspace path must show that short form.
    DQLaunchContext::GetInstance()->SetWorkPath(scratch.path() + QStringLiteral("/link/../real/./"));
    const QString c = volume(QStringLiteral("C"));
    volumes->add(c, 20 * GB);
    auto window = showWindow();
    EXPECT_EQ(openedWorkspace(), QDir(real).canonicalPath() + QStringLiteral("/demo01"));
    // No folder was measured, so the stored choice skipped the scan even though a good volume was
    // on offer.
    EXPECT_TRUE(volumes->asked.isEmpty());
    EXPECT_TRUE(QDir(c).isEmpty());
    EXPECT_TRUE(dialogs->captions.isEmpty());
}

// The run command keeps its whole state in its run folder: the folder it
// names is the default work folder of a first start, no volume's folder is
// made, and a folder stored later (or before) still wins.
TEST_F(WorkFolderTest, FolderNamedByTheRunCommandIsTheDefault)
{
    const QString c = volume(QStringLiteral("C"));
    volumes->add(c, 20 * GB);
    // Neither run nor work exists yet, so the window has to create the whole path.
    const QString run = scratch.path() + QStringLiteral("/run/work");
    qputenv("TALLMARK_WORK_FOLDER", run.toUtf8());
    // Clears the variable on every way out of the test, so that later tests in the same process do
    // not start with this folder as their default.
    struct Unset
    {
        ~Unset() { qunsetenv("TALLMARK_WORK_FOLDER"); }
    } unset;
    {
        auto window = showWindow();
        EXPECT_EQ(openedWorkspace(), QDir(run).absolutePath() + QStringLiteral("/demo01"));
        EXPECT_EQ(storedWorkPath(), QDir(run).absolutePath());
        EXPECT_TRUE(QDir(c).isEmpty()) << "no folder on the volume";
        EXPECT_TRUE(dialogs->captions.isEmpty());
    }
    const QString chosen = volume(QStringLiteral("chosen"));
    // The variable is still set at this point, so the second window shows that the stored folder
    // takes precedence over it.
    DQLaunchContext::GetInstance()->SetWorkPath(chosen);
    auto again = showWindow();
    EXPECT_EQ(openedWorkspace(), QDir(chosen).canonicalPath() + QStringLiteral("/demo01"));
}

TEST_F(WorkFolderTest, MissingStoredFolderIsCreated)
{
    // Two levels are missing, so the parent has to be created as well.
    const QString stored = scratch.path() + QStringLiteral("/new/deeper");
    DQLaunchContext::GetInstance()->SetWorkPath(stored);
    auto window = showWindow();
    // canonicalPath() is empty for a folder that does not exist, so this comparison also fails if
    // the folder was never made.
    EXPECT_EQ(openedWorkspace(), QDir(stored).canonicalPath() + QStringLiteral("/demo01"));
}

TEST_F(WorkFolderTest, CancelLeavesNoWorkspaceAndStoresNothing)
{
    // The probe lists no volume and the dialog script is empty, so the user is asked and the
    // answer counts as a cancel.
    auto window = showWindow();
    EXPECT_EQ(dialogs->captions.size(), 1);
    EXPECT_TRUE(openedWorkspace().isEmpty());
    EXPECT_TRUE(storedWorkPath().isEmpty());
}

TEST_F(WorkFolderTest, FirstShowOnly)
{
    auto window = showWindow();
    window->hide();
    window->showNormal();
    // Neither showing again nor calling the choice directly may bring the dialog back, even though
    // the first one was cancelled.
    window->chooseDefaultWorkPath();
    EXPECT_EQ(dialogs->captions.size(), 1);
}

TEST_F(WorkFolderTest, LoginIdThatIsNoPlainFolderNameOpensNothing)
{
    // Path separators of both kinds, the two dot names and the empty id. Any of them joined to the
    // work folder would lead to another folder or to the work folder itself, not to one plain
    // folder below it.
    for (const QString &id : {QStringLiteral("../evil"), QStringLiteral("a/b"), QStringLiteral(".."),
                              QStringLiteral("."), QString(), QStringLiteral("a\\b")}) {
        closeWorkspace();
        // Cleared for each id, so that every window starts as a first start and the check for an
        // empty stored path means something.
        DQLaunchContext::GetInstance()->SetWorkPath(QString());
        // The hash gives each id a volume folder of its own, with a name that is valid even when
        // the id is not.
        const QString c = volume(QStringLiteral("C") + QString::number(qHash(id)));
        auto probe = std::make_shared<FakeStorageProbe>();
        probe->add(c, 20 * GB);
        Korvane::setStorageProbe(probe);
        DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(id);
        // Has to be listening before the show, because the refusal is logged while the window
        // settles its folder.
        tallmark::test::LogCapture log;
        auto window = showWindow();
        EXPECT_TRUE(openedWorkspace().isEmpty()) << id.toStdString();
        EXPECT_TRUE(storedWorkPath().isEmpty()) << id.toStdString();
        EXPECT_FALSE(QFileInfo::exists(scratch.path() + QStringLiteral("/evil"))) << id.toStdString();
        MyMessageBox *box = visibleBox(window.get(), QStringLiteral("workspaceError"));
        ASSERT_NE(box, nullptr) << id.toStdString();
        EXPECT_TRUE(box->messageLabel()->text().contains(QStringLiteral("未能打开工作区"))) << id.toStdString();
        // The box only says that the workspace was not opened; the precise reason is found in the
        // log.
        EXPECT_TRUE(log.contains(QStringLiteral("登录账号不能作为文件夹名称"))) << id.toStdString();
    }
}

TEST_F(WorkFolderTest, WorkspaceThatCannotBeOpenedIsReportedAndNotStored)
{
    // The account's folder is taken by a file.
    const QString c = volume(QStringLiteral("C"));
    const QString picked = volume(QStringLiteral("picked"));
    // A file in the place of the account's folder means that no folder of that name can be made,
    // so the opening must fail.
    QFile blocker(picked + QStringLiteral("/demo01"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dialogs->answers << picked;
    QSignalSpy failed(pm::EnginePublic::curInstance().data(), &pm::EnginePublic::workspaceFailed);
    auto window = showWindow();
    // One failure is reported once on the facade, and the window turns it into the box checked
    // below.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(openedWorkspace().isEmpty());
    // The work folder is kept only after the workspace has opened. Were it stored earlier, the
    // next start would run into the same failure without asking.
    EXPECT_TRUE(storedWorkPath().isEmpty());
    MyMessageBox *box = visibleBox(window.get(), QStringLiteral("workspaceError"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->messageLabel()->text().startsWith(QStringLiteral("无法打开工作区")));
    QTest::mouseClick(firstButton(box), Qt::LeftButton);
    // Looks the box up again on each poll and does not use the old pointer, as the box may be
    // deleted when it closes.
    EXPECT_TRUE(waitUntil([&] { return !visibleBox(window.get(), QStringLiteral("workspaceError")); }));
}

// The account's workspace in the chosen work folder is held by another
// program (the headless road): the first show names that program in its box
// and keeps no work folder; once the program has ended the workspace opens.
TEST_F(WorkFolderTest, AWorkspaceAnotherProgramHoldsIsNamedAtTheFirstShow)
{
    const QString picked = volume(QStringLiteral("picked"));
    const QString workspace = picked + QStringLiteral("/demo01");
    ASSERT_TRUE(QDir().mkpath(workspace));
    // The lock file lies inside the workspace folder, which is why that folder is created first.
    const QString lock = QDir(workspace).filePath(QLatin1String(pm::WorkspaceLock::FileName));
    // The holder: flock(1) keeps the lock (-o: not the cat it runs) while its
    // input is open; the file names it as our programs name themselves.
    QProcess holder;
    // cat waits on the pipe that QProcess holds open, so flock stays alive with its exclusive lock
    // until it is killed. If cat inherited the lock, it could outlive that kill; -o prevents it.
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), QStringLiteral("-o"), lock, QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // A started process need not have the lock yet. Each poll tries to take it without waiting,
    // and a result other than 0 shows that the holder has it.
    ASSERT_TRUE(waitUntil([&] { return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), lock,
                                                                                    QStringLiteral("true")}) != 0; }));
    {
        // The lock is advisory, so the file can be written while it is held, and truncating keeps
        // the same file and with it the lock. Closing the file at the end of the block puts the
        // text on disk before the window reads it.
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("{\"pid\":%1,\"program\":\"tallmark-road\",\"host\":\"%2\",\"since\":"
                                  "\"2024-06-01T08:30:00\"}\n")
                       .arg(holder.processId())
                       .arg(QSysInfo::machineHostName())
                       .toUtf8());
    }
    dialogs->answers << picked;
    auto window = showWindow();
    EXPECT_TRUE(openedWorkspace().isEmpty());
    EXPECT_TRUE(storedWorkPath().isEmpty());
    MyMessageBox *box = visibleBox(window.get(), QStringLiteral("workspaceError"));
    ASSERT_NE(box, nullptr);
    // The text is put together from the record in the lock file: program, computer, process number
    // and start time, the last with a space where the record has a T.
    EXPECT_EQ(box->messageLabel()->text(),
              QStringLiteral("工作区 %1 正被另一个程序使用：tallmark-road（计算机 %2 上的进程 %3，2024-06-01 08:30:00 "
                             "起）。同一个工作区一次只能由一个程序使用，请在该程序结束后再打开。")
                  .arg(QDir::toNativeSeparators(workspace), QSysInfo::machineHostName())
                  .arg(holder.processId()));
    EXPECT_FALSE(QFileInfo::exists(QDir(workspace).filePath(QStringLiteral("all.db")))) << "nothing of it is opened";
    QTest::mouseClick(firstButton(box), Qt::LeftButton);
    holder.kill();
    // Waits for the end of the process, since the lock is released only when flock is gone.
    // Opening earlier could still be refused.
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(openWorkspace(workspace));
    EXPECT_EQ(openedWorkspace(), workspace);
}

// A probe that writes into a folder while it is measured, as another program
// might: such a folder is no longer ours to remove.
class WritingProbe : public FakeStorageProbe
{
public:
    // Leaves a file in the candidate folder on B before answering, so the folder has been made but
    // not yet judged when it stops being empty.
    bool bytesAvailable(const QString &path, quint64 &bytes) const override
    {
        if (path.contains(QStringLiteral("/B/"))) {
            QFile f(path + QStringLiteral("/theirs.txt"));
            if (f.open(QIODevice::WriteOnly))
                f.close();
        }
        // The free space is still answered normally, so B loses on size (10 against 50) and not
        // because the measuring failed.
        return FakeStorageProbe::bytesAvailable(path, bytes);
    }
};

TEST_F(WorkFolderTest, LosingFoldersAreRemovedOnlyWhenEmpty)
{
    WritingProbe probe;
    const QString a = volume(QStringLiteral("A"));
    const QString b = volume(QStringLiteral("B"));
    probe.add(a, 50 * GB);
    probe.add(b, 10 * GB);
    tallmark::test::LogCapture log;
    EXPECT_EQ(chooseDefaultWorkFolder(probe), a + QStringLiteral("/olvanedata"));
    EXPECT_TRUE(QFileInfo::exists(b + QStringLiteral("/olvanedata/theirs.txt")));
    // Leaving the folder in place is not silent: the log says that it was not empty.
    EXPECT_TRUE(log.contains(QStringLiteral("不为空")));
}

// The clock check of the main window against the stand-in time service.
class SystemTimeTest : public GuiFixture
{
protected:
    // The time service must answer with the fixed time before a window exists that could ask it.
    // The timer is found by its object name, and each test that uses it works on this same one.
    void SetUp() override
    {
        GuiFixture::SetUp();
        time = std::make_unique<standin::TimeRoutes>(*server);
        time->setFixedTimeMs(kServerMs);
        window = std::make_unique<Korvane>(QJsonObject{{QStringLiteral("name"), QStringLiteral("演示老师")}});
        window->showNormal();
        timer = window->findChild<QTimer *>(QStringLiteral("systemTimeCheckTimer"));
    }
    void TearDown() override
    {
        // The window goes first, before the base fixture takes down its own parts, in the reverse
        // order of SetUp.
        window.reset();
        GuiFixture::TearDown();
    }

    static constexpr qint64 kServerMs = 1700000000000;
    std::unique_ptr<standin::TimeRoutes> time;
    std::unique_ptr<Korvane> window;
    QTimer *timer = nullptr;
};

TEST_F(SystemTimeTest, FirstCheckOneIntervalAfterConstruction)
{
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 120000);
    // Ten seconds of slack below the full interval allow for a slow start, and still show that the
    // countdown began with the window.
    EXPECT_GT(timer->remainingTime(), 110000);
    QCoreApplication::processEvents();
    // Opening the window alone asks nothing; the first request waits for the first timeout.
    EXPECT_EQ(server->countRequests(QStringLiteral("/timestamp")), 0);
}

TEST_F(SystemTimeTest, DifferenceTable)
{
    const QString warning = QStringLiteral("检测到系统时间设置不正确,不正确的时间将会影响上传，请正确设置系统时间");
    struct Case
    {
        qint64 diff;
        bool warns;
    };
    // The limit is two minutes in either direction and is itself still allowed: 120000 ms passes,
    // 120001 ms warns.
    for (const Case &k : {Case{0, false}, Case{120000, false}, Case{-120000, false}, Case{120001, true},
                          Case{-120001, true}, Case{3600000, true}, Case{-3600000, true}}) {
        // k is captured by value because the window keeps this clock after the loop has moved on
        // to the next case.
        window->setClock([k] { return kServerMs + k.diff; });
        // Started afresh, so that a timer found stopped below was stopped by this check and not by
        // the case before.
        timer->start();
        // Returns once the reply has been judged, so the box and the timer can be read without
        // polling.
        window->checkSystemTime(timer);
        MyMessageBox *box = visibleBox(window.get(), QStringLiteral("systemTimeWarning"));
        EXPECT_EQ(box != nullptr, k.warns) << k.diff;
        // With a warning on screen the timer stands still; without one it simply keeps running.
        EXPECT_EQ(timer->isActive(), !k.warns) << k.diff;
        if (!box)
            continue;
        EXPECT_EQ(box->messageLabel()->text(), warning);
        EXPECT_EQ(box->titleLabel()->text(), QStringLiteral("提示"));
        QTest::mouseClick(firstButton(box), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return timer->isActive(); })) << k.diff;
        EXPECT_GT(timer->remainingTime(), 110000) << "the next check is one interval after the box closed";
    }
}

TEST_F(SystemTimeTest, NoCheckWhileTheWarningIsOpenThenOneIntervalLater)
{
    // Has to come before the window is constructed, as it applies to new windows. The short
    // interval lets the timer itself start the check, where the table above calls it directly.
    Korvane::setTimeCheckIntervalForNewWindows(50);
    Korvane quick(QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}});
    quick.showNormal();
    quick.setClock([] { return kServerMs + 3600000; });
    auto *t = quick.findChild<QTimer *>(QStringLiteral("systemTimeCheckTimer"));
    ASSERT_EQ(t->interval(), 50);
    ASSERT_TRUE(waitUntil([&] { return visibleBox(&quick, QStringLiteral("systemTimeWarning")) != nullptr; }));
    const int asked = server->countRequests(QStringLiteral("/timestamp"));
    EXPECT_EQ(asked, 1);
    // Several intervals pass with the box open: no further request.
    QTimer settle;
    settle.setSingleShot(true);
    // Six intervals of 50 ms, enough for further requests to show up if the timer were still
    // running.
    settle.start(300);
    EXPECT_TRUE(waitUntil([&] { return !settle.isActive(); }));
    EXPECT_EQ(server->countRequests(QStringLiteral("/timestamp")), 1);
    EXPECT_FALSE(t->isActive());
    // Set right before the box is closed, so that the following check finds no difference and
    // opens no new box.
    quick.setClock([] { return kServerMs; });
    QTest::mouseClick(firstButton(visibleBox(&quick, QStringLiteral("systemTimeWarning"))), Qt::LeftButton);
    // At least two and not exactly two: the timer runs again every 50 ms, so more requests may
    // have arrived by the time of the poll.
    EXPECT_TRUE(waitUntil([&] { return server->countRequests(QStringLiteral("/timestamp")) >= 2; }));
}

TEST_F(SystemTimeTest, BadRepliesAreSkippedSilently)
{
    // An hour off, so that any reply taken as a valid time would bring up the warning. No box
    // therefore means that the reply was dropped.
    window->setClock([] { return kServerMs + 3600000; });
    using A = standin::TimeRoutes::Answer;
    for (A answer : {A::Number, A::BadJson, A::Empty}) {
        time->setAnswer(answer);
        timer->start();
        window->checkSystemTime(timer);
        EXPECT_EQ(visibleBox(window.get(), QStringLiteral("systemTimeWarning")), nullptr) << int(answer);
        // A dropped reply must not end the checking; the timer goes on to the next interval.
        EXPECT_TRUE(timer->isActive());
    }
    // A service that cannot be reached.
    time->setAnswer(A::Normal);
    // The normal answer is back in place, so only the changed server setting can be the reason for
    // the missing warning.
    DQLaunchContext::GetInstance()->SetTimeServer(QStringLiteral("http://127.0.0.1:1"));
    window->checkSystemTime(timer);
    EXPECT_EQ(visibleBox(window.get(), QStringLiteral("systemTimeWarning")), nullptr);
    EXPECT_TRUE(timer->isActive());
}

TEST_F(SystemTimeTest, TimeServerSettingIsUsed)
{
    // The clock is an hour ahead of the fixture's server but equal to the other one. Asking the
    // wrong server would therefore open the warning, besides showing up in the request counts.
    window->setClock([] { return kServerMs + 3600000; });
    standin::StandInServer other({QStringLiteral("k"), QString()});
    standin::TimeRoutes otherTime(other);
    otherTime.setFixedTimeMs(kServerMs + 3600000);
    ASSERT_TRUE(other.start(0));
    // The address is read only after the server has started. The setting is changed while the
    // window is open, so the check must look it up each time it runs.
    DQLaunchContext::GetInstance()->SetTimeServer(other.baseUrl());
    window->checkSystemTime(timer);
    EXPECT_EQ(other.countRequests(QStringLiteral("/timestamp")), 1);
    EXPECT_EQ(server->countRequests(QStringLiteral("/timestamp")), 0);
    EXPECT_EQ(visibleBox(window.get(), QStringLiteral("systemTimeWarning")), nullptr);
    // Stopped while its routes still exist: otherTime is declared later and is therefore destroyed
    // before the server.
    other.stop();
}

// A slow time service keeps the event loop moving (the request waits in a
// nested loop); the longest stall is printed for the record. The window's
// first paint (its fonts loaded and drawn, slow under the sanitizers) is
// done before, so that what is counted is the check alone.
TEST_F(SystemTimeTest, SlowServiceDoesNotStallTheWindow)
{
    time->setDelayMs(1500);
    // Equal to the server's time, so no warning box opens and the figures cover only the waiting.
    window->setClock([] { return kServerMs; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // With a 20 ms period and a wait of 1500 ms about 75 ticks are possible. Requiring more than
    // 10 leaves room for a loaded machine, while a blocked event loop would give almost none.
    ticker.start(20);
    tallmark::test::StallMonitor monitor;
    monitor.start();
    QElapsedTimer took;
    took.start();
    window->checkSystemTime(timer);
    monitor.stop();
    std::printf("longest event-loop stall during a clock check of a slow service: %lld ms (goal <= 100 ms), %.1f ms "
                "of GUI-thread CPU time, %d ticks in %lld ms\n",
                static_cast<long long>(monitor.longestStallMs()), monitor.longestStallCpuMs(), ticks,
                static_cast<long long>(took.elapsed()));
    EXPECT_GT(ticks, 10) << "timers kept firing while the request waited";
    EXPECT_EQ(visibleBox(window.get(), QStringLiteral("systemTimeWarning")), nullptr);
}

TEST_F(SystemTimeTest, ChecksDoNotOverlapWhileTheServiceIsSlow)
{
    // The reply takes 400 ms and the interval is 30 ms, so many timeouts of the second timer fall
    // into a single wait.
    time->setDelayMs(400);
    Korvane::setTimeCheckIntervalForNewWindows(30);
    Korvane quick(QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}});
    quick.showNormal();
    // The clock is an hour off, so each check that got through would add a box of its own and be
    // counted.
    quick.setClock([] { return kServerMs + 3600000; });
    // A second timer: a timer does not fire again while its own check waits,
    // but another one does.
    quick.startSystemTimeCheckTask();
    ASSERT_TRUE(waitUntil([&] { return visibleBox(&quick, QStringLiteral("systemTimeWarning")) != nullptr; }));
    // Counts only boxes on screen. The poll below watches them together with the requests for 1200
    // ms, three times the reply delay, so that a late second answer would still be seen.
    auto boxes = [&] {
        int n = 0;
        for (auto *box : quick.findChildren<MyMessageBox *>(QStringLiteral("systemTimeWarning")))
            n += box->isVisible() ? 1 : 0;
        return n;
    };
    // Checks started by the timer during the first wait would answer within
    // one more delay; none may come.
    EXPECT_FALSE(waitUntil([&] { return boxes() > 1 || server->countRequests(QStringLiteral("/timestamp")) > 1; }, 1200));
    EXPECT_EQ(boxes(), 1);
}

TEST_F(SystemTimeTest, AnotherStartAddsItsOwnTimer)
{
    window->startSystemTimeCheckTask();
    // Each call makes a new timer under the same object name and does not restart the old one.
    // Once there are two, a search by name no longer says which of them is found.
    EXPECT_EQ(window->findChildren<QTimer *>(QStringLiteral("systemTimeCheckTimer")).size(), 2);
}
