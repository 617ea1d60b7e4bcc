/*
 * Drives the dialog, tip, wizard, button-row and overlay widgets with Qt events and checks the
 * geometry, focus, signals and texts that result. The wizard tests use recording subclasses that
 * write to one shared log, so the order of calls across the wizard and its steps can be compared
 * as a single list. Modal boxes block their caller, so a zero-delay timer set beforehand inspects
 * and clicks them from inside the nested event loop. Widgets expected to free themselves are held
 * in a QPointer, and the tests poll until it turns null.
 */
#include "MoveableDlg.h"
#include "MyMessageBox.h"
#include "NotFoundExamTip.h"
#include "PopupTip.h"
#include "StepNavgateWidget.h"
#include "UniversalOperateWidget.h"
#include "WaitingMaskWidget.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

// A wizard that records its hooks and the index they saw.
class RecordingWizard : public StepNavgateWidget
{
public:
    // Shared with the steps, which append to it by reference, so wizard hooks and step hooks
    // appear in the order they ran.
    QStringList log;
    void resetSteps() override { log << QStringLiteral("reset"); }
    // The number after @ is the index at the time of the hook. An entry such as "showNext@0" for a
    // move from 0 to 1 shows that the index changes only after the hook.
    void showPreStep() override { log << QStringLiteral("showPre@%1").arg(currentStep()); }
    void showNextStep() override { log << QStringLiteral("showNext@%1").arg(currentStep()); }
    void showStep(int index) override { log << QStringLiteral("show%1@%2").arg(index).arg(currentStep()); }
    void cancelStep() override { log << QStringLiteral("cancel"); }
};

// A step whose two checks answer from flags and whose calls go into the wizard's log.
class RecordingStep : public StepNavgateContentWidget
{
public:
    // The log is kept by reference and belongs to the wizard object. The wizard's base class
    // deletes its child steps after that member is gone, so a step must not write to the log while
    // it is being destroyed.
    RecordingStep(QString name, QStringList &log) : m_name(std::move(name)), m_log(log) {}
    bool canGoPreStep() override
    {
        // Logged before the answer is given, so a refused move still leaves its question in the
        // log.
        m_log << m_name + QStringLiteral(".canPre");
        return allowPre;
    }
    bool canGoNextStep() override
    {
        m_log << m_name + QStringLiteral(".canNext");
        return allowNext;
    }
    void onLeave() override { m_log << m_name + QStringLiteral(".leave"); }
    void onEnter() override { m_log << m_name + QStringLiteral(".enter"); }
    bool allowPre = true;
    bool allowNext = true;

private:
    QString m_name;
    QStringList &m_log;
};

// A wizard with the steps a, b and c, standing on step 0 with an empty log.
struct Wizard
{
    RecordingWizard wizard;
    // Plain pointers for the tests to reach the steps; the wizard owns them as their parent.
    QList<RecordingStep *> steps;
    Wizard()
    {
        for (const char *name : {"a", "b", "c"}) {
            auto *step = new RecordingStep(QString::fromLatin1(name), wizard.log);
            step->setParent(&wizard);
            wizard.addStep(step);
            steps << step;
        }
        // Restarting enters step 0 and logs "reset" and "a.enter". The log is cleared afterwards
        // so that a test sees only the calls it causes itself.
        wizard.restart();
        wizard.log.clear();
    }
};

} // namespace

