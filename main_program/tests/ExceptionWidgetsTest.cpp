/*
 * Drives real widgets with synthetic mouse input and checks what a user would notice: which
 * buttons show, what signals carry, where pictures lie and at which scale. The plain widgets are
 * built directly in their tests, while the image view tests share a fixture that writes small
 * pictures to a temporary directory, fills a surface model and supplies template pages by side.
 * Surfaces load asynchronously, so those tests ask for a surface, wait until loading has ended and
 * only then look at image, mask or zoom. Picture sizes and page orientation differ on purpose, so
 * a size or rotation alone tells which picture is on screen.
 */
#include "CardTemplateManualMatchWidget.h"
#include "GuiFixture.h"
#include "MarkTipDlg.h"
#include "PaperImageMaskView.h"
#include "PaperModelFixtures.h"
#include "PaperOperateWidget.h"
#include "QBigImageView.h"
#include "SliderSpinBox.h"
#include "TemplateImageProvider.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

// Delivery through sendEvent is synchronous, so the effect can be checked on the next line. The
// held buttons passed to the event are those still down after it, which is why a release carries
// none while press and move carry the left one.
void sendMouse(QWidget *target, QEvent::Type type, QPoint pos)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

using Pairs = QVector<QPair<QPoint, QPoint>>;

} // namespace

TEST(PaperOperateWidget, OneButtonByStatusAndTheLastPaperIdEmitted)
{
    PaperOperateWidget widget;
    // Needed for the visibility checks below: isVisible() is false for every child of a window
    // that has not been shown.
    widget.show();
    auto *handle = widget.findChild<QPushButton *>(QStringLiteral("btnHandle"));
    auto *view = widget.findChild<QPushButton *>(QStringLiteral("btnView"));
    ASSERT_TRUE(handle && view);
    EXPECT_EQ(handle->text(), QStringLiteral("立刻处理"));
    EXPECT_EQ(view->text(), QStringLiteral("查看/修改"));
    // Each row gives a status and whether the handle button is expected; the view button must be
    // its exact opposite. The row 0x2000 | 0x40000 shows that the absent bit does not suppress
    // handling when an exception bit is set too, and status 0 falls to viewing.
    const struct { int status; bool handle; } cases[] = {
        {0x40000, false},             // absent only
        {0x100000, false},            // committed
        {0x100000 | 0x1, false},
        {0x20000, true},
        {0x2000 | 0x40000, true},
        {0x80000, true},
        {0, false},
    };
    for (const auto &c : cases) {
        widget.setPaper(7, c.status);
        EXPECT_EQ(handle->isVisible(), c.handle) << std::hex << c.status;
        EXPECT_EQ(view->isVisible(), !c.handle) << std::hex << c.status;
    }
    QSignalSpy handled(&widget, &PaperOperateWidget::showHandle);
    QSignalSpy viewed(&widget, &PaperOperateWidget::showView);
    // Two papers are set before one click, so an id kept from the first call would show up as 41
    // instead of 42.
    widget.setPaper(41, 0x20000);
    widget.setPaper(42, 0x20000);
    QTest::mouseClick(handle, Qt::LeftButton);
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled.at(0).at(0).toInt(), 42);
    widget.setPaper(43, 0x40000);
    QTest::mouseClick(view, Qt::LeftButton);
    ASSERT_EQ(viewed.size(), 1);
    EXPECT_EQ(viewed.at(0).at(0).toInt(), 43);
}

TEST(MarkTipDlg, ShowsTheTitleAndPictureAndClosesByItsCloseButton)
{
    QWidget window;
    window.resize(900, 760);
    window.show();
    // Declared after its parent window and therefore destroyed first, so the window never gets to
    // delete a dialog that lives on the stack.
    MarkTipDlg dialog(&window);
    // Returns while the dialog is still open, which lets the test inspect and click it without a
    // nested event loop.
    dialog.execAsyn();
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("labelTitle"))->text(), QStringLiteral("手动标记示例"));
    const QPixmap picture = dialog.findChild<QLabel *>(QStringLiteral("labelImg"))->pixmap(Qt::ReturnByValue);
    EXPECT_FALSE(picture.isNull());
    QSignalSpy finished(&dialog, &MaskDialog::finished);
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
}

