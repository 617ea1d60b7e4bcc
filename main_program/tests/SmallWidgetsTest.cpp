/*
 * Exercises the small custom widgets one by one on real, shown windows, without any engine or
 * database. Each test builds its own widgets, drives them through setters, synthetic mouse, key
 * and wheel events or a direct event filter call, and then reads back geometry, text, signals or
 * check state. Expected positions and sizes are computed from font metrics, size hints or the
 * fixed geometry set at the start of the test. Many checks need the window shown first, because
 * visibility and layout only settle then.
 */
#include "SmallWidgets.h"

#include "WaitUntil.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using tallmark::test::waitUntil;

TEST(TipButton, BadgeTextSizeAndVisibility)
{
    QWidget window;
    auto *button = new QTipToolButton(&window);
    button->setGeometry(50, 40, 80, 30);
    window.show();
    struct Row
    {
        int count;
        const char *text;
        bool visible;
    };
    // Zero and negative counts hide the badge but still write their number into it. Above 99 the
    // text is capped, so 100 and 2500 both read 99+.
    const QList<Row> rows = {{0, "0", false}, {-3, "-3", false}, {5, "5", true}, {99, "99", true}, {100, "99+", true}, {2500, "99+", true}};
    for (const Row &r : rows) {
        button->setTipCount(r.count);
        EXPECT_EQ(button->badge()->text(), QString::fromLatin1(r.text));
        EXPECT_EQ(button->badge()->isVisible(), r.visible) << r.count;
        const QSize hint = button->badge()->sizeHint();
        // The badge gets 10 px of extra width around its text and is at least 16 px in both
        // directions, so a hint of 7x14 gives 17x16.
        EXPECT_EQ(button->badge()->size(), QSize(qMax(hint.width() + 10, 16), qMax(hint.height(), 16)));
    }
    button->setTipCount(5);
    const int small = button->badge()->width();
    button->setTipCount(100);
    EXPECT_GT(button->badge()->width(), small) << "a wider pill for 99+";
}

TEST(TipButton, BadgeMovedIntoAnotherWidgetFollowsTheButton)
{
    QWidget window;
    window.resize(400, 300);
    auto *holder = new QWidget(&window);
    holder->setGeometry(0, 0, 400, 300);
    auto *button = new QTipToolButton(&window);
    button->setGeometry(100, 50, 80, 30);
    window.show();
    button->setTipParent(holder);
    button->setTipPosition(1, 0, Qt::AlignRight | Qt::AlignTop);
    EXPECT_EQ(button->badge()->parentWidget(), holder);
    // The anchor is the button's own corner plus the offset, and the badge's top-left lands on it:
    // x = 100 + 80 + 1, y = 50 + 0.
    EXPECT_EQ(button->badge()->pos(), QPoint(181, 50)) << "1 px right of the top-right corner";
    button->move(120, 60);
    // Only the button moved. The badge is now a child of the holder, so Qt does not carry it along
    // and it has to be placed again: 120 + 80 + 1 = 201.
    EXPECT_EQ(button->badge()->pos(), QPoint(201, 60));
    button->setTipPosition(0, 0, Qt::AlignHCenter | Qt::AlignBottom);
    // The badge's left edge sits on the button's middle, 120 + 80 / 2 = 160, with no shift by half
    // its own width; the bottom edge is 60 + 30 = 90.
    EXPECT_EQ(button->badge()->pos(), QPoint(160, 90));
    // Qt hides children with their parent, but this badge belongs to the holder, so the button's
    // hiding must reach it separately.
    button->hide();
    EXPECT_FALSE(button->badge()->isVisible());
}

// A button destroyed takes its badge along, from its own children as from
// the widget the badge was moved into (no pill left behind there); a badge
// deleted with the widget it was moved into leaves the button working.
TEST(TipButton, DestroyedButtonTakesItsBadgeAlong)
{
    QWidget window;
    window.resize(400, 300);
    auto *holder = new QWidget(&window);
    holder->setGeometry(0, 0, 400, 300);
    window.show();
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "badge moved into another widget" : "badge on the button");
        auto *button = new QTipToolButton(&window);
        button->setGeometry(100, 50, 80, 30);
        // A child added to a window that is already visible stays hidden until it is shown itself,
        // and the badge check below needs a visible button.
        button->show();
        if (moved)
            button->setTipParent(holder);
        button->setTipCount(3);
        // QPointer turns null when the label is destroyed, which lets the test look at it after
        // the button is gone.
        QPointer<QLabel> badge = button->badge();
        ASSERT_TRUE(badge && badge->isVisible());
        delete button;
        EXPECT_FALSE(badge);
    }
    auto *button = new QTipToolButton(&window);
    auto *other = new QWidget(&window);
    button->setTipParent(other);
    // Deleting the parent deletes the badge with it; the button must notice, so that badge()
    // returns null instead of a dangling pointer.
    delete other;
    EXPECT_EQ(button->badge(), nullptr);
    // These calls would normally update, move, hide or show the badge, and must all cope with
    // having none.
    button->setTipCount(5);
    button->move(10, 10);
    button->hide();
    button->show();
    delete button;
    EXPECT_TRUE(holder->findChildren<QLabel *>().isEmpty());
}