TEST(StepWizard, HookOrderAndRefusals)
{
    // One move: the step to start from, the action, the value the action must return, the index
    // afterwards and the exact log.
    struct Case
    {
        const char *name;
        int startAt;
        std::function<bool(Wizard &)> act;
        bool result;
        int endAt;
        QStringList log;
    };
    // An accepted next or previous move asks the current step, lets it leave, calls the show hook
    // while the index is still the old one, and then enters the new step. From 0 to 1 that gives
    // a.canNext, a.leave, showNext@0, b.enter. goToStep skips the question, and a move outside 0
    // to 2 calls no hook at all.
    const QList<Case> cases = {
        {"next", 0, [](Wizard &w) { return w.wizard.nextStep(); }, true, 1, {"a.canNext", "a.leave", "showNext@0", "b.enter"}},
        {"pre", 1, [](Wizard &w) { return w.wizard.preStep(); }, true, 0, {"b.canPre", "b.leave", "showPre@1", "a.enter"}},
        {"next on the last asks nothing", 2, [](Wizard &w) { return w.wizard.nextStep(); }, false, 2, {}},
        {"pre on the first asks nothing", 0, [](Wizard &w) { return w.wizard.preStep(); }, false, 0, {}},
        {"refused next", 0,
         [](Wizard &w) {
             // The request is a signal and returns nothing, so this action reports whether the
             // index stayed at 0. That is why a refused move expects true here, while the refused
             // previous step below returns the false of preStep itself.
             w.steps[0]->allowNext = false;
             emit w.steps[0]->requestNextStep();
             return w.wizard.currentStep() == 0;
         },
         true, 0, {"a.canNext"}},
        {"refused pre", 1,
         [](Wizard &w) {
             w.steps[1]->allowPre = false;
             return w.wizard.preStep();
         },
         false, 1, {"b.canPre"}},
        {"go to 2 asks no check", 0, [](Wizard &w) { return w.wizard.goToStep(2); }, true, 2, {"a.leave", "show2@0", "c.enter"}},
        {"go to the current one", 1, [](Wizard &w) { return w.wizard.goToStep(1); }, true, 1, {"b.leave", "show1@1", "b.enter"}},
        {"go to -1", 1, [](Wizard &w) { return w.wizard.goToStep(-1); }, false, 1, {}},
        {"go to the count", 1, [](Wizard &w) { return w.wizard.goToStep(3); }, false, 1, {}},
        {"restart", 2, [](Wizard &w) { w.wizard.restart(); return true; }, true, 0, {"reset", "a.enter"}},
        {"signals", 0,
         [](Wizard &w) {
             // The three signals build on each other: the first moves from 0 to 1, the second
             // comes from step b and moves back to 0, and the cancel calls its hook without
             // changing the index.
             emit w.steps[0]->requestNextStep();
             emit w.steps[1]->requestPreStep();
             emit w.steps[0]->requestCancel();
             return true;
         },
         true, 0, {"a.canNext", "a.leave", "showNext@0", "b.enter", "b.canPre", "b.leave", "showPre@1", "a.enter", "cancel"}},
    };
    for (const Case &k : cases) {
        // A new wizard for each case, because the actions may switch off a step's permission and
        // that must not carry over.
        Wizard w;
        if (k.startAt > 0)
            w.wizard.goToStep(k.startAt);
        // Drops the leave, show and enter entries that the jump to the start step produced.
        w.wizard.log.clear();
        EXPECT_EQ(k.act(w), k.result) << k.name;
        EXPECT_EQ(w.wizard.currentStep(), k.endAt) << k.name;
        EXPECT_EQ(w.wizard.log, k.log) << k.name;
    }
}

TEST(StepWizard, StepsShareTheWizardsValues)
{
    Wizard w;
    EXPECT_EQ(w.steps[0]->wizard(), &w.wizard);
    // Written through step a and read through step c: the steps hand out the wizard's own map and
    // not a copy each.
    w.steps[0]->wizardValues().insert(QStringLiteral("examID"), 42);
    EXPECT_EQ(w.steps[2]->wizardValues().value(QStringLiteral("examID")).toInt(), 42);
    w.wizard.restart();
    EXPECT_EQ(w.wizard.values().value(QStringLiteral("examID")).toInt(), 42) << "the base never clears the values";
}