TEST(SliderSpinBox, RoundingBoundsAndChangeSignal)
{
    SliderSpinBox box;
    QSignalSpy changed(&box, &SliderSpinBox::valueChanged);
    EXPECT_EQ(box.text(), QStringLiteral("100%"));
    // Equal to the starting value, so no change may be signalled.
    box.setValue(1.0);
    EXPECT_EQ(changed.size(), 0);
    // The value is bounded to 0.1 to 5 but otherwise stored unrounded; only the text is rounded to
    // whole percent, halves upwards. So 1.235 stays 1.235 and reads 124%, and 0.125 reads 13%.
    const struct { double in; double stored; const char *text; } cases[] = {
        {7, 5.0, "500%"}, {0.05, 0.1, "10%"}, {1.235, 1.235, "124%"}, {0.125, 0.125, "13%"},
        {2.5, 2.5, "250%"}, {0.994, 0.994, "99%"}, {5.01, 5.0, "500%"},
    };
    for (const auto &c : cases) {
        box.setValue(c.in);
        EXPECT_DOUBLE_EQ(box.value(), c.stored) << c.in;
        EXPECT_EQ(box.text(), QString::fromUtf8(c.text)) << c.in;
    }
    // One signal per row, because each stored value differs from the one before it. The two inputs
    // that end at 5.0 must stay apart in the table, or the count would drop.
    EXPECT_EQ(changed.size(), 7);
    box.setValue(8.0);   // bounded to 5, which it already is
    EXPECT_EQ(changed.size(), 7);
}

TEST(SliderSpinBox, SliderSetsTheValueAndAPressThatClosedThePopupDoesNotReopenIt)
{
    QWidget window;
    window.resize(300, 300);
    SliderSpinBox box(&window);
    box.setGeometry(100, 200, 66, 26);
    window.show();
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    ASSERT_TRUE(box.popup()->isVisible());
    // The slider works in whole percent, so 10 to 500 stands for 0.1 to 5, and setting it to 250
    // below gives 2.5.
    EXPECT_EQ(box.popup()->slider()->minimum(), 10);
    EXPECT_EQ(box.popup()->slider()->maximum(), 500);
    EXPECT_EQ(box.popup()->slider()->value(), 100);
    EXPECT_EQ(box.popup()->size(), QSize(56, 124));
    box.popup()->slider()->setValue(250);
    EXPECT_DOUBLE_EQ(box.value(), 2.5);
    EXPECT_EQ(box.text(), QStringLiteral("250%"));

    // a press outside the popup closes it (Qt does that for popups) and the
    // same press lands on the box: it must not open the popup again
    QTest::mousePress(box.popup(), Qt::LeftButton, Qt::NoModifier, QPoint(-30, 200));
    // Leaves the popup closed however the press above was handled, so the next click meets a popup
    // that has just been closed. That click is swallowed and the one after it opens the popup
    // again.
    box.popup()->hide();
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_FALSE(box.popup()->isVisible());
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_TRUE(box.popup()->isVisible());
    box.popup()->hide();
}

