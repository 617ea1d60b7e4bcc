/*
 * Drives the layered layout, the frameless shadow window and dialog, the menu card, the toast and
 * the hover tip as live Qt widgets and checks geometry, pixels, cursors and lifetimes. Input is
 * mostly hand-built events sent straight to a widget, so position, button and held buttons are
 * exact. Results that arrive later, such as maximising, animations and self-deletion, are polled
 * with waitUntil, which takes an optional limit in milliseconds. Objects that delete themselves
 * are watched through a QPointer, since the raw pointer would dangle. Expected numbers follow from
 * the sizes each test sets or from the widget's own size hint.
 */
#include "CCustomMenu.h"
#include "ShadowWindow.h"
#include "ToastTip.h"
#include "ZWStackedLayout.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QPropertyAnimation>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

namespace {

// Reports exactly the hints it is given, so the expected layout sizes do not depend on fonts or on
// the widget style.
class FixedHint : public QWidget
{
public:
    FixedHint(QSize hint, QSize minimum) : m_hint(hint), m_min(minimum) {}
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_min; }

private:
    QSize m_hint;
    QSize m_min;
};

} // namespace

TEST(ZWStackedLayout, TakesOverAnExistingColumn)
{
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    column->setContentsMargins(3, 3, 3, 3);
    auto *row = new QWidget(&host);
    auto *content = new QWidget(&host);
    column->addWidget(row);
    column->addWidget(content, 1);
    // Built on a widget that already has a layout, the stack moves that layout's widgets into
    // itself in their old order and becomes its single item. The column still belongs to the host
    // and keeps its margins.
    auto *stack = new ZWStackedLayout(&host);
    EXPECT_EQ(host.layout(), column) << "the widget keeps its layout";
    ASSERT_EQ(column->count(), 1);
    EXPECT_EQ(column->itemAt(0)->layout(), stack);
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->itemAt(0)->widget(), row);
    EXPECT_EQ(stack->itemAt(1)->widget(), content);
    host.resize(300, 200);
    host.show();
    QApplication::processEvents();
    // Both widgets get the same rectangle, the host less the 3 pixel margin on each side: 300 - 6
    // = 294 wide and 200 - 6 = 194 high. In a plain column they would share the height.
    EXPECT_EQ(row->geometry(), QRect(3, 3, 294, 194));
    EXPECT_EQ(content->geometry(), QRect(3, 3, 294, 194));
}

TEST(ZWStackedLayout, ItemsSizesAndBounds)
{
    ZWStackedLayout empty;
    // With no items the two sizes differ: the hint is a real zero size, the minimum is Qt's
    // invalid size of -1 by -1. Indexes out of range give null for looking and for taking alike.
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
    EXPECT_EQ(empty.minimumSize(), QSize(-1, -1));
    EXPECT_EQ(empty.itemAt(0), nullptr);
    EXPECT_EQ(empty.takeAt(-1), nullptr);

    QWidget host;
    auto *stack = new ZWStackedLayout(&host);
    auto *a = new FixedHint(QSize(100, 20), QSize(10, 5));
    auto *b = new FixedHint(QSize(40, 80), QSize(30, 2));
    a->setParent(&host);
    b->setParent(&host);
    stack->addWidget(a);
    stack->addWidget(b);
    // Width and height are each the largest over the items, even from different ones: 100 comes
    // from a and 80 from b. The minimum works the same way, 30 from b and 5 from a.
    EXPECT_EQ(stack->sizeHint(), QSize(100, 80));
    EXPECT_EQ(stack->minimumSize(), QSize(30, 5));
    EXPECT_EQ(stack->itemAt(2), nullptr);
    EXPECT_EQ(stack->itemAt(-1), nullptr);
    EXPECT_EQ(stack->takeAt(5), nullptr);
    EXPECT_EQ(stack->count(), 2);
    // takeAt hands the layout item to the caller, who must delete it. Deleting the item leaves
    // widget a alive as a child of the host, and b moves down to index 0.
    delete stack->takeAt(0);
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->itemAt(0)->widget(), b);
}