TEST(MoveableDlg, DragsOnlyByItsHeaderWithTheLeftButton)
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    MoveableDlg dlg(&window);
    dlg.show();
    // The dialog itself is a layer as large as its parent; what the user sees as the dialog is the
    // frame inside it.
    EXPECT_EQ(dlg.size(), window.size());
    EXPECT_EQ(dlg.property("contain_caption").toBool(), false);
    // The frame of 501 by 301 is centred with integer division: (900 - 501) / 2 = 199 and (700 -
    // 301) / 2 = 199.
    EXPECT_EQ(dlg.frameWidget()->pos(), QPoint((900 - 501) / 2, (700 - 301) / 2));
    const QPoint start = dlg.frameWidget()->pos();
    QWidget *header = dlg.headerWidget();
    // Taken before any drag. The header moves along with the frame, so the events below need this
    // fixed origin for their global positions.
    const QPoint headerGlobal = header->mapToGlobal(QPoint(0, 0));

    // Right button on the header: nothing moves.
    QTest::mousePress(header, Qt::RightButton, Qt::NoModifier, QPoint(50, 20));
    QTest::mouseMove(header, QPoint(90, 50));
    QTest::mouseRelease(header, Qt::RightButton, Qt::NoModifier, QPoint(90, 50));
    EXPECT_EQ(dlg.frameWidget()->pos(), start);

    // A drag that starts on the content: nothing moves.
    QTest::mousePress(dlg.contentWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseMove(dlg.contentWidget(), QPoint(120, 90));
    QTest::mouseRelease(dlg.contentWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 90));
    EXPECT_EQ(dlg.frameWidget()->pos(), start);

    // Left button on the header: the frame follows, even out of the layer.
    QTest::mousePress(header, Qt::LeftButton, Qt::NoModifier, QPoint(50, 20));
    // Built by hand so that the event carries the left button as held and a chosen global
    // position. The press was at (50, 20), so (80, 60) moves the frame by (30, 40).
    QMouseEvent move(QEvent::MouseMove, QPoint(80, 60), headerGlobal + QPoint(80, 60), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &move);
    EXPECT_EQ(dlg.frameWidget()->pos(), start + QPoint(30, 40));
    // The release places the frame too, and the distance counts from the press, not from the last
    // move: (-500, 20) less (50, 20) is (-550, 0). With the start at (199, 199) the frame ends at
    // (-351, 199), outside the layer.
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(-500, 20), headerGlobal + QPoint(-500, 20),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header, &release);
    EXPECT_EQ(dlg.frameWidget()->pos(), start + QPoint(-550, 0));

    // The parent grows: the layer follows, the frame stays.
    const QPoint frame = dlg.frameWidget()->pos();
    window.resize(1000, 800);
    EXPECT_EQ(dlg.size(), QSize(1000, 800));
    EXPECT_EQ(dlg.frameWidget()->pos(), frame);
}

TEST(MoveableDlg, CloseButtonEndsWithZero)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<MoveableDlg> dlg = new MoveableDlg(&window);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // A result other than zero beforehand, so the zero read later must have been set by the close
    // button.
    dlg->setResult(1);
    dlg->setTitle(QStringLiteral("主观题设置"));
    EXPECT_EQ(dlg->titleLabel()->text(), QStringLiteral("主观题设置"));
    dlg->show();
    int seen = -1;
    // The result is read inside the signal, while the dialog still exists; -1 would mean that the
    // signal never came.
    QObject::connect(dlg.data(), &MoveableDlg::dialogDone, &window, [&] { seen = dlg->result(); });
    QTest::mouseClick(dlg->closeButton(), Qt::LeftButton);
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(waitUntil([&] { return dlg.isNull(); }));
}

TEST(NotFoundExamTip, OkGivesOneCloseGivesZero)
{
    for (bool ok : {true, false}) {
        QWidget window;
        window.resize(800, 600);
        window.show();
        NotFoundExamTip tip(&window);
        QStringList texts;
        // Must be set up before exec(), which does not return until the dialog ends. The timer
        // fires in the dialog's own event loop, collects the texts and clicks the button that ends
        // it.
        QTimer::singleShot(0, &window, [&] {
            for (QLabel *label : tip.findChildren<QLabel *>())
                if (!label->text().isEmpty())
                    texts << label->text();
            QTest::mouseClick(ok ? tip.okButton() : tip.closeButton(), Qt::LeftButton);
        });
        EXPECT_EQ(tip.exec(), ok ? 1 : 0);
        EXPECT_TRUE(texts.contains(QStringLiteral("若找不到要扫描的考试及科目，请先确认以下几点：")));
        EXPECT_TRUE(texts.contains(QStringLiteral("是否已制题卡（三方题卡需制题卡模板）")));
        EXPECT_EQ(tip.okButton()->text(), QStringLiteral("确定"));
    }
}