TEST(CardTemplateManualMatchWidget, MatchPointsTable)
{
    struct Case
    {
        const char *name;
        QSize card;
        // May be empty, as in the first two cases; calling an empty std::function throws, hence
        // the test before the call.
        std::function<void(CardTemplateManualMatchWidget &)> act;   // after the template is laid
        bool turnRightFirst;
        Pairs want;
    };
    // Template corners, clockwise from the top left. In each expected pair the first point is such
    // a corner and the second is the card pixel lying under it.
    const QPoint tl(0, 0), tr(1000, 0), br(1000, 800), bl(0, 800);
    // Turned right, the 800x1000 card shows its bottom left corner at the top left, so template
    // (0, 0) meets card (0, 1000). In the zoom case the card grows to 0.75 about its centre while
    // the template stays at 0.5: the template then spans 1000 * 0.5 / 0.75 = 667 card pixels,
    // which leaves (1000 - 667) / 2 = 167 on the left, and likewise 133 at the top.
    const Case cases[] = {
        {"unmoved, same size, both at 0.5", QSize(1000, 800), nullptr, false,
         {{tl, {0, 0}}, {tr, {1000, 0}}, {br, {1000, 800}}, {bl, {0, 800}}}},
        {"card turned 90 degrees right, template laid over it", QSize(800, 1000), nullptr, true,
         {{tl, {0, 1000}}, {tr, {0, 0}}, {br, {800, 0}}, {bl, {800, 1000}}}},
        {"template dragged by (+37, -12) view pixels",
         QSize(1000, 800),
         [](CardTemplateManualMatchWidget &w) {
             // At scale 0.5 one view pixel is two card pixels, so the whole drag of (+37, -12)
             // moves the match by (+74, -24). The last stretch, from (320, 290) to (337, 288),
             // comes only with the release, so the release position has to count as well.
             sendMouse(w.viewport(), QEvent::MouseButtonPress, QPoint(300, 300));
             sendMouse(w.viewport(), QEvent::MouseMove, QPoint(320, 290));
             sendMouse(w.viewport(), QEvent::MouseButtonRelease, QPoint(337, 288));
         },
         false, {{tl, {74, -24}}, {tr, {1074, -24}}, {br, {1074, 776}}, {bl, {74, 776}}}},
        {"card zoomed by the user to 0.75", QSize(1000, 800),
         [](CardTemplateManualMatchWidget &w) { w.setCardScale(0.75, true); }, false,
         {{tl, {167, 133}}, {tr, {833, 133}}, {br, {833, 667}}, {bl, {167, 667}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardTemplateManualMatchWidget view;
        view.resize(700, 600);
        view.show();
        view.setCardImage(solid(c.card.width(), c.card.height(), Qt::white));
        if (c.turnRightFirst)
            view.rotateCardRight90();
        view.setTemplateImage(solid(1000, 800, Qt::green));
        // The expected coordinates of the table are worked out from this scale and hold for no
        // other.
        EXPECT_DOUBLE_EQ(view.cardScale(), 0.5);
        if (c.act)
            c.act(view);
        // The dummy pair in front shows that results are appended: four corners make five entries,
        // and mid(1) skips the dummy.
        Pairs pairs{{QPoint(-1, -1), QPoint(-1, -1)}};   // appended to, never replaced
        view.getMatchPoints(pairs);
        ASSERT_EQ(pairs.size(), 5);
        EXPECT_EQ(pairs.mid(1), c.want);
        EXPECT_EQ(view.cardItem()->pos(), QPointF(0, 0)) << "only the template moves";
    }
}

TEST(CardTemplateManualMatchWidget, ScaleFittingAndMissingItems)
{
    CardTemplateManualMatchWidget view;
    // Five pixels are kept free in each direction, so an 800x600 card gets min(400 / 800, 300 /
    // 600) = 0.5.
    view.resize(405, 305);
    view.show();
    Pairs pairs;
    view.getMatchPoints(pairs);
    EXPECT_TRUE(pairs.isEmpty());
    sendMouse(view.viewport(), QEvent::MouseButtonPress, QPoint(10, 10));   // no template: nothing
    QSignalSpy scale(&view, &CardTemplateManualMatchWidget::CardScaleChanged);
    view.setCardImage(solid(800, 600, Qt::white));
    EXPECT_NEAR(view.cardScale(), (view.viewport()->width() > 0 ? std::min((view.width() - 5) / 800.0, (view.height() - 5) / 600.0) : 0), 1e-9);
    view.getMatchPoints(pairs);
    EXPECT_TRUE(pairs.isEmpty()) << "no template: nothing appended";
    // Counted from here because laying the card may have signalled already. Setting 1.7 twice must
    // add just one signal.
    const int before = scale.size();
    view.setCardScale(1.7, true);
    view.setCardScale(1.7, true);
    EXPECT_EQ(scale.size(), before + 1);
    view.resize(600, 500);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(view.cardScale(), 1.7) << "a scale chosen by the user survives resizes";
    view.setCardImage(solid(800, 600, Qt::white));
    EXPECT_NE(view.cardScale(), 1.7) << "until the next card image";
}

namespace {

// Gives each side a page of its own size, so a test can tell from the mask's pixmap which side was
// asked for. The null image for other sides means that the template has no such page.
class SideTemplates : public TemplateImageProvider
{
public:
    QImage getTemplateImage(int side) override
    {
        asked << side;
        if (side == 1)
            return solid(300, 200, Qt::green);
        if (side == 2)
            return solid(310, 210, Qt::blue);
        return QImage();
    }
    QList<int> asked;
};

struct MaskViewFixture
{
    MaskViewFixture()
    {
        landscape = dir.filePath(QStringLiteral("landscape.png"));
        portrait = dir.filePath(QStringLiteral("portrait.jpg"));
        solid(300, 200, Qt::lightGray).save(landscape);
        solid(200, 300, Qt::gray).save(portrait);
        // The sixth value becomes the page button's text, with 0 shown as "*". Surface 14 points
        // to a picture that is never written, so loading it fails.
        appendSurface(surfaces, {11, 5, 1, 1, QString(), 1, landscape, 0x20});
        appendSurface(surfaces, {12, 5, 1, 1, QString(), 0, portrait, 0x20});
        appendSurface(surfaces, {13, 5, 1, 2, QString(), 3, portrait, 0x1});
        appendSurface(surfaces, {14, 5, 1, 2, QString(), 4, dir.filePath(QStringLiteral("missing.png")), 0x1});
        window.resize(900, 700);
        // Owned by the window, so the fixture never deletes it.
        view = new PaperImageMaskView(&window);
        view->resize(900, 700);
        view->templateProvider = &templates;
        view->setSurfaceModel(&surfaces);
        window.show();
    }
    // Returns once the request is settled, and the result says whether that happened in time. A
    // picture that cannot be read also ends loading, so true does not mean that there is an image.
    bool show(int id, bool force = false)
    {
        view->showSurface(id, force);
        return waitUntil([&] { return !view->imageLoading(); });
    }
    QToolButton *markButton() const { return view->findChild<QToolButton *>(QStringLiteral("btnMark")); }

    // Members are destroyed from the bottom up: the window takes the view with it while the
    // provider and model it points to still exist, and the directory with the pictures goes last.
    QTemporaryDir dir;
    QString landscape, portrait;
    QStandardItemModel surfaces;
    SideTemplates templates;
    QWidget window;
    PaperImageMaskView *view = nullptr;
};

} // namespace

TEST(PaperImageMaskView, PageButtonsOrientationRuleAndReload)
{
    MaskViewFixture f;
    ASSERT_TRUE(f.show(11));
    QStringList texts;
    for (QPushButton *b : f.view->surfaceButtons())
        texts << b->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("1"), QStringLiteral("*"), QStringLiteral("3"), QStringLiteral("4")}));
    EXPECT_TRUE(f.view->surfaceButtons().at(0)->isChecked());
    // The orientation is remembered from page to page, so the order of the next calls matters: 11
    // sets landscape, 12 is judged against it and 13 replaces it.
    EXPECT_EQ(f.view->lastOrientation(), 1);
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardItem()->rotation(), 0);

    // a not-recognised portrait page after a landscape one is turned left
    ASSERT_TRUE(f.show(12));
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardItem()->rotation(), -90);
    // Once turned, the portrait page lies as landscape does, so the remembered value stays 1.
    EXPECT_EQ(f.view->lastOrientation(), 1);
    // a recognised portrait page is not turned and sets portrait
    ASSERT_TRUE(f.show(13));
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardItem()->rotation(), 0);
    EXPECT_EQ(f.view->lastOrientation(), 2);
    // an unreadable file shows an empty page
    ASSERT_TRUE(f.show(14));
    EXPECT_TRUE(f.view->image().isNull());
    EXPECT_EQ(f.view->currentSurfaceId(), 14);

    // a page button asks the editor for its surface
    QSignalSpy asked(f.view, &PaperImageMaskView::reqShowSurface);
    QTest::mouseClick(f.view->surfaceButtons().at(2), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0).at(0).toInt(), 13);

    // the same surface again does nothing unless forced; forcing drops the mask
    ASSERT_TRUE(f.show(11));
    // The mark button needs a chosen side; without one it would only warn and lay no mask.
    f.view->setSurfaceNum(1);
    QTest::mouseClick(f.markButton(), Qt::LeftButton);
    ASSERT_TRUE(f.view->maskShown);
    QSignalSpy mark(f.view, &PaperImageMaskView::markStateChanged);
    // Checked without waiting, since an unforced request for the current surface starts no
    // loading.
    f.view->showSurface(11, false);
    EXPECT_EQ(mark.size(), 0);
    EXPECT_TRUE(f.view->maskShown);
    ASSERT_TRUE(f.show(11, true));
    EXPECT_FALSE(f.view->maskShown);
    EXPECT_FALSE(f.markButton()->isChecked());
    EXPECT_EQ(f.view->drawingArea()->templateItem(), nullptr);
}

