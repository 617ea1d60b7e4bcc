// The window started with the account's workspace on a full disk: the box
// names the full disk and what to do, and once the user has made room the
// workspace opens without a restart, its work folder shown on the scan page.
// The disk is a small one of its own, filled for real.

#include "GuiFixture.h"

#include "Korvane.h"
#include "MyMessageBox.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "WorkFolder.h"

#include "DQLaunchContext.h"
#include "SmallDisk.h"
#include "WaitUntil.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvanetest::GuiFixture;
using korvanetest::toastTexts;
using tallmark::test::SmallDisk;
using tallmark::test::waitUntil;

namespace {

QString workPathKept()
{
    QString path;
    DQLaunchContext::GetInstance()->GetWorkPath(path);
    return path;
}

// The boxes of the workspace that did not open shown over the window.
QList<MyMessageBox *> shownWorkspaceBoxes(QWidget *window)
{
    QList<MyMessageBox *> shown;
    for (auto *box : window->findChildren<MyMessageBox *>(QStringLiteral("workspaceError")))
        if (box->isVisible())
            shown << box;
    return shown;
}

MyMessageBox *shownWorkspaceBox(QWidget *window) { return shownWorkspaceBoxes(window).value(0); }

QPushButton *boxButtonNamed(MyMessageBox *box, const QString &text)
{
    for (auto *button : box->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// What a box or a line says of the workspace on a full disk: the full disk,
// the workspace and the advice, in that order.
QString workspaceFullText(const QString &workspace, const QString &advice)
{
    return QStringLiteral("磁盘空间已满，无法打开工作区：%1。%2").arg(QDir::toNativeSeparators(workspace), advice);
}

} // namespace

class WorkspaceOnFullDiskTest : public GuiFixture
{
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(diskFolder.isValid());
        disk = std::make_unique<SmallDisk>(diskFolder.path(), QStringLiteral("8m"));
        if (!disk->ok())
            GTEST_SKIP() << "no small disk can be mounted here (" << disk->why().toStdString() << ")";
        facade = pm::EnginePublic::curInstance();
    }
    void TearDown() override
    {
        qunsetenv("TALLMARK_WORK_FOLDER");
        window.reset();
        // The workspace lets the disk's files go before it is unmounted.
        GuiFixture::TearDown();
        disk.reset();
    }

    // The scan page as the home page's "扫描题卡" opens it; its work-folder
    // label.
    QLabel *enterScanPage()
    {
        window->navigate(QStringLiteral("/korvane/homepage"));
        window->navigate(QStringLiteral("/korvane/scanpage"));
        return window->scanPage()->importPage()->findChild<QLabel *>(QStringLiteral("labelWorkspace"));
    }

    QTemporaryDir diskFolder;
    std::unique_ptr<SmallDisk> disk;
    QSharedPointer<pm::EnginePublic> facade;
    std::unique_ptr<Korvane> window;
};

// The account's workspace was made in an earlier run; the disk is full when
// the demo teacher logs in. Its database cannot be opened (SQLite makes the
// files of its log), and the box says that the disk is full and to make room,
// then "重试". A retry on a disk still full says it again; the scan page
// shows no work folder and says why. Once there is room, "重试" opens the
// workspace, and the scan page shows its work folder at once.
TEST_F(WorkspaceOnFullDiskTest, AWorkspaceMadeBeforeOpensWithTheRetryOnceThereIsRoom)
{
    const QString root = diskFolder.path();
    const QString workspace = root + QStringLiteral("/demo01");
    ASSERT_TRUE(openWorkspace(workspace));
    closeWorkspace();
    ASSERT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/all.db")));
    ASSERT_TRUE(disk->fill());
    DQLaunchContext::GetInstance()->SetWorkPath(root);

    window = openMainWindow();
    const QString said = workspaceFullText(workspace, QStringLiteral("请清理该磁盘的空间，然后点击“重试”。"));
    MyMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = shownWorkspaceBox(window.get())) != nullptr; }, 20000));
    EXPECT_EQ(box->messageLabel()->text().toStdString(), said.toStdString());
    ASSERT_TRUE(boxButtonNamed(box, QStringLiteral("重试")));
    ASSERT_TRUE(boxButtonNamed(box, QStringLiteral("关闭")));
    EXPECT_FALSE(facade->isEnabled());

    // The disk still full: the retry says it again.
    QTest::mouseClick(boxButtonNamed(box, QStringLiteral("重试")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (box = shownWorkspaceBox(window.get())) != nullptr; }, 20000));
    EXPECT_EQ(box->messageLabel()->text().toStdString(), said.toStdString());
    ASSERT_TRUE(boxButtonNamed(box, QStringLiteral("重试")));
    EXPECT_EQ(shownWorkspaceBoxes(window.get()).size(), 1) << "the box answered goes";
    EXPECT_FALSE(facade->isEnabled());

    // The scan page, under the box: no work folder, and why.
    QLabel *label = enterScanPage();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text().toStdString(), "");
    EXPECT_TRUE(toastTexts(window.get())
                    .contains(workspaceFullText(workspace, QStringLiteral("请清理该磁盘的空间，然后回到首页再点击“扫描题卡”。"))))
        << toastTexts(window.get()).join('|').toStdString();

    // Room again: the retry opens it, and the page shows it.
    disk->freeFill();
    QTest::mouseClick(boxButtonNamed(box, QStringLiteral("重试")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return facade->isEnabled(); }, 20000));
    EXPECT_EQ(QDir::cleanPath(facade->engine()->rootDir()).toStdString(), workspace.toStdString());
    EXPECT_EQ(shownWorkspaceBox(window.get()), nullptr);
    EXPECT_EQ(label->text().toStdString(), QFileInfo(root).canonicalFilePath().toStdString());
    EXPECT_EQ(workPathKept().toStdString(), root.toStdString());
}