TEST(PopupTip, PlacementBySizeHintInFourDirections)
{
    const QPoint spot(500, 400);
    struct Case
    {
        int direction;
        int arrowSide;
    };
    // Directions 0 to 3 put the tip below, above, right of and left of the spot. The arrow sits on
    // the side facing the spot: top, bottom, left and right.
    for (const Case &k : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        QPointer<SimplePopupTip> tip = new SimplePopupTip(QStringLiteral("请输入题号"), nullptr, k.arrowSide);
        const QSize hint = tip->sizeHint();
        PopupTip::popupAt(tip, spot, k.direction);
        ASSERT_TRUE(tip->isVisible());
        const QRect g = tip->geometry();
        EXPECT_EQ(g.size(), hint);
        switch (k.direction) {
        case 0: EXPECT_EQ(g.topLeft(), QPoint(spot.x() - hint.width() / 2, spot.y())); break;
        case 1: EXPECT_EQ(g.topLeft(), QPoint(spot.x() - hint.width() / 2, spot.y() - hint.height())); break;
        case 2: EXPECT_EQ(g.topLeft(), QPoint(spot.x(), spot.y() - hint.height() / 2)); break;
        case 3:
            EXPECT_EQ(g.topLeft(), QPoint(spot.x() - hint.width(), spot.y() - hint.height() / 2));
            // QRect::right() is x + width - 1, so the tip's last column is the one just before the
            // spot.
            EXPECT_LE(g.right(), spot.x()) << "entirely left of the spot";
            break;
        }
        // A click inside closes and frees it.
        QTest::mouseClick(tip, Qt::LeftButton, Qt::NoModifier, QPoint(g.width() / 2, g.height() / 2));
        EXPECT_TRUE(waitUntil([&] { return tip.isNull(); })) << k.direction;
    }
    // A direction outside 0 to 3 gives an empty rectangle at the origin.
    EXPECT_EQ(PopupTip::placement(QSize(40, 20), spot, 7), QRect(0, 0, 0, 0));
}

// Kept within bounds along the arrow's side, the arrow shifted to the spot.
TEST(PopupTip, PlacementWithinBoundsKeepsTheArrowAtTheSpot)
{
    const QRect bounds(0, 0, 1000, 700);
    struct Case
    {
        const char *what;
        QPoint spot;
        int direction;
        QSize size;
        QRect placed;
        int shift;
    };
    // The shift is the unbounded position less the one used. Past the left edge: 75 - 466 / 2 =
    // -158 is moved to 0, so the shift is -158 and the arrow stays at 0 + 233 - 158 = 75. Past the
    // right edge: 980 - 50 = 930 is moved to 1000 - 100 = 900, which leaves 30. A tip wider than
    // the bounds starts at their left edge. Beside the spot the same rule works on y.
    const Case cases[] = {
        {"fits", {500, 400}, 1, {200, 50}, {400, 350, 200, 50}, 0},
        {"past the left edge", {75, 600}, 1, {466, 50}, {0, 550, 466, 50}, -158},
        {"past the right edge", {980, 600}, 0, {100, 40}, {900, 600, 100, 40}, 30},
        {"wider than the bounds", {300, 300}, 1, {1200, 40}, {0, 260, 1200, 40}, -300},
        {"past the top, beside the spot", {20, 10}, 2, {80, 60}, {20, 0, 80, 60}, -20},
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so a shift that is not written, even where 0 is
        // right, shows up.
        int shift = 7;
        EXPECT_EQ(PopupTip::placementWithin(c.size, c.spot, c.direction, bounds, &shift), c.placed) << c.what;
        EXPECT_EQ(shift, c.shift) << c.what;
    }
}

// A message over a window lies within it (a text wider than the window
// wraps) and takes no click: a press on a button of the window closes the
// tip and still clicks the button.
TEST(PopupTip, AMessageOverAWindowStaysInItAndTakesNoClick)
{
    QWidget window;
    window.setGeometry(0, 0, 300, 200);
    auto *button = new QPushButton(QStringLiteral("重新下载"), &window);
    button->setGeometry(10, 10, 100, 30);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle(); }));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Forty wide characters without a space, too long for one line in a window 300 pixels wide.
    const QString text = QString(40, QChar(0x5B57));
    const QPoint spot = window.mapToGlobal(QPoint(20, 190));
    QPointer<SimplePopupTip> tip = SimplePopupTip::popupMessageOver(&window, text, spot, 1);
    ASSERT_TRUE(tip && tip->isVisible());
    EXPECT_TRUE(tip->takesNoClick());
    EXPECT_EQ(tip->parentWidget(), &window);
    const QRect inWindow(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(inWindow.contains(tip->frameGeometry()));
    EXPECT_LE(tip->frameGeometry().bottom(), spot.y());
    EXPECT_GT(tip->height(), SimplePopupTip(QStringLiteral("字")).sizeHint().height()) << "the words wrap";
    // The tip was pushed sideways to stay in the window, so its middle alone no longer marks the
    // spot; middle plus shift must.
    EXPECT_EQ(tip->x() + tip->width() / 2 + tip->arrowShift(), spot.x());

    // Sent to the native window and not to the button, so that Qt decides which widget gets the
    // press. A click given straight to the button would arrive even with the tip in the way.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, button->geometry().center());
    EXPECT_EQ(clicked.count(), 1) << "the press went to the tip";
    EXPECT_TRUE(waitUntil([&] { return tip.isNull(); })) << "the tip stays";
}