TEST(PaperImageMaskView, NewestImageRequestWins)
{
    MaskViewFixture f;
    // Both requests are made without returning to the event loop in between.
    f.view->showSurface(11, false);
    f.view->showSurface(13, false);   // asked for before the first image arrived
    ASSERT_TRUE(waitUntil([&] { return !f.view->imageLoading(); }));
    // Gives a late result of the first request the chance to arrive and wrongly replace the
    // second.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->currentSurfaceId(), 13);
    // The portrait size belongs to surface 13; surface 11 would give 300x200.
    EXPECT_EQ(f.view->image().size(), QSize(200, 300));
}

TEST(PaperImageMaskView, MaskFollowsTheSideAndWarnsOnlyFromTheButton)
{
    MaskViewFixture f;
    ASSERT_TRUE(f.show(11));
    // no side chosen: the button warns, a call from the editor does not
    f.view->showTemplateMask(false);
    EXPECT_TRUE(toastTexts(&f.window).isEmpty());
    QTest::mouseClick(f.markButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(&f.window), QStringList{QStringLiteral("请选择页码！")});
    EXPECT_FALSE(f.view->maskShown);

    f.view->setSurfaceNum(1);
    EXPECT_FALSE(f.view->maskShown) << "choosing a side does not lay the mask by itself";
    QTest::mouseClick(f.markButton(), Qt::LeftButton);
    ASSERT_TRUE(f.view->maskShown);
    EXPECT_TRUE(f.markButton()->isChecked());
    EXPECT_EQ(f.view->drawingArea()->templateItem()->pixmap().size(), QSize(300, 200));
    Pairs pairs;
    f.view->getMatchPoints(pairs);
    // With both card and template present there is one pair for each template corner.
    EXPECT_EQ(pairs.size(), 4);

    f.view->setSurfaceNum(2);   // the mask follows the side
    ASSERT_TRUE(f.view->maskShown);
    EXPECT_EQ(f.view->drawingArea()->templateItem()->pixmap().size(), QSize(310, 210));
    f.view->setSurfaceNum(3);   // no template page for side 3
    EXPECT_FALSE(f.view->maskShown);
    EXPECT_FALSE(f.markButton()->isChecked());
    f.view->setSurfaceNum(1);
    EXPECT_FALSE(f.view->maskShown) << "a removed mask stays off";
    QTest::mouseClick(f.markButton(), Qt::LeftButton);
    ASSERT_TRUE(f.view->maskShown);
    QSignalSpy mark(f.view, &PaperImageMaskView::markStateChanged);
    // Side 0 means none chosen. It removes the mask and signals that once, but stays silent: the
    // single toast is still the one from the earlier click.
    f.view->setSurfaceNum(0);
    EXPECT_FALSE(f.view->maskShown);
    EXPECT_EQ(mark.size(), 1);
    EXPECT_EQ(toastTexts(&f.window).size(), 1) << "no second warning";
    // the button takes the mask off again
    f.view->setSurfaceNum(1);
    QTest::mouseClick(f.markButton(), Qt::LeftButton);
    QTest::mouseClick(f.markButton(), Qt::LeftButton);
    EXPECT_FALSE(f.view->maskShown);
    EXPECT_EQ(f.view->drawingArea()->templateItem(), nullptr);

    f.view->showMaskTools(false);
    // isVisibleTo() looks only at the button's state below the view, so the result does not depend
    // on whether the window itself is on screen.
    EXPECT_FALSE(f.markButton()->isVisibleTo(f.view));
    EXPECT_FALSE(f.view->findChild<QPushButton *>(QStringLiteral("btnLeft"))->isVisibleTo(f.view));
    f.view->showMaskTools(true);
    EXPECT_TRUE(f.markButton()->isVisibleTo(f.view));
    EXPECT_FALSE(f.markButton()->isChecked());
}