// A first start of the run command (its work folder named by
// TALLMARK_WORK_FOLDER, nothing stored) on a full disk: no workspace can be
// made there, and the box says that the disk is full. The box closed, no
// work folder is kept; once there is room, entering the scan page opens the
// workspace, shows its work folder and keeps it. The database the full disk
// left empty is made then, nothing set aside.
TEST_F(WorkspaceOnFullDiskTest, ANewWorkspaceOpensOnTheScanPageOnceThereIsRoom)
{
    const QString root = diskFolder.path() + QStringLiteral("/work");
    const QString workspace = root + QStringLiteral("/demo01");
    qputenv("TALLMARK_WORK_FOLDER", root.toUtf8());
    ASSERT_TRUE(disk->fill());

    window = openMainWindow();
    MyMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = shownWorkspaceBox(window.get())) != nullptr; }, 20000));
    EXPECT_EQ(box->messageLabel()->text().toStdString(),
              workspaceFullText(workspace, QStringLiteral("请清理该磁盘的空间，然后点击“重试”。")).toStdString());
    ASSERT_TRUE(boxButtonNamed(box, QStringLiteral("关闭")));
    QTest::mouseClick(boxButtonNamed(box, QStringLiteral("关闭")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shownWorkspaceBox(window.get()) == nullptr; }));
    EXPECT_FALSE(facade->isEnabled());
    EXPECT_EQ(workPathKept().toStdString(), "") << "kept only once its workspace opened";

    disk->freeFill();
    QLabel *label = enterScanPage();
    ASSERT_TRUE(label);
    ASSERT_TRUE(waitUntil([&] { return facade->isEnabled(); }, 20000));
    EXPECT_EQ(QDir::cleanPath(facade->engine()->rootDir()).toStdString(), workspace.toStdString());
    EXPECT_EQ(label->text().toStdString(), QFileInfo(root).canonicalFilePath().toStdString());
    EXPECT_EQ(workPathKept().toStdString(), root.toStdString());
    EXPECT_EQ(toastTexts(window.get()).join('|').toStdString(), "");
    // The database the full disk left empty is made now, not set aside.
    EXPECT_EQ(QDir(workspace).entryList({QStringLiteral("*.bak")}, QDir::Files).join(' ').toStdString(), "");
}
