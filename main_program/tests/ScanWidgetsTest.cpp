/*
 * Drives the scan result dialog and the hovering scan control with synthetic events and checks
 * what the user sees and what their owner is told. The dialog reports each choice as a finish
 * code: 1 for exceptions, 4 for upload, 2 for a confirmed delete, 3 for continue and 0 for close.
 * The control reports its shape as a mask state: 0 is slid out, 1 collapsed to its left end, 2 to
 * its right end. Slides are animated, so positions are read only once both animation groups have
 * stopped.
 */
#include "MyMessageBox.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

// The window has to be shown, because isVisible() on a child is true only while its ancestors are
// visible too. Tests declare the host before a dialog on the stack, so the parent outlives it.
struct Host
{
    QWidget window;
    Host()
    {
        window.resize(1000, 700);
        window.show();
    }
};


} // namespace

TEST(ScanComplete, CountsAndMainButtonStates)
{
    // text and code are compared only when shown is true, so the last row's values for them are
    // placeholders.
    struct Case
    {
        int exceptions, normal;
        bool shown;
        const char *text;
        int code;
    };
    // The total passed below is 13 in each row, so the row with 0 and 0 shows that the main button
    // depends on the exception and normal counts, not on the total. Exceptions win: 3 and 10 give
    // code 1, while 0 and 10 give code 4.
    for (const Case &k : {Case{3, 10, true, "异常处理", 1}, Case{0, 10, true, "点击上传", 4}, Case{0, 0, false, "", -1}}) {
        Host host;
        // On the heap because WA_DeleteOnClose deletes the dialog itself; a stack object would be
        // destroyed twice.
        auto *dlg = new ScanComplete(&host.window);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setScanResult(QStringLiteral("期中考试"), QStringLiteral("数学"), 13, k.exceptions, k.normal, 0);
        QList<int> codes;
        // Codes are appended, not overwritten, so a dialog that finished twice would fail the
        // one-element comparisons below.
        QObject::connect(dlg, &MaskDialog::finished, &host.window, [&codes](int r) { codes << r; });
        dlg->execAsyn();
        EXPECT_EQ(dlg->examLabel()->text(), QStringLiteral("期中考试"));
        EXPECT_EQ(dlg->subjectLabel()->text(), QStringLiteral("数学"));
        QStringList cells;
        // The columns do not follow the argument order: 13, 3, 10, 0 passed in the first row reads
        // back as 13, 10, 0, 3.
        for (int c = 0; c < 4; ++c)
            cells << dlg->table()->item(0, c)->text();
        EXPECT_EQ(cells, QStringList({QStringLiteral("13"), QString::number(k.normal), QStringLiteral("0"),
                                      QString::number(k.exceptions)}));
        EXPECT_EQ(dlg->handleButton()->isVisible(), k.shown);
        EXPECT_TRUE(dlg->deleteButton()->isVisible());
        EXPECT_TRUE(dlg->continueButton()->isVisible());
        if (k.shown) {
            EXPECT_EQ(dlg->handleButton()->text(), QString::fromUtf8(k.text));
            // The guard turns null when the dialog is destroyed. That may happen only after the
            // event loop has turned, hence the wait; dlg must not be used after the click.
            QPointer<ScanComplete> guard(dlg);
            QTest::mouseClick(dlg->handleButton(), Qt::LeftButton);
            EXPECT_EQ(codes, QList<int>{k.code});
            EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
        } else {
            QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
            EXPECT_EQ(codes, QList<int>{0});
        }
    }
}

TEST(ScanComplete, ContinueGivesThree)
{
    Host host;
    ScanComplete dlg(&host.window);
    dlg.setScanResult(QStringLiteral("期中考试"), QStringLiteral("数学"), 5, 0, 0, 5);
    QSignalSpy finished(&dlg, &MaskDialog::finished);
    dlg.execAsyn();
    QTest::mouseClick(dlg.continueButton(), Qt::LeftButton);
    // Fatal on purpose: reading the first emission of an empty spy would be out of range.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 3);
}

TEST(ScanComplete, DeleteAsksAndCancelKeepsItOpen)
{
    // Each answer gets a fresh dialog, since the confirmed one has finished.
    for (bool confirm : {false, true}) {
        Host host;
        ScanComplete dlg(&host.window);
        dlg.setScanResult(QStringLiteral("期中考试"), QStringLiteral("数学"), 5, 1, 4, 0);
        QSignalSpy finished(&dlg, &MaskDialog::finished);
        dlg.execAsyn();
        QStringList captions;
        QString question;
        // The click on delete returns only after the question is answered, so the answer has to be
        // queued before it. The timer fires inside the question's own event loop, when the box
        // already exists.
        QTimer::singleShot(0, &host.window, [&] {
            auto *box = dlg.dialogWidget()->findChild<MyMessageBox *>();
            // A failed assertion leaves only this lambda; the test then goes on and fails on the
            // question text.
            ASSERT_NE(box, nullptr);
            question = box->messageLabel()->text();
            QList<QPushButton *> buttons;
            // Walking the layout gives the buttons in their displayed order, cancel at 0 and
            // confirm at 1. Items without a widget, such as spacers, yield null and are skipped.
            for (int i = 0; i < box->buttonLayout()->count(); ++i)
                if (auto *b = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget()))
                    buttons << b;
            for (QPushButton *b : buttons)
                captions << b->text();
            QTest::mouseClick(buttons.at(confirm ? 1 : 0), Qt::LeftButton);
        });
        QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
        EXPECT_EQ(question, QStringLiteral("删除后将不能恢复，您确定要删除吗？"));
        EXPECT_EQ(captions, QStringList({QStringLiteral("取消"), QStringLiteral("确定")}));
        if (confirm) {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
        } else {
            EXPECT_EQ(finished.count(), 0);
            EXPECT_TRUE(dlg.isVisible());
        }
    }
}

