// Tour pictures of the shared widget kit, the clock warning of the main
// window and the scan section's summary dialog and start/stop control.
#include "KitTour.h"

#include "Korvane.h"
#include "MoveableDlg.h"
#include "MyMessageBox.h"
#include "NotFoundExamTip.h"
#include "PopupTip.h"
#include "ScanComplete.h"
#include "ScanHoverCtrlWidget.h"
#include "TimeRoutes.h"
#include "UniversalOperateWidget.h"
#include "WaitingMaskWidget.h"
#include "TourWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The name does double duty: it becomes the object name and the style sheet's ID selector, so the
// background colours the host alone and is not inherited as a rule by the widgets put on it. The
// caller keeps ownership, and the pointer returned is the address of the same widget.
QWidget *kitPanel(QWidget &owner, const QString &name, QSize size)
{
    owner.setObjectName(name);
    owner.setStyleSheet(QStringLiteral("#%1{background:#F5F7F9;}").arg(name));
    owner.resize(size);
    return &owner;
}

} // namespace

// Each picture has its own block, so a host and the children parented to it are destroyed before
// the next block starts. Pictures are taken in line, except where a blocking exec forces the call
// into a timer.
void tourKitPictures(Korvane &window, standin::StandInServer &server, const TourShot &shoot)
{
    {   // The clock warning over the main window.
        standin::TimeRoutes time(server);
        // The offset is in milliseconds: 3,600,000 / 1000 / 60 / 60 is one hour, here taken
        // backwards.
        time.setOffsetMs(-3600000);
        auto *timer = window.findChild<QTimer *>(QStringLiteral("systemTimeCheckTimer"));
        // The check is called directly, with the window's own timer, so the picture need not wait
        // for the next tick.
        window.checkSystemTime(timer);
        shoot(QStringLiteral("47-clock-warning"), &window);
        // findChildren returns a separate list, so closing a box does not disturb the loop, and an
        // empty list passes without effect.
        for (auto *box : window.findChildren<MyMessageBox *>(QStringLiteral("systemTimeWarning")))
            box->done(0);
        // The server belongs to the caller and outlives this block, so the offset goes back to
        // zero for whatever follows.
        time.setOffsetMs(0);
    }

    {   // The missing-exam checklist.
        QWidget host;
        kitPanel(host, QStringLiteral("tourChecklist"), QSize(800, 560));
        host.show();
        NotFoundExamTip tip(&host);
        // This must be queued before exec, which does not return until the dialog closes. The
        // event loop inside exec runs it, and accept then ends that loop; without it the tour
        // would stop here.
        QTimer::singleShot(0, &host, [&] {
            shoot(QStringLiteral("48-missing-exam-checklist"), &host);
            tip.accept();
        });
        tip.exec();
    }

    {   // A movable dialog with a little content.
        QWidget host;
        kitPanel(host, QStringLiteral("tourMoveable"), QSize(726, 557));
        host.show();
        auto *dlg = new MoveableDlg(&host);
        dlg->setTitle(QStringLiteral("客观题设置"));
        // The layout is set on the content widget, not on the dialog, and the label takes the same
        // parent.
        auto *column = new QVBoxLayout(dlg->contentWidget());
        column->setContentsMargins(30, 20, 30, 20);
        column->addWidget(new QLabel(QStringLiteral("题号：1-20，每题2分"), dlg->contentWidget()));
        column->addStretch();
        dlg->show();
        shoot(QStringLiteral("49-movable-dialog"), &host);
    }

    {   // Tips in the four directions (the arrow points at the spot).
        const char *names[] = {"50-tip-below", "51-tip-above", "52-tip-right", "53-tip-left"};
        // The direction is also the index into names, so the two orders must agree: 0 is below, 1
        // above, 2 right and 3 left. The same value goes to the tip and to popupAt.
        for (int direction = 0; direction < 4; ++direction) {
            auto *tip = new SimplePopupTip(QStringLiteral("题号不能为空"), nullptr, direction);
            PopupTip::popupAt(tip, QPoint(400, 300), direction);
            shoot(QString::fromLatin1(names[direction]), tip);
            tip->close();
        }
    }

    {   // Operation buttons of a table row.
        QWidget host;
        kitPanel(host, QStringLiteral("tourOperate"), QSize(360, 48));
        auto *row = new UniversalOperateWidget(&host);
        row->addButton(1, QStringLiteral("查看"), true, 0);
        row->addButton(2, QStringLiteral("编辑"), false, 2);
        row->addButton(3, QStringLiteral("删除"), true, 1);
        row->setGeometry(0, 0, 360, 48);
        host.show();
        shoot(QStringLiteral("54-operation-row"), &host);
    }

    {   // The wait overlay over a page.
        QWidget host;
        kitPanel(host, QStringLiteral("tourWait"), QSize(760, 480));
        auto *column = new QVBoxLayout(&host);
        column->addWidget(new QLabel(QStringLiteral("扫描批次列表"), &host));
        column->addWidget(new QLineEdit(QStringLiteral("期中考试-数学"), &host));
        column->addWidget(new QPushButton(QStringLiteral("删除批次"), &host));
        column->addStretch();
        // The overlay is created after the page's widgets and kept out of the column layout; as
        // the newest child it is stacked above them.
        auto *overlay = new WaitingMaskWidget(&host);
        host.show();
        overlay->startWait(QStringLiteral("删除中..."));
        tour::pump(150);
        shoot(QStringLiteral("55-wait-overlay"), &host);
        overlay->endWait();
    }

    {   // The scan summary in its three button states.
        struct State
        {
            const char *name;
            int exceptions, normal, absent;
        };
        for (const State &s : {State{"56-scan-complete-exceptions", 3, 40, 2}, State{"57-scan-complete-upload", 0, 45, 0},
                               State{"58-scan-complete-absent-only", 0, 0, 5}}) {
            QWidget host;
            kitPanel(host, QStringLiteral("tourComplete"), QSize(1000, 660));
            host.show();
            ScanComplete dlg(&host);
            // The total is summed from the other three counts so that they cannot disagree: 3 + 40
            // + 2 gives 45, and the last state gives 0 + 0 + 5 = 5.
            dlg.setScanResult(QStringLiteral("2024年春季学期期中考试"), QStringLiteral("数学"),
                              s.exceptions + s.normal + s.absent, s.exceptions, s.normal, s.absent);
            // Unlike exec, this returns while the dialog is still up, so the picture and done can
            // follow in line.
            dlg.execAsyn();
            shoot(QString::fromLatin1(s.name), &host);
            dlg.done(0);
        }
        // With the files the import passed over, and those it took in cut
        // short or damaged, each named as the user reads it.
        QWidget host;
        kitPanel(host, QStringLiteral("tourComplete"), QSize(1000, 900));
        host.show();
        ScanComplete dlg(&host);
        // The total is written out here and must match its parts: 6 + 4 + 1 = 11.
        dlg.setScanResult(QStringLiteral("2024学年第一学期月考"), QStringLiteral("英语"), 11, 6, 4, 1);
        dlg.setSkippedFiles({{QStringLiteral("/media/usb/扫描/照片.gif"), QStringLiteral("不支持的图像格式（.gif）")}});
        // Each entry pairs a path with its reason. In the third path the doubled backslashes leave
        // the visible text \xFF\xFE in the name, not two raw bytes.
        dlg.setIncompleteFiles(
            {{QStringLiteral("/media/usb/扫描/0007.jpg"), QStringLiteral("文件不完整（图像数据在文件结束前中断），可能在复制或扫描时被截断")},
             {QStringLiteral("/media/usb/扫描/0005考生答题卡.png"), QStringLiteral("图像数据已损坏，无法解码，记为识别失败")},
             {QStringLiteral("/media/usb/扫描/0012\\xFF\\xFE.png"), QStringLiteral("图像数据已损坏，无法解码，记为识别失败")}});
        dlg.execAsyn();
        shoot(QStringLiteral("58a-scan-complete-named-files"), &host);
        dlg.done(0);
    }

    {   // The start/stop control: collapsed at the left and right ends, expanded.
        QWidget host;
        kitPanel(host, QStringLiteral("tourHover"), QSize(520, 160));
        auto *left = new ScanHoverCtrlWidget(&host);
        left->move(40, 52);
        auto *right = new ScanHoverCtrlWidget(&host);
        right->setRunning(true);
        // With a host 520 wide this gives x = 382, which is 138 pixels short of the right edge.
        right->move(520 - 134 - 4, 52);
        host.show();
        // Enter and leave events are sent by hand so that the result does not hang on where the
        // real pointer is. The right control is opened and closed again before picture 59, with a
        // pause after each event for the change to finish.
        QEvent enterRight(QEvent::Enter);
        QApplication::sendEvent(right, &enterRight);
        tour::pump(400);
        QEvent leaveRight(QEvent::Leave);
        QApplication::sendEvent(right, &leaveRight);
        tour::pump(400);
        shoot(QStringLiteral("59-hover-control-collapsed"), &host);
        // Events passed to sendEvent stay the caller's, so enterRight on the stack can be sent a
        // second time below.
        QEvent enterLeft(QEvent::Enter);
        QApplication::sendEvent(left, &enterLeft);
        QApplication::sendEvent(right, &enterRight);
        tour::pump(400);
        shoot(QStringLiteral("60-hover-control-expanded"), &host);
    }
}