TEST(PopupTip, LongerTextGrowsTheTip)
{
    SimplePopupTip short_(QStringLiteral("短"), nullptr, 1);
    SimplePopupTip long_(QStringLiteral("这是一条很长很长的提示消息，用来检查提示框会不会变宽"), nullptr, 1);
    EXPECT_GT(long_.sizeHint().width(), short_.sizeHint().width());
    EXPECT_GT(long_.sizeHint().width(), 94 + 20);
}

TEST(PopupTip, OutlineAndArrowPixels)
{
    // Opaque colours make the outline and fill easy to find.
    for (int side = 0; side < 4; ++side) {
        SimplePopupTip tip(QStringLiteral("消息"), nullptr, side);
        tip.setBorderColor(QColor(255, 0, 0));
        tip.setFillColor(QColor(0, 0, 255));
        tip.resize(120, 60);
        QImage image(tip.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Without the flag for drawing children the message label is left out, so its text cannot
        // cover the pixels checked below.
        tip.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        const int a = PopupTip::kArrowHeight;
        // The arrow's tip, mid edge on its side, lies outside the body.
        const QPoint arrowTip[] = {{60, 1}, {60, 58}, {1, 30}, {118, 30}};
        // The body begins below a top arrow and right of a left arrow, so its corner is at (0, a)
        // or (a, 0) there; with the arrow at the bottom or right it is at (0, 0).
        const QPoint corner[] = {{0, a}, {0, 0}, {a, 0}, {0, 0}};
        EXPECT_GT(qAlpha(image.pixel(arrowTip[side])), 0) << "arrow drawn on side " << side;
        EXPECT_EQ(qAlpha(image.pixel(corner[side])), 0) << "rounded corner left clear on side " << side;
        const QRgb middle = image.pixel(60, 30);
        EXPECT_EQ(qBlue(middle), 255) << side;
        // The opposite side has no arrow.
        const QPoint opposite[] = {{60, 59}, {60, 0}, {119, 30}, {0, 30}};
        // The fill has no red, so any red here comes from the outline. It is not compared with
        // 255, which leaves room for a blended edge.
        EXPECT_NE(qRed(image.pixel(opposite[side])), 0) << "body edge on the side away from the arrow " << side;
    }
}

TEST(PopupTip, MessageTipIsRed)
{
    QPointer<SimplePopupTip> tip = SimplePopupTip::popupMessageOver(nullptr, QStringLiteral("题号不能为空"), QPoint(300, 300), 1);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->arrowSide(), 1);
    EXPECT_EQ(tip->borderColor(), QColor(255, 108, 89, 102));
    EXPECT_EQ(tip->fillColor(), QColor(255, 108, 89, 20));
    EXPECT_EQ(tip->messageLabel()->text(), QStringLiteral("题号不能为空"));
    // QRect::bottom() is the last row inside, so the tip ends directly above the spot's row 300.
    EXPECT_EQ(tip->geometry().bottom() + 1, 300);
    tip->hide();
    EXPECT_TRUE(waitUntil([&] { return tip.isNull(); })) << "hiding (a click outside) frees it";
}