namespace {

// The page owns the control through Qt's parent link. Its 800 by 600 size sets the limits that the
// edge and drag tests calculate with.
struct HoverHost
{
    QWidget page;
    ScanHoverCtrlWidget *ctrl = nullptr;
    HoverHost()
    {
        page.resize(800, 600);
        ctrl = new ScanHoverCtrlWidget(&page);
        page.show();
    }
    // Sent directly, so the result does not depend on where the real pointer is. sendEvent returns
    // after delivery, which lets a test check the state on the next line.
    void enter()
    {
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(ctrl, &e);
    }
    void leave()
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(ctrl, &e);
    }
    // Also true before any slide has started, and it does not tell which end was reached. Tests
    // that wait for a collapse therefore look at the mask state or the running group as well.
    bool settled()
    {
        return ctrl->enterGroup()->state() == QAbstractAnimation::Stopped
               && ctrl->leaveGroup()->state() == QAbstractAnimation::Stopped;
    }
};

} // namespace

TEST(ScanHoverCtrlWidget, SlidesOutAndBackAtTheLeftEnd)
{
    HoverHost h;
    h.ctrl->move(100, 100);
    EXPECT_EQ(h.ctrl->size(), QSize(134, 56));
    EXPECT_EQ(h.ctrl->maskState(), 1);
    EXPECT_EQ(h.ctrl->mask(), QRegion(0, 0, 56, 56));
    h.enter();
    EXPECT_EQ(h.ctrl->maskState(), 0);
    // An empty region means that the widget has no mask, so its full 134 by 56 is shown.
    EXPECT_TRUE(h.ctrl->mask().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return h.settled(); }));
    EXPECT_EQ(h.ctrl->textButton()->pos(), QPoint(0, 0));
    EXPECT_EQ(h.ctrl->panel()->pos(), QPoint(0, 0));
    h.leave();
    ASSERT_TRUE(waitUntil([&] { return h.settled() && h.ctrl->maskState() == 1; }));
    // The hidden part is 134 - 56 = 78 pixels wide, so the text button slides left by that much.
    EXPECT_EQ(h.ctrl->textButton()->pos(), QPoint(-78, 0));
    EXPECT_EQ(h.ctrl->panel()->pos(), QPoint(0, 0));
    EXPECT_EQ(h.ctrl->mask(), QRegion(0, 0, 56, 56));
}

TEST(ScanHoverCtrlWidget, CollapsesToTheRightEndNearTheRightEdge)
{
    HoverHost h;
    // x is 656, so the right edge lies at 790, 10 pixels from the page's edge.
    h.ctrl->move(800 - 134 - 10, 300);
    h.enter();
    ASSERT_TRUE(waitUntil([&] { return h.settled(); }));
    h.leave();
    ASSERT_TRUE(waitUntil([&] { return h.settled() && h.ctrl->maskState() == 2; }));
    EXPECT_EQ(h.ctrl->panel()->pos(), QPoint(78, 0)) << "the icon ends at x 78 to 134";
    EXPECT_EQ(h.ctrl->mask(), QRegion(78, 0, 56, 56));
    // Hovered again: it slides out over the whole width.
    h.enter();
    ASSERT_TRUE(waitUntil([&] { return h.settled(); }));
    EXPECT_EQ(h.ctrl->panel()->pos(), QPoint(0, 0));
}

TEST(ScanHoverCtrlWidget, LeavingDuringTheSlideOutWaitsForIt)
{
    HoverHost h;
    h.ctrl->move(100, 100);
    h.enter();
    // Without a slide-out in progress, the leave below would not test the waiting.
    ASSERT_EQ(h.ctrl->enterGroup()->state(), QAbstractAnimation::Running);
    h.leave();
    EXPECT_EQ(h.ctrl->enterGroup()->state(), QAbstractAnimation::Running) << "the slide-out finishes first";
    EXPECT_EQ(h.ctrl->leaveGroup()->state(), QAbstractAnimation::Stopped);
    // Seeing the slide-in run proves that the early leave was remembered, not dropped.
    ASSERT_TRUE(waitUntil([&] { return h.ctrl->leaveGroup()->state() == QAbstractAnimation::Running; }));
    ASSERT_TRUE(waitUntil([&] { return h.settled(); }));
    EXPECT_EQ(h.ctrl->maskState(), 1);

    // Re-entering before the slide-out ends keeps it expanded.
    h.enter();
    h.leave();
    h.enter();
    ASSERT_TRUE(waitUntil([&] { return h.settled(); }));
    EXPECT_EQ(h.ctrl->maskState(), 0);
    EXPECT_EQ(h.ctrl->textButton()->pos(), QPoint(0, 0));
}

