/*
 * Drives the dialogs through real clicks, calls and keys and checks how a run ends, what it
 * returns and how the widgets are laid out. Tests that call a blocking exec() or question() first
 * queue their action with later(), so it runs inside the dialog's own event loop. Tests that use
 * execAsyn() act directly and watch the finished signal with a spy. The message box and version
 * dialog tests rest on the same ending rules as the plain mask dialog.
 */
#include "MaskDialog.h"
#include "MyMessageBox.h"
#include "NewVersionDlg.h"

#include "LogCapture.h"
#include "WaitUntil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using tallmark::test::LogCapture;
using tallmark::test::waitUntil;

namespace {

// Tests declare the host before the dialog, so the dialog is destroyed first. In the other order
// the window would try to delete a child that lives on the stack.
struct Host
{
    QWidget window;
    Host()
    {
        window.resize(800, 600);
        // A child widget counts as visible only while its window is, so the isVisible() checks
        // depend on this call.
        window.show();
    }
};

// Runs fn from the event loop once the dialog runs.
void later(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

// Returns the end signals in the order they were emitted. act has to run the dialog to its end,
// because the list is returned right after it.
QStringList signalsOf(MaskDialog &dlg, std::function<void()> act)
{
    QStringList seen;
    QObject::connect(&dlg, &MaskDialog::finished, &dlg, [&seen](int r) { seen << QStringLiteral("finished %1").arg(r); });
    QObject::connect(&dlg, &MaskDialog::accepted, &dlg, [&seen] { seen << QStringLiteral("accepted"); });
    QObject::connect(&dlg, &MaskDialog::rejected, &dlg, [&seen] { seen << QStringLiteral("rejected"); });
    act();
    return seen;
}

} // namespace

TEST(MaskDialog, HowARunEnds)
{
    struct Case
    {
        const char *name;
        std::function<void(MaskDialog &)> end;
        int result;
        QStringList signalNames;
    };
    // finished comes before accepted or rejected, and those two belong to results 1 and 0. done(2)
    // matches neither, so finished is its only signal.
    const QList<Case> cases = {
        {"accept", [](MaskDialog &d) { d.accept(); }, 1, {"finished 1", "accepted"}},
        {"reject", [](MaskDialog &d) { d.reject(); }, 0, {"finished 0", "rejected"}},
        {"close button", [](MaskDialog &d) { QTest::mouseClick(d.closeButton(), Qt::LeftButton); }, 0, {"finished 0", "rejected"}},
        {"close()", [](MaskDialog &d) { d.close(); }, 0, {"finished 0", "rejected"}},
        {"done(2)", [](MaskDialog &d) { d.done(2); }, 2, {"finished 2"}},
    };
    for (const Case &c : cases) {
        Host host;
        MaskDialog dlg(&host.window);
        // No case expects -99, so a result that was not assigned shows up as a failure.
        int result = -99;
        const QStringList seen = signalsOf(dlg, [&] {
            // Queued before exec(), which does not return until the dialog has ended.
            later([&] { c.end(dlg); });
            result = dlg.exec();
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(seen, c.signalNames) << c.name;
        EXPECT_FALSE(dlg.isVisible()) << c.name;
    }
}

TEST(MaskDialog, CoversItsParentAndFollowsResizes)
{
    Host host;
    MaskDialog dlg(&host.window);
    EXPECT_FALSE(dlg.isVisible()) << "constructing does not show";
    dlg.execAsyn();
    EXPECT_TRUE(dlg.isVisible());
    // The geometry is relative to the parent, so the origin is 0,0 wherever the window stands on
    // the screen.
    EXPECT_EQ(dlg.geometry(), QRect(0, 0, 800, 600));
    host.window.resize(1000, 700);
    // No events are processed between the resize and this check, so the dialog has to follow
    // within the resize call itself.
    EXPECT_EQ(dlg.geometry(), QRect(0, 0, 1000, 700));
    QSignalSpy finished(&dlg, &MaskDialog::finished);
    dlg.done(5);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 5);
    EXPECT_FALSE(dlg.isVisible());
}

// With no parent to cover, the dialog is a window of its own and has its size from construction,
// without being shown.
TEST(MaskDialog, WithoutParentKeepsItsOwnSize)
{
    MaskDialog dlg;
    EXPECT_EQ(dlg.size(), QSize(1161, 816));
    EXPECT_TRUE(dlg.isWindow());
}

TEST(MaskDialog, RecursiveExecIsRefused)
{
    Host host;
    MaskDialog dlg(&host.window);
    LogCapture log;
    int inner = 0;
    // Runs inside the outer exec(). The inner call has to return -1 at once, since done(3), which
    // ends the outer run, comes after it.
    later([&] {
        inner = dlg.exec();
        dlg.done(3);
    });
    EXPECT_EQ(dlg.exec(), 3);
    EXPECT_EQ(inner, -1);
    EXPECT_TRUE(log.contains(QStringLiteral("QDialog::exec: Recursive call detected")));
}

// A dialog shown again after it ended must end once more when it is closed.
TEST(MaskDialog, ReshownDialogStillEnds)
{
    Host host;
    MaskDialog dlg(&host.window);
    later([&] { dlg.accept(); });
    EXPECT_EQ(dlg.exec(), 1);
    bool ended = false;
    later([&] { QTest::mouseClick(dlg.closeButton(), Qt::LeftButton); });
    // Turns a hang into a failure: if the second run does not end within five seconds, done(-5)
    // makes exec() return -5 and the comparison with 0 fails. Setting ended after the run keeps a
    // late timeout from acting.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&] {
        if (!ended)
            dlg.done(-5); // the run did not end: free the test
    });
    guard.start(5000);
    const int second = dlg.exec();
    ended = true;
    EXPECT_EQ(second, 0);
}