TEST(ZWHeaderView, ClickOnTheCheckSectionToggles)
{
    QStandardItemModel model(2, 4);
    QTableView table;
    auto *header = new ZWHeaderView(Qt::Horizontal, &table);
    header->setCheckSection(2);
    table.setHorizontalHeader(header);
    table.setModel(&model);
    table.resize(600, 200);
    table.show();
    // Lets the table lay itself out, so that the section position and size read below are final.
    QApplication::processEvents();
    QSignalSpy changed(header, &ZWHeaderView::stateChanged);
    const int p = header->sectionPosition(2);
    const int s = header->sectionSize(2);
    struct Click
    {
        int x;
        bool toggles;
    };
    // The right bound is inclusive by one pixel: with p = 200 and s = 100, clicks at 200, 250 and
    // 300 toggle, while 301 and 199 do not.
    const QList<Click> clicks = {{p, true}, {p + s / 2, true}, {p + s, true}, {p + s + 1, false}, {p - 1, false}};
    bool checked = false;
    for (const Click &c : clicks) {
        const int before = changed.count();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 5));
        if (c.toggles) {
            checked = !checked;
            // This has to be an ASSERT, since last() below needs at least one recorded signal.
            ASSERT_EQ(changed.count(), before + 1) << c.x;
            // The signal carries Qt::CheckState numbers, 2 for checked and 0 for unchecked.
            EXPECT_EQ(changed.last().at(0).toInt(), checked ? 2 : 0);
        } else {
            EXPECT_EQ(changed.count(), before) << c.x;
        }
        EXPECT_EQ(header->isChecked(), checked);
    }
}