TEST(UniversalOperateWidget, ButtonsIdsAndData)
{
    UniversalOperateWidget row;
    QSignalSpy clicked(&row, &UniversalOperateWidget::buttonClicked);
    row.addButton(1, QStringLiteral("查看"), true, 0);
    row.addButton(2, QStringLiteral("删除"), false, 2);
    row.addButton(3, QStringLiteral("无"), true, 3);
    row.addButton(4, QStringLiteral("编辑"), true, 1);
    QPushButton *first = row.button(1);
    // A repeated id adds a second button and does not remove the first. The id then names the
    // newer one, while both stay in the row and both report 1 when clicked.
    row.addButton(1, QStringLiteral("再看"), true, 0);
    row.resize(400, 40);
    row.show();
    // Five calls, of which the one with type 3 creates nothing.
    EXPECT_EQ(row.findChildren<QPushButton *>().size(), 4) << "type 3 adds nothing";
    EXPECT_EQ(row.button(3), nullptr);
    EXPECT_NE(row.button(1), first);
    EXPECT_TRUE(row.button(1)->styleSheet().contains(QStringLiteral("#2BD48D")));
    EXPECT_TRUE(row.button(2)->styleSheet().contains(QStringLiteral("#BDC5CD")));
    EXPECT_TRUE(row.button(4)->styleSheet().contains(QStringLiteral("#FF6C59")));

    QTest::mouseClick(row.button(2), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0) << "a disabled button never reports";
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::mouseClick(row.button(1), Qt::LeftButton);
    QTest::mouseClick(row.button(4), Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 3);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
    EXPECT_EQ(clicked.at(1).at(0).toInt(), 1);
    EXPECT_EQ(clicked.at(2).at(0).toInt(), 4);

    // Data is stored by id, apart from the buttons: an unset id gives an invalid value, an id
    // without a button can hold data, and a second write replaces the first.
    EXPECT_FALSE(row.buttonData(9).isValid());
    row.setButtonData(9, QStringLiteral("no button needed"));
    row.setButtonData(1, 10);
    row.setButtonData(1, 11);
    EXPECT_EQ(row.buttonData(9).toString(), QStringLiteral("no button needed"));
    EXPECT_EQ(row.buttonData(1).toInt(), 11);
    // The buttons sit together in the middle, 20 px apart.
    const QRect a = first->geometry();
    const QRect b = row.button(2)->geometry();
    // QRect::right() is the last column inside, hence the extra 1: a button ending in column 79
    // and the next starting in column 100 are 20 pixels apart.
    EXPECT_EQ(b.left() - a.right() - 1, 20);
}

namespace {

// A page that counts the keys it handles itself.
class KeyPage : public QWidget
{
public:
    // Also counts keys that a child ignored, since Qt passes those on to the parent.
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        ++keys;
        event->accept();
    }
};

// A visible, active page with a button, a text field and the overlay under test; the page owns all
// three as its children.
struct WaitPage
{
    KeyPage page;
    QPushButton *button = nullptr;
    QLineEdit *edit = nullptr;
    WaitingMaskWidget *overlay = nullptr;
    WaitPage()
    {
        page.resize(600, 400);
        button = new QPushButton(QStringLiteral("删除"), &page);
        button->setGeometry(20, 20, 100, 30);
        edit = new QLineEdit(&page);
        edit->setGeometry(20, 80, 200, 30);
        // Qt shows children together with their parent unless they were hidden explicitly, so the
        // page's show() below would bring up an overlay that had not hidden itself.
        overlay = new WaitingMaskWidget(&page);
        page.show();
        // QApplication::focusWidget() only reports a widget in the active window, so the focus
        // checks depend on this.
        QApplication::setActiveWindow(&page);
    }
};

} // namespace