TEST(ShadowWindow, BorderCodes)
{
    ShadowWidget w;
    w.resize(400, 300);
    struct Row
    {
        QPoint p;
        int code;
    };
    // The codes add up by side: left 1, right 2, top 4, bottom 8, so the top left corner is 1 + 4
    // = 5 and the bottom right 2 + 8 = 10. The last rows pin the limits: x = 5 is still border and
    // x = 6 is not, and points outside the window, such as x = 400 in a width of 400, give 0.
    const QList<Row> rows = {
        {{3, 150}, 1},   {{397, 150}, 2}, {{200, 2}, 4},    {{200, 297}, 8},  {{2, 2}, 5},
        {{397, 2}, 6},   {{2, 297}, 9},   {{397, 297}, 10}, {{12, 12}, 0},    {{16, 160}, 0},
        {{-1, 150}, 0},  {{400, 150}, 0}, {{150, 300}, 0},  {{6, 150}, 0},    {{5, 150}, 1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(w.hitTestBorder(row.p), row.code) << row.p.x() << "," << row.p.y();
    // Opposite corners share a diagonal, so the top left (5) and the top right (6) need different
    // cursors. Code 0 falls back to the arrow.
    EXPECT_EQ(ShadowWidget::cursorShapeForBorder(5), Qt::SizeFDiagCursor);
    EXPECT_EQ(ShadowWidget::cursorShapeForBorder(6), Qt::SizeBDiagCursor);
    EXPECT_EQ(ShadowWidget::cursorShapeForBorder(8), Qt::SizeVerCursor);
    EXPECT_EQ(ShadowWidget::cursorShapeForBorder(0), Qt::ArrowCursor);
}

TEST(ShadowWindow, BorderDragResizes)
{
    struct Case
    {
        QPoint press;
        QPoint delta;
        QRect expected;
        Qt::MouseButton button;
        bool resizable;
    };
    const QRect start(100, 100, 800, 600);
    // A drag at the left or top moves the origin and keeps the far edges in place: with a delta of
    // (20, 10) the origin goes to (120, 110) and the size shrinks to 780 by 590. The last two rows
    // must leave the geometry alone, one for the wrong button and one for a window that may not
    // resize.
    const QList<Case> cases = {
        {{2, 2}, {20, 10}, QRect(120, 110, 780, 590), Qt::LeftButton, true},
        {{797, 300}, {-50, 0}, QRect(100, 100, 750, 600), Qt::LeftButton, true},
        {{400, 598}, {0, 30}, QRect(100, 100, 800, 630), Qt::LeftButton, true},
        {{797, 300}, {-50, 0}, start, Qt::RightButton, true},
        {{797, 300}, {-50, 0}, start, Qt::LeftButton, false},
    };
    for (const Case &c : cases) {
        ShadowWidget w;
        w.setResizable(c.resizable);
        // Kept well below the expected sizes, so that the minimum never limits a drag in this
        // table.
        w.setMinimumSize(100, 100);
        w.setGeometry(start);
        w.show();
        QApplication::processEvents();
        // Taken once, before the drag starts. A drag at the top left moves the window, and mapping
        // again afterwards would add that movement to the delta.
        const QPoint globalPress = w.mapToGlobal(c.press);
        QMouseEvent press(QEvent::MouseButtonPress, c.press, globalPress, c.button, c.button, Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
        EXPECT_EQ(w.isResizing(), c.button == Qt::LeftButton && c.resizable);
        // In Qt a move event names no button of its own; the held one is passed in the buttons
        // argument. The release below is the reverse, with its button named and none held any
        // more.
        QMouseEvent move(QEvent::MouseMove, c.press + c.delta, globalPress + c.delta, Qt::NoButton, c.button, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, c.press + c.delta, globalPress + c.delta, c.button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&w, &release);
        EXPECT_EQ(w.geometry(), c.expected) << c.press.x() << "," << c.press.y();
        EXPECT_FALSE(w.isResizing());
    }
}

TEST(ShadowWindow, CaptionTestAndDrag)
{
    ShadowWidget w;
    w.resize(600, 400);
    auto *column = new QVBoxLayout(w.contentWidget());
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget(w.contentWidget());
    header->setFixedHeight(80);
    auto *headerLabel = new QLabel(QStringLiteral("标题"), header);
    headerLabel->setGeometry(10, 10, 100, 30);
    auto *button = new QPushButton(QStringLiteral("按钮"), header);
    button->setGeometry(200, 10, 100, 30);
    auto *page = new QWidget(w.contentWidget());
    // The property on the page also covers its children: pageLabel is a plain label like
    // headerLabel, yet it must not count as caption.
    page->setProperty("contain_caption", false);
    auto *pageLabel = new QLabel(QStringLiteral("内容"), page);
    pageLabel->setGeometry(10, 10, 100, 30);
    column->addWidget(header);
    column->addWidget(page, 1);
    w.move(50, 60);
    w.show();
    QApplication::processEvents();

    // isCaption is given window coordinates, so each point is mapped from its own widget up to the
    // window first.
    const QPoint onHeaderLabel = headerLabel->mapTo(&w, QPoint(5, 5));
    const QPoint onHeader = header->mapTo(&w, QPoint(150, 60));
    const QPoint onButton = button->mapTo(&w, QPoint(5, 5));
    const QPoint onPageLabel = pageLabel->mapTo(&w, QPoint(5, 5));
    EXPECT_TRUE(w.isCaption(onHeaderLabel));
    EXPECT_TRUE(w.isCaption(onHeader));
    EXPECT_FALSE(w.isCaption(onButton));
    EXPECT_FALSE(w.isCaption(onPageLabel)) << "inside an area marked contain_caption=false";
    EXPECT_FALSE(w.isCaption(w.maxButton()->mapTo(&w, QPoint(2, 2))));

    // Dragging the header label moves the window (by the window system, or by
    // the window itself where none can).
    const QPoint before = w.pos();
    QTest::mousePress(headerLabel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseMove(headerLabel, QPoint(45, 25));
    // Sent by hand so that the event surely says the left button is held. From (5, 5) to (45, 25)
    // the pointer travels (40, 20), which is the window's expected shift.
    QMouseEvent move(QEvent::MouseMove, QPoint(45, 25), headerLabel->mapToGlobal(QPoint(45, 25)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(headerLabel, &move);
    QTest::mouseRelease(headerLabel, Qt::LeftButton, Qt::NoModifier, QPoint(45, 25));
    EXPECT_EQ(w.pos(), before + QPoint(40, 20));

    // The page label does not.
    const QPoint after = w.pos();
    QTest::mousePress(pageLabel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QMouseEvent move2(QEvent::MouseMove, QPoint(45, 25), pageLabel->mapToGlobal(QPoint(45, 25)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pageLabel, &move2);
    QTest::mouseRelease(pageLabel, Qt::LeftButton, Qt::NoModifier, QPoint(45, 25));
    EXPECT_EQ(w.pos(), after);

    // A double click on the caption maximises and restores.
    QTest::mouseDClick(headerLabel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The window system may apply the state change later, so it is polled and not read straight
    // after the double click.
    EXPECT_TRUE(waitUntil([&] { return w.isMaximized(); }));
    QTest::mouseDClick(headerLabel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(waitUntil([&] { return !w.isMaximized(); }));
}

// Where the window manager moves the window, it is asked to only once the
// pointer moves with the button held: asked at the press, a manager that
// finds the button already up (a quick click) keeps the window on the
// pointer until the next click.
TEST(ShadowWindow, TheWindowManagerIsAskedToMoveOnlyWhileTheButtonIsHeld)
{
    // Stands in for a platform whose window manager takes over the move, and counts the requests.
    struct ManagedWindow : ShadowWidget
    {
        int moves = 0; // times the window manager was asked to move the window
        bool startSystemMove() override
        {
            ++moves;
            // True reports that the move was taken over. The window must then leave its own
            // position alone, which the last check of the test confirms.
            return true;
        }
    };
    ManagedWindow w;
    w.resize(600, 400);
    auto *column = new QVBoxLayout(w.contentWidget());
    auto *header = new QLabel(QStringLiteral("标题"), w.contentWidget());
    header->setFixedHeight(80);
    column->addWidget(header);
    column->addStretch();
    w.show();
    QApplication::processEvents();
    // Held is the button state after the event, as Qt reports it: the left button for a press,
    // none for its release.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, header->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(header, &event);
    };
    const QPoint before = w.pos();
    send(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.moves, 0) << "a click asks for no move";
    send(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(w.moves, 0) << "nor does a press";
    send(QEvent::MouseMove, {25, 15}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.moves, 1) << "the first motion with the button held does";
    send(QEvent::MouseMove, {45, 25}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.moves, 1) << "once";
    EXPECT_EQ(w.pos(), before) << "the window manager moves it, not the window itself";
}

TEST(ShadowWindow, MaximisedWindowIsWhiteToItsEdgesAndIgnoresTheBorder)
{
    ShadowWidget w;
    w.resize(400, 300);
    w.show();
    QImage normal(w.size(), QImage::Format_ARGB32_Premultiplied);
    // Starts from full transparency, so the alpha values read below come from the window's own
    // painting.
    normal.fill(Qt::transparent);
    w.render(&normal);
    // From the outer edge inwards, one value for each of the six shadow columns. They cover x = 0
    // to 5, the same columns that hitTestBorder treats as the left border.
    const int ringAlpha[] = {4, 8, 12, 16, 20, 25};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(qAlpha(normal.pixel(x, 150)), ringAlpha[x]) << "shadow ring at x " << x;
    EXPECT_EQ(qAlpha(normal.pixel(200, 150)), 255) << "white body";
    w.showMaximized();
    // Fatal on failure, because the checks below mean nothing for a window that is not maximised.
    ASSERT_TRUE(waitUntil([&] { return w.isMaximized(); }));
    EXPECT_FALSE(w.roundedMask()->isEnabled());
    EXPECT_TRUE(w.contentWidget()->mask().isEmpty()) << "square content corners";
    QImage maximised(w.size(), QImage::Format_ARGB32_Premultiplied);
    maximised.fill(Qt::transparent);
    w.render(&maximised);
    // The very corner is opaque white, so neither the shadow nor a rounded corner is left.
    EXPECT_EQ(maximised.pixel(0, 0), qRgba(255, 255, 255, 255));
    const QRect g = w.geometry();
    // In a normal window (2, 2) is the top left corner and this press would start a resize.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(2, 2), w.mapToGlobal(QPoint(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    EXPECT_FALSE(w.isResizing());
    EXPECT_EQ(w.geometry(), g);
}

TEST(CCustomMenu, CardAndShadowRings)
{
    QImage image(140, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has ended before the pixels are read.
        QPainter painter(&image);
        CCustomMenu::paintCard(painter, 140, 100);
    }
    // Left edge at mid height: the four rings darken towards the card.
    EXPECT_EQ(qAlpha(image.pixel(0, 50)), 6);
    EXPECT_EQ(qAlpha(image.pixel(1, 50)), 12);
    EXPECT_EQ(qAlpha(image.pixel(2, 50)), 18);
    EXPECT_EQ(qAlpha(image.pixel(3, 50)), 25);
    // The rings take columns 0 to 3, so the card itself begins at x = 4 and is opaque from there.
    EXPECT_EQ(image.pixel(4, 50), qRgba(255, 255, 255, 255));
    EXPECT_EQ(image.pixel(70, 50), qRgba(255, 255, 255, 255));
    // Bottom edge, and nothing above the card.
    EXPECT_EQ(qAlpha(image.pixel(70, 99)), 6);
    // Rows 99 to 96 at the bottom mirror columns 0 to 3 at the left: 6 outermost, 25 next to the
    // card.
    EXPECT_EQ(qAlpha(image.pixel(70, 96)), 25);
    EXPECT_EQ(qAlpha(image.pixel(70, 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(70, 3)), 0);
}

TEST(Toast, CentredSpringsUpAndGoes)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    // Shown long enough that a loaded machine's poll still sees it at rest.
    showToast(&window, QStringLiteral("请选择考试"), 1500);
    auto *toast = window.findChild<ToastTip *>();
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QSize hint = toast->sizeHint();
    // The resting place follows from the toast's own size hint, so the test holds for whatever
    // font is in use.
    const QPoint home((600 - hint.width()) / 2, (400 - hint.height()) / 2);
    EXPECT_TRUE(waitUntil([&] { return toast->pos() == home; }, 5000)) << "the slide ends at the centre";
    // Turns null when the toast is destroyed. The raw pointer must not be used after that.
    QPointer<ToastTip> guard(toast);
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }, 15000)) << "the toast deletes itself";
}

TEST(Toast, WiderThanTheWindowStaysCentred)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    // Eighty characters are far wider than the 200 pixel window. The 3000 ms life outlasts the
    // 2000 ms poll below, so the toast is still there when its position is read.
    showToast(&window, QString(80, QChar(0x5b57)), 3000);
    auto *toast = window.findChild<ToastTip *>();
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(waitUntil([&] { return toast->y() == (100 - toast->height()) / 2; }, 2000));
    EXPECT_LT(toast->x(), 0);
    // The start is negative, and integer division rounds towards zero: a toast 301 wide gives -101
    // / 2 = -50, not -51. The widget's own arithmetic has to round the same way.
    EXPECT_EQ(toast->x(), (200 - toast->width()) / 2);
}

TEST(HoverTip, ShowsAboveTheButtonWhileTheMouseIsOver)
{
    QWidget window;
    window.resize(400, 300);
    auto *button = new QPushButton(QStringLiteral("导出"), &window);
    button->setGeometry(150, 120, 100, 30);
    window.show();
    MyToopTip::installHoverTip(&window, button, QStringLiteral("导出考生名单"));
    QEvent enter(QEvent::Enter);
    // The tip is looked up only after this event, since the hover is what brings it up.
    QApplication::sendEvent(button, &enter);
    auto *tip = window.findChild<MyToopTip *>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("导出考生名单"));
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // tip, which must be the button's top at y = 120.
    EXPECT_EQ(tip->geometry().bottom() + 1, 120) << "right above the button";
    EXPECT_EQ(tip->x(), 150 + (100 - tip->width()) / 2);
    EXPECT_TRUE(tip->testAttribute(Qt::WA_TransparentForMouseEvents));
    QPointer<MyToopTip> guard(tip);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST(ShadowWindow, DialogCloseButtonEndsTheRunWithZero)
{
    ShadowDialog dlg;
    dlg.resize(300, 200);
    // exec() blocks, so the click is queued beforehand and runs once the dialog's own event loop
    // turns.
    QTimer::singleShot(0, &dlg, [&] { QTest::mouseClick(dlg.closeButton(), Qt::LeftButton); });
    EXPECT_EQ(dlg.exec(), 0);
}

TEST(ShadowWindow, CursorPollShowsTheBorderShape)
{
    ShadowWidget w;
    w.setGeometry(100, 100, 400, 300);
    w.show();
    QApplication::processEvents();
    QCursor::setPos(w.mapToGlobal(QPoint(2, 150)));
    // Reading the position back shows whether setPos had any effect. Without a movable pointer the
    // cursor checks below cannot be made.
    if (w.mapFromGlobal(QCursor::pos()) != QPoint(2, 150))
        GTEST_SKIP() << "this platform does not move the pointer";
    // Called directly, so the test need not wait for the window to poll the pointer by itself.
    w.updateBorderCursor();
    EXPECT_TRUE(w.isCursorOverridden());
    EXPECT_EQ(w.cursor().shape(), Qt::SizeHorCursor);
    QCursor::setPos(w.mapToGlobal(QPoint(2, 2)));
    w.updateBorderCursor();
    EXPECT_EQ(w.cursor().shape(), Qt::SizeFDiagCursor);
    // A point in the body must drop the override as well as show the arrow; otherwise a resize
    // cursor would stay behind after leaving the border.
    QCursor::setPos(w.mapToGlobal(QPoint(200, 150)));
    w.updateBorderCursor();
    EXPECT_FALSE(w.isCursorOverridden());
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);

    w.setResizable(false);
    QCursor::setPos(w.mapToGlobal(QPoint(2, 150)));
    w.updateBorderCursor();
    EXPECT_FALSE(w.isCursorOverridden()) << "a window that does not resize keeps its cursor";
}

// The toast stays opaque until 1500 ms before its end, or fades all along
// when it is shorter.
TEST(Toast, FadeHoldsOnlyWhenLongerThanTheFade)
{
    // One duration above the limit, one exactly on it and one below.
    for (int msecs : {3000, 1500, 800}) {
        QWidget window;
        window.resize(300, 200);
        window.show();
        showToast(&window, QStringLiteral("暂无扫描结果"), msecs);
        auto *toast = window.findChild<ToastTip *>();
        ASSERT_NE(toast, nullptr);
        QPropertyAnimation *fade = nullptr;
        // Searched by property name because the toast is animated in more ways than its opacity.
        for (auto *a : toast->findChildren<QPropertyAnimation *>())
            if (a->propertyName() == "opacity")
                fade = a;
        if (!fade) {
            // The animations belong to the group, which belongs to the toast.
            for (auto *group : toast->findChildren<QAbstractAnimation *>())
                if (auto *a = qobject_cast<QPropertyAnimation *>(group); a && a->propertyName() == "opacity")
                    fade = a;
        }
        ASSERT_NE(fade, nullptr) << msecs;
        EXPECT_EQ(fade->duration(), msecs);
        EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutCirc);
        const auto keys = fade->keyValues();
        // Strictly longer: at exactly 1500 ms there is nothing left to hold, and the fade has only
        // its start and end keys.
        const bool holds = msecs > 1500;
        EXPECT_EQ(keys.size(), holds ? 3 : 2) << msecs;
        if (holds) {
            // Key positions are fractions of the whole duration: for 3000 ms the hold ends at
            // (3000 - 1500) / 3000 = 0.5, still fully opaque there.
            EXPECT_DOUBLE_EQ(keys.at(1).first, double(msecs - 1500) / msecs);
            EXPECT_DOUBLE_EQ(keys.at(1).second.toDouble(), 1.0);
        }
        EXPECT_DOUBLE_EQ(keys.last().second.toDouble(), 0.0);
    }
}