// A click only emits a request. The running flag and the caption change when the owner calls
// setRunning, which is why the caption is still the start text after the first click.
TEST(ScanHoverCtrlWidget, ClickAsksAndTheOwnerDecides)
{
    HoverHost h;
    QSignalSpy start(h.ctrl, &ScanHoverCtrlWidget::requestStart);
    QSignalSpy stop(h.ctrl, &ScanHoverCtrlWidget::requestStop);
    h.ctrl->move(100, 100);
    QTest::mouseClick(h.ctrl->iconButton(), Qt::LeftButton, Qt::NoModifier, QPoint(28, 28));
    EXPECT_EQ(start.count(), 1);
    EXPECT_FALSE(h.ctrl->isRunning());
    EXPECT_EQ(h.ctrl->textButton()->text(), QStringLiteral("开始扫描"));
    h.ctrl->setRunning(true);
    EXPECT_EQ(h.ctrl->textButton()->text(), QStringLiteral("停止扫描"));
    h.enter();
    ASSERT_TRUE(waitUntil([&] { return h.settled(); }));
    // x 90 lies to the right of the 56 pixel icon square, so the click lands on the text part that
    // the slide-out uncovered.
    QTest::mouseClick(h.ctrl->textButton(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 23));
    EXPECT_EQ(stop.count(), 1);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(h.ctrl->textButton()->text(), QStringLiteral("停止扫描"));
    h.ctrl->setRunning(false);
    EXPECT_EQ(h.ctrl->textButton()->text(), QStringLiteral("开始扫描"));
}

TEST(ScanHoverCtrlWidget, DragIsClampedAndIsNoClick)
{
    HoverHost h;
    QSignalSpy start(h.ctrl, &ScanHoverCtrlWidget::requestStart);
    h.ctrl->move(300, 300);
    QWidget *icon = h.ctrl->iconButton();
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, icon->mapToGlobal(QPoint(0, 0)) + local, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(icon, &e);
    };
    const QPoint press(28, 28);
    const QPoint pressGlobal = icon->mapToGlobal(press);
    // The icon moves along with the drag, so a fixed local point would mean another screen
    // position after each move. The global point is given instead and the local one is worked out
    // anew for each event.
    auto sendGlobal = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, icon->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(icon, &e);
    };
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    sendGlobal(QEvent::MouseMove, pressGlobal + QPoint(40, -20), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.ctrl->pos(), QPoint(340, 280));
    // Offsets count from the press point, not from the last move: 300 - 1000 is below zero on both
    // axes and is clamped to 0.
    sendGlobal(QEvent::MouseMove, pressGlobal + QPoint(-1000, -1000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.ctrl->pos(), QPoint(0, 0));
    sendGlobal(QEvent::MouseMove, pressGlobal + QPoint(5000, 5000), Qt::NoButton, Qt::LeftButton);
    // The control stays wholly on the page, so its furthest position is (666, 544).
    EXPECT_EQ(h.ctrl->pos(), QPoint(800 - 134, 600 - 56));
    sendGlobal(QEvent::MouseButtonRelease, pressGlobal + QPoint(5000, 5000), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(start.count(), 0) << "a release elsewhere is no click";

    // Moving away and back to the press spot is still a click.
    h.ctrl->move(300, 300);
    const QPoint again = icon->mapToGlobal(press);
    sendGlobal(QEvent::MouseButtonPress, again, Qt::LeftButton, Qt::LeftButton);
    sendGlobal(QEvent::MouseMove, again + QPoint(3, 3), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.ctrl->pos(), QPoint(303, 303));
    sendGlobal(QEvent::MouseMove, again, Qt::NoButton, Qt::LeftButton);
    sendGlobal(QEvent::MouseButtonRelease, again, Qt::LeftButton, Qt::NoButton);
    // The spy counts from the start of the test, so this one click also confirms that the first
    // drag added none.
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(h.ctrl->pos(), QPoint(300, 300));

    // A right-button press starts no drag.
    sendGlobal(QEvent::MouseButtonPress, again, Qt::RightButton, Qt::RightButton);
    sendGlobal(QEvent::MouseMove, again + QPoint(50, 0), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(h.ctrl->pos(), QPoint(300, 300));
    sendGlobal(QEvent::MouseButtonRelease, again + QPoint(50, 0), Qt::RightButton, Qt::NoButton);
}