TEST(MyGraphicsView, ZoomLimitsAndInput)
{
    MyGraphicsView view;
    view.resize(300, 200);
    view.show();
    QSignalSpy scaled(&view, &MyGraphicsView::scaleChanged);
    int steps = 0;
    double expected = 1.0;
    // A refused zoom step is recognised by the missing scaleChanged signal. From 1.0, 48 steps
    // reach about 97, and the next would give about 106.7.
    for (;;) {
        const int before = scaled.count();
        view.zoomIn();
        if (scaled.count() == before)
            break;
        // The float factor matters: multiplying by the double 1.1 would drift by about 1e-4 over
        // 48 steps, far beyond the tolerance of 1e-6.
        expected *= 1.1f;
        ++steps;
        ASSERT_LT(steps, 200);
    }
    EXPECT_NEAR(view.currentScale(), expected, 1e-6);
    EXPECT_LE(view.transform().m11(), 100.0);
    EXPECT_GT(view.transform().m11() * 1.1f, 100.0) << "the refused step would pass 100";
    while (true) {
        const int before = scaled.count();
        view.zoomOut();
        if (scaled.count() == before)
            break;
    }
    EXPECT_GE(view.transform().m11(), 0.07);
    // Together with the check above, this places the final scale between 0.07 and about 0.078,
    // where one more step of 0.9 would fall below the limit.
    EXPECT_LT(view.transform().m11() * 0.9f, 0.07);

    // A horizontal wheel (y = 0) zooms out.
    MyGraphicsView fresh;
    fresh.resize(300, 200);
    fresh.show();
    // The null point is the pixel delta and (120, 0) the angle delta, so the vertical part is
    // zero.
    QWheelEvent horizontal(QPointF(10, 10), fresh.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(120, 0), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(fresh.viewport(), &horizontal);
    EXPECT_NEAR(fresh.currentScale(), 0.9, 1e-6);
    QTest::keyClick(&fresh, Qt::Key_Plus);
    EXPECT_NEAR(fresh.currentScale(), 0.9 * 1.1, 1e-6);
}

TEST(MyGraphicsView, RightButtonDoesNotPan)
{
    MyGraphicsView view;
    view.resize(300, 200);
    view.show();
    QApplication::processEvents();
    // The scene point under the middle of the viewport serves as the measure of panning: it
    // changes only if the view has scrolled.
    const QPointF centre = view.mapToScene(view.viewport()->rect().center());
    QTest::mousePress(view.viewport(), Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(view.viewport(), QPoint(150, 130));
    QTest::mouseRelease(view.viewport(), Qt::RightButton, Qt::NoModifier, QPoint(150, 130));
    EXPECT_EQ(view.mapToScene(view.viewport()->rect().center()), centre);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // For a move event button() is NoButton and the held button is given in buttons(), so the
    // event is built by hand to state that the left one is down.
    QMouseEvent move(QEvent::MouseMove, QPoint(150, 130), view.viewport()->mapToGlobal(QPoint(150, 130)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 130));
    EXPECT_NE(view.mapToScene(view.viewport()->rect().center()), centre) << "the left button pans";
}

TEST(MyComboBoxShadowView, ElidesAndShowsTheFullTextAsTip)
{
    QWidget window;
    auto *combo = new MyComboBoxShadowView(&window);
    combo->setGeometry(10, 10, 120, 30);
    const QString longText = QStringLiteral("2024年春季学期期中考试（高二年级）数学");
    combo->addItems({QStringLiteral("英语"), longText});
    window.show();
    combo->setCurrentIndex(1);
    EXPECT_EQ(combo->toolTip(), longText);
    EXPECT_NE(combo->elidedText(), longText);
    // The ellipsis character at the end shows that the text is cut on the right.
    EXPECT_TRUE(combo->elidedText().endsWith(QChar(0x2026)));
    combo->setCurrentIndex(0);
    EXPECT_EQ(combo->elidedText(), QStringLiteral("英语"));
}

TEST(MyComboBoxShadowView, PopupIsWiderAndDrawsItsShadow)
{
    QWidget window;
    auto *combo = new MyComboBoxShadowView(&window);
    combo->setGeometry(10, 10, 160, 30);
    combo->addItems({QStringLiteral("数学"), QStringLiteral("物理")});
    window.show();
    // Asking for the view makes Qt create the popup container, so it can be inspected without
    // opening the popup.
    QWidget *popup = combo->view()->parentWidget();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
    // The filter widens the container by 4 px on each side as it is shown.
    popup->setGeometry(100, 100, 160, 80);
    QShowEvent show;
    QList<QObject *> filters = combo->findChildren<QObject *>();
    ComboBoxViewContainerEventFilter *filter = nullptr;
    for (QObject *o : filters)
        if ((filter = qobject_cast<ComboBoxViewContainerEventFilter *>(o)))
            break;
    ASSERT_NE(filter, nullptr);
    // The show event is handed straight to the filter, so the geometry changes without a real
    // popup: x goes from 100 to 96 and the width from 160 to 168, while y and height stay.
    filter->eventFilter(popup, &show);
    EXPECT_EQ(popup->geometry(), QRect(96, 100, 168, 80));
}

TEST(MyScrollArea, SizeHints)
{
    MyScrollArea area;
    const int h = area.fontMetrics().height();
    const int f = 2 * area.frameWidth();
    // An empty area asks for 12 by 8 font heights plus the frame, capped at 36 by 24. With h = 16
    // and f = 2 that is 194x130.
    EXPECT_EQ(area.sizeHint(), QSize(f + 12 * h, f + 8 * h).boundedTo(QSize(36 * h, 24 * h)));
    EXPECT_EQ(area.minimumSizeHint(), QSize(10, 20));
    auto *label = new QLabel(QStringLiteral("一段会折行的说明文字"));
    label->setWordWrap(true);
    area.setWidget(label);
    const QSize hint = area.sizeHint();
    // A wrapping label is measured at 900 px: with h = 16 and f = 2 the width is min(902, 576) =
    // 576. The height still comes from the 900 px measurement, not from the capped width.
    EXPECT_EQ(hint.width(), qMin(f + 900, 36 * h));
    EXPECT_EQ(hint.height(), qMin(f + label->heightForWidth(900), 24 * h));
}

TEST(QCheckBoxClickAnywhere, ClickAnywhereToggles)
{
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    auto *box = new QCheckBoxClickAnywhere(&host);
    box->setText(QStringLiteral("全选"));
    row->addWidget(box);
    host.resize(300, 40);
    host.show();
    QApplication::processEvents();
    // Without margins the row stretches the box over the host's 300 px, so this click lands near x
    // = 297, well past the indicator and the short text.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 3, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 3, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
}