TEST(PaperImageMaskView, ZoomButtonsStopAtTheirBoundsAndTheBoxFollows)
{
    MaskViewFixture f;
    ASSERT_TRUE(f.show(11));
    // Go by tooltip and effect here: btnZoomout makes the picture larger and btnZoomin makes it
    // smaller.
    auto *enlarge = f.view->findChild<QPushButton *>(QStringLiteral("btnZoomout"));
    auto *shrink = f.view->findChild<QPushButton *>(QStringLiteral("btnZoomin"));
    EXPECT_EQ(enlarge->toolTip(), QStringLiteral("放大"));
    EXPECT_EQ(shrink->toolTip(), QStringLiteral("缩小"));
    EXPECT_NEAR(f.view->zoomBox()->value(), f.view->drawingArea()->cardScale(), 1e-9) << "fitted on the first image";
    const double fitted = f.view->drawingArea()->cardScale();
    QTest::mouseClick(enlarge, Qt::LeftButton);
    EXPECT_NEAR(f.view->drawingArea()->cardScale(), fitted + 0.01, 1e-9);
    EXPECT_TRUE(f.view->drawingArea()->userScaled());

    // the box only goes to 5: from there the area climbs alone
    f.view->drawingArea()->setCardScale(5.0, true);
    EXPECT_EQ(f.view->zoomBox()->text(), QStringLiteral("500%"));
    // A click adds 0.01, which would give 10.005, so the result must be cut to the upper bound of
    // 10. The second click then changes nothing.
    f.view->drawingArea()->setCardScale(9.995, true);
    QTest::mouseClick(enlarge, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardScale(), 10.0);
    QTest::mouseClick(enlarge, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardScale(), 10.0);
    EXPECT_EQ(f.view->zoomBox()->text(), QStringLiteral("500%"));

    // The box is already at 5, and bounding 5.01 to 5 leaves it unchanged, so it signals nothing
    // that could set the area back to 5.
    f.view->drawingArea()->setCardScale(5.01, true);
    EXPECT_EQ(f.view->zoomBox()->text(), QStringLiteral("500%"));
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardScale(), 5.01) << "the box does not pull the scale back";

    // One step down would give 0.095, below the lower bound of 0.1.
    f.view->drawingArea()->setCardScale(0.105, true);
    QTest::mouseClick(shrink, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardScale(), 0.1);
    QTest::mouseClick(shrink, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardScale(), 0.1);

    // The other direction: a value set in the box drives the area.
    f.view->zoomBox()->setValue(2.5);
    EXPECT_DOUBLE_EQ(f.view->drawingArea()->cardScale(), 2.5);
}

TEST(PaperImageMaskView, FullSizeViewOpensOnlyWithAnImage)
{
    MaskViewFixture f;
    auto *original = f.view->findChild<QPushButton *>(QStringLiteral("btnOrgImg"));
    ASSERT_TRUE(f.show(14));   // unreadable file: empty page
    // Clicked before the closing timer exists, so a view opened here would have nothing to close
    // it.
    QTest::mouseClick(original, Qt::LeftButton);   // returns at once: nothing to show
    ASSERT_TRUE(f.show(11));
    bool opened = false;
    // The full size view runs its own event loop inside the click, so the test gets no control
    // back until the view closes. This timer fires within that loop, notes that the view is
    // visible and rejects it.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *big = qobject_cast<QBigImageView *>(w); big && big->isVisible()) {
                opened = true;
                big->reject();
            }
    });
    closer.start();
    QTest::mouseClick(original, Qt::LeftButton);
    EXPECT_TRUE(opened);
}