// A plain QDialog rejects on Escape, so this behaviour has to be kept on purpose.
TEST(MaskDialog, KeysDoNotEndIt)
{
    Host host;
    MaskDialog dlg(&host.window);
    dlg.execAsyn();
    QSignalSpy finished(&dlg, &MaskDialog::finished);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dlg.isVisible());
}

TEST(MyMessageBox, StandardButtons)
{
    struct Row
    {
        int number;
        const char *caption;
        bool primary;
    };
    // Numbers without a caption of their own, such as 0x200 or -769 (all bits except 0x300), give
    // an empty secondary button. The number 7 is no standard button and gets the primary 确定.
    const QList<Row> rows = {
        {0x0, "", false},           {0x100, "默认", false},      {0x200, "", false},        {0x300, "", false},
        {0x400, "确定", true},      {0x800, "保存", true},       {0x1000, "保存全部", true}, {0x2000, "打开", true},
        {0x4000, "是", true},       {0x8000, "全部是", true},    {0x10000, "否", false},     {0x20000, "全部否", false},
        {0x40000, "终止", false},   {0x80000, "重试", false},    {0x100000, "忽略", false},  {0x200000, "关闭", true},
        {0x400000, "取消", false},  {0x800000, "不保存", true},  {0x1000000, "帮助", false}, {0x2000000, "应用", true},
        {0x4000000, "重置", false}, {0x8000000, "还原", false},  {-769, "", false},          {7, "确定", true},
    };
    ASSERT_EQ(rows.size(), 24);
    for (const Row &row : rows) {
        // The cast lets numbers through that no enumerator has, such as 7, and value must still
        // keep them unchanged.
        const MyMessageBoxButton b(static_cast<QMessageBox::StandardButton>(row.number));
        EXPECT_EQ(b.text, QString::fromUtf8(row.caption)) << row.number;
        EXPECT_EQ(b.value, row.number);
        EXPECT_EQ(b.styleSheet, row.primary ? MyMessageBox::primaryStyle() : MyMessageBox::secondaryStyle()) << row.number;
    }
}

TEST(MyMessageBox, ReturnsTheClickedButtonsValueInOrder)
{
    for (int pick = 0; pick < 2; ++pick) {
        Host host;
        QStringList captions;
        later([&] {
            // question() creates the box itself, so the test can reach it only as a child of the
            // host while the call is running.
            auto *box = host.window.findChild<MyMessageBox *>();
            ASSERT_NE(box, nullptr);
            QList<QPushButton *> buttons;
            // The layout may also hold items that are not buttons. For those the cast gives null
            // and they are skipped, so pick counts buttons and not layout positions.
            for (int i = 0; i < box->buttonLayout()->count(); ++i)
                if (auto *b = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget()))
                    buttons << b;
            for (QPushButton *b : buttons)
                captions << b->text();
            EXPECT_FALSE(box->closeButton()->isVisible());
            QTest::mouseClick(buttons.at(pick), Qt::LeftButton);
        });
        const int r = MyMessageBox::question(&host.window, QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                                             {MyMessageBox::primaryButton(QStringLiteral("确定"), 1),
                                              MyMessageBox::secondaryButton(QStringLiteral("取消"), 0)});
        // The result is the value given to the clicked button, not its position: pick 0 returns 1
        // and pick 1 returns 0.
        EXPECT_EQ(r, pick == 0 ? 1 : 0);
        EXPECT_EQ(captions, QStringList({QStringLiteral("确定"), QStringLiteral("取消")}));
    }
}

TEST(MyMessageBox, EmptyMessageHidesTheLineAndLateButtonsGoLast)
{
    Host host;
    MyMessageBox box(&host.window);
    box.setInformation(QString(), QString(), {QMessageBox::Yes, QMessageBox::Cancel});
    box.addButton(MyMessageBoxButton(QMessageBox::Help));
    box.execAsyn();
    EXPECT_FALSE(box.messageLabel()->isVisible());
    EXPECT_TRUE(box.titleLabel()->isVisible());
    QStringList order;
    for (int i = 0; i < box.buttonLayout()->count(); ++i)
        if (auto *b = qobject_cast<QPushButton *>(box.buttonLayout()->itemAt(i)->widget()))
            order << b->text();
    EXPECT_EQ(order, QStringList({QStringLiteral("是"), QStringLiteral("取消"), QStringLiteral("帮助")}));
    QSignalSpy finished(&box, &MaskDialog::finished);
    // Help was added last, yet it sits at count() - 2, so one more layout item has to follow the
    // buttons. A late button must go in before that item.
    auto *help = qobject_cast<QPushButton *>(box.buttonLayout()->itemAt(box.buttonLayout()->count() - 2)->widget());
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    // 0x1000000 is the value of QMessageBox::Help, which also proves that the click hit the right
    // button.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0x1000000);
}

TEST(NewVersionDlg, UpdateGivesOneCloseGivesZero)
{
    for (bool update : {true, false}) {
        Host host;
        NewVersionDlg dlg(&host.window);
        dlg.setVersion(QStringLiteral("v1.2.3-a-very-long-version-text"));
        later([&] { QTest::mouseClick(update ? dlg.updateButton() : dlg.closeButton(), Qt::LeftButton); });
        EXPECT_EQ(dlg.exec(), update ? 1 : 0);
        // The version text is far too long for 54 pixels, so a label or content widget that
        // adapted to its text would fail here.
        EXPECT_EQ(dlg.versionLabel()->size(), QSize(54, 12)) << "the label does not grow";
        EXPECT_EQ(dlg.contentWidget()->size(), QSize(320, 300));
    }
}