TEST(WaitingMaskWidget, CoversThePageAndBlocksClicksAndKeys)
{
    WaitPage p;
    QSignalSpy clicked(p.button, &QPushButton::clicked);
    EXPECT_FALSE(p.overlay->isVisible()) << "created over a visible page it stays hidden";
    EXPECT_EQ(p.overlay->geometry(), QRect(0, 0, 600, 400));

    // Gives the field the focus first, so that there is a known widget for endWait() to hand it
    // back to.
    p.edit->setFocus();
    p.overlay->startWait(QStringLiteral("删除中..."));
    EXPECT_TRUE(p.overlay->isVisible());
    EXPECT_EQ(p.overlay->messageLabel()->text(), QStringLiteral("删除中..."));
    EXPECT_EQ(QApplication::focusWidget(), p.overlay) << "the overlay takes the keyboard";

    // Clicks land on the overlay, not on the button below it.
    const QPoint onButton = p.button->geometry().center();
    EXPECT_EQ(p.page.childAt(onButton)->window(), &p.page);
    // The hit may be the overlay or something inside it, so only the button is ruled out. The
    // click then goes to whatever was hit, with the point translated into its coordinates.
    EXPECT_NE(p.page.childAt(onButton), p.button);
    QTest::mouseClick(p.page.childAt(onButton), Qt::LeftButton, Qt::NoModifier,
                      p.page.childAt(onButton)->mapFrom(&p.page, onButton));
    // Keys aimed at the page's controls are swallowed.
    QTest::keyClick(p.button, Qt::Key_Space);
    QTest::keyClicks(p.edit, QStringLiteral("abc"));
    QTest::keyClick(&p.page, Qt::Key_Tab);
    // An overlay that ignored this key would let it travel to its parent, and the page's counter
    // would rise.
    QTest::keyClick(p.overlay, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(p.page.keys, 0) << "keys given to the overlay do not travel on to the page";
    EXPECT_TRUE(p.edit->text().isEmpty());

    // It follows the page's size and keeps its box centred.
    p.page.resize(800, 500);
    EXPECT_EQ(p.overlay->geometry(), QRect(0, 0, 800, 500));
    EXPECT_TRUE(waitUntil([&] {
        const QRect box(p.overlay->messageBox()->mapTo(p.overlay, QPoint(0, 0)), p.overlay->messageBox()->size());
        // The centre of 800 by 500 is (400, 250); one pixel of tolerance covers the rounding of
        // QRect::center().
        return qAbs(box.center().x() - 400) <= 1 && qAbs(box.center().y() - 250) <= 1;
    }));

    p.overlay->endWait();
    EXPECT_FALSE(p.overlay->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), p.edit) << "the focus goes back";
    QTest::keyClicks(p.edit, QStringLiteral("ok"));
    EXPECT_EQ(p.edit->text(), QStringLiteral("ok"));
    QTest::mouseClick(p.button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(WaitingMaskWidget, RestartsItsMovieAndWidensForLongMessages)
{
    WaitPage p;
    ASSERT_TRUE(p.overlay->movie()->isValid()) << "the wait picture loads (gif plug-in)";
    EXPECT_GT(p.overlay->movie()->frameCount(), 1);
    p.overlay->startWait(QStringLiteral("数据准备中..."));
    // Waits until the picture has left frame 0; otherwise finding frame 0 after the second start
    // would not prove a restart.
    ASSERT_TRUE(waitUntil([&] { return p.overlay->movie()->currentFrameNumber() > 0; }));
    const int narrow = p.overlay->messageBox()->width();
    p.overlay->endWait();
    EXPECT_EQ(p.overlay->movie()->state(), QMovie::NotRunning);
    p.overlay->startWait(QStringLiteral("重新识别中，这是一条比较长的等待消息，用来检查消息框会变宽..."));
    EXPECT_EQ(p.overlay->movie()->state(), QMovie::Running);
    EXPECT_EQ(p.overlay->movie()->currentFrameNumber(), 0) << "restarts from the first frame";
    EXPECT_TRUE(waitUntil([&] { return p.overlay->messageBox()->width() > narrow; }));
}

TEST(MyMessageBox, ShowMessageHasOneOkButton)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    QStringList captions;
    QString text;
    // Set before showMessage(), which blocks until the box is answered. The call hands out no
    // pointer to the box, so the timer finds it as a child of the window.
    QTimer::singleShot(0, &window, [&] {
        auto *box = window.findChild<MyMessageBox *>();
        ASSERT_NE(box, nullptr);
        text = box->messageLabel()->text();
        QList<QPushButton *> buttons;
        // Goes through the layout to get the answer buttons in their order. A spacer item has no
        // widget, and qobject_cast turns that null into null, so it is skipped.
        for (int i = 0; i < box->buttonLayout()->count(); ++i)
            if (auto *b = qobject_cast<QPushButton *>(box->buttonLayout()->itemAt(i)->widget()))
                buttons << b;
        for (QPushButton *b : buttons)
            captions << b->text();
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
    });
    const int r = MyMessageBox::showMessage(&window, QStringLiteral("请先选择考试"), QString());
    EXPECT_EQ(r, int(QMessageBox::Ok));
    EXPECT_EQ(text, QStringLiteral("请先选择考试"));
    EXPECT_EQ(captions, QStringList{QStringLiteral("确定")});
}
