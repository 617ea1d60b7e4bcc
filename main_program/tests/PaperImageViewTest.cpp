/*
 * Checks a widget that shows paper images, from the fitted scale and zoom steps to turning, mark
 * points, dragging and downloads. Tests append surfaces to a model, with images written to a
 * temporary directory or fetched from a local server, and then ask the view for one by its id.
 * Loading is asynchronous, so the fixture's show() waits for the image before anything is checked.
 * The fixture also acts as the view's owner and answers a surface request by showing that surface.
 * The remote fixture builds on the first one and adds the server, whose answers a test can delay.
 */
#include "PaperImageLabel.h"
#include "PaperImageView.h"
#include "QBigImageView.h"
#include "PaperViewTestSupport.h"

#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "StandInServer.h"

#include "DQLaunchContext.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvanetest;
using tallmark::test::waitUntil;

namespace {

class PaperImageViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The fixed size keeps the image area small enough that the larger test images overflow it
        // and give the scroll bars a range.
        view.resize(804, 441);
        view.setModel(&model);
        // Clicking a surface button only emits this request; the owner decides what is shown. The
        // fixture passes the id straight back, which lets a click lead to a load.
        QObject::connect(&view, &PaperImageView::reqShowSurface, &view, [this](int id) { view.showSurface(id); });
        view.show();
    }

    // Shows the surface and waits until its image has been read.
    bool show(int id)
    {
        // The spy must exist before showSurface(), or a signal sent during that call would be
        // missed. An empty image is reported too, so a true result means the load has ended, not
        // that it gave a picture.
        QSignalSpy shown(&view, &PaperImageView::surfaceImageShown);
        view.showSurface(id);
        return waitUntil([&] { return !shown.isEmpty() && !view.isLoading(); });
    }
    QToolButton *button(const char *name) { return view.findChild<QToolButton *>(QString::fromLatin1(name)); }
    QLabel *label(const char *name) { return view.findChild<QLabel *>(QString::fromLatin1(name)); }
    QList<QPushButton *> surfaceButtons()
    {
        return view.findChild<QWidget *>(QStringLiteral("widgetSurfaceButtons"))
            ->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
    }
    // The second pass handles events that were posted while the first was running, such as a
    // layout update that follows a resize.
    void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }
    // The fitted scale of an image of this size in the view's image area.
    double fitOf(int w, int h)
    {
        // Two pixels are left out in each direction, and the tighter direction decides. In an area
        // of 802 x 402, a 400 x 800 image gives min(800 / 400, 400 / 800) = 0.5.
        return std::min((view.scrollArea()->width() - 2.0) / w, (view.scrollArea()->height() - 2.0) / h);
    }
    // A surface whose fitted scale is `fit` (as wide as the area at 1 / fit).
    void addFittedSurface(int id, double fit)
    {
        // At a height of 60 the width is what limits the scale. An area 802 wide and a fit of 0.5
        // give an image 1600 wide. Cutting the width to whole pixels shifts the real scale
        // slightly, which is why the callers compare with a tolerance.
        const int w = static_cast<int>((view.scrollArea()->width() - 2.0) / fit);
        appendViewSurface(model, {id, 1, 1, writeSheet(dir.path(), QStringLiteral("f%1.png").arg(id), w, 60)});
    }
    // Zooms with the toolbar until the scale label shows `text`.
    bool zoomTo(const QString &text)
    {
        // btnZoomout raises the scale and btnZoomin lowers it, as the zoom table shows. The first
        // loop climbs, up to the largest step if the text is not met on the way, and the second
        // comes back down. The result is false if the label never shows the text, for instance
        // when it is not one of the steps.
        for (int i = 0; i < 12 && label("labelScale")->text() != text; ++i)
            QTest::mouseClick(button("btnZoomout"), Qt::LeftButton);
        for (int i = 0; i < 12 && label("labelScale")->text() != text; ++i)
            QTest::mouseClick(button("btnZoomin"), Qt::LeftButton);
        return label("labelScale")->text() == text;
    }

    // Members are destroyed in reverse order, so the view goes before the model it reads and the
    // directory that holds its images.
    QTemporaryDir dir;
    QStandardItemModel model;
    PaperImageView view;
};

} // namespace

TEST_F(PaperImageViewTest, FitsTheFirstImageAndLaterSurfacesKeepTheScale)
{
    appendViewSurface(model, {11, 1, 1, writeSheet(dir.path(), "a.png", 1200, 1700), 0, "2024-06-01 09:30:00"});
    appendViewSurface(model, {12, 1, 2, writeSheet(dir.path(), "b.png", 600, 850), 0, "2024-06-01 09:31:00"});
    ASSERT_TRUE(show(11));
    const double fitted = fitOf(1200, 1700);
    EXPECT_DOUBLE_EQ(view.scale(), fitted);
    EXPECT_EQ(label("labelScale")->text(), QStringLiteral("%1%").arg(qRound(fitted * 100)));
    // The label's size is cut to whole pixels, while the percentage in the text is rounded.
    EXPECT_EQ(view.imageLabel()->size(), QSize(int(1200 * fitted), int(1700 * fitted)));
    EXPECT_EQ(label("labelTime")->text(), QStringLiteral("2024-06-01 09:30:00"));

    // The user clicks the button of the second surface.
    QList<QPushButton *> buttons = surfaceButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("1"));
    EXPECT_TRUE(buttons[0]->isChecked());
    QSignalSpy asked(&view, &PaperImageView::reqShowSurface);
    // Both spies are in place before the click, because the click itself starts the load through
    // the fixture's connection.
    QSignalSpy shown(&view, &PaperImageView::surfaceImageShown);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked[0][0].toInt(), 12);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty() && !view.isLoading(); }));
    // The second image is exactly half as large in both directions, so fitting it would double the
    // scale. An equal scale therefore proves that no new fit took place.
    EXPECT_DOUBLE_EQ(view.scale(), fitted);
    EXPECT_EQ(view.image().size(), QSize(600, 850));
    EXPECT_EQ(label("labelTime")->text(), QStringLiteral("2024-06-01 09:31:00"));
    // Surface 12 is the last one in the model, so there is a previous surface but no next.
    EXPECT_FALSE(button("btnNext")->isEnabled());
    EXPECT_TRUE(button("btnPre")->isEnabled());
}

TEST_F(PaperImageViewTest, ZoomTable)
{
    // The steps are not even: 100% goes up to 125%, but 200% goes up to 300%. At 25% and 400% a
    // further click in the same direction changes nothing. The last two rows use the buttons of
    // the second toolbar, which act on the same scale.
    struct Case
    {
        QString from;   // scale label before
        const char *button;
        QString to;     // scale label after
    } cases[] = {
        {"100%", "btnZoomout", "125%"}, {"100%", "btnZoomin", "75%"},    {"400%", "btnZoomout", "400%"},
        {"25%", "btnZoomin", "25%"},    {"200%", "btnZoomout", "300%"},  {"100%", "btnZoomoutView", "125%"},
        {"100%", "btnZoominView", "75%"},
    };
    addFittedSurface(1, 0.5);
    ASSERT_TRUE(show(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.from + QLatin1Char(' ') + QLatin1String(c.button)));
        ASSERT_TRUE(zoomTo(c.from));
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        EXPECT_EQ(label("labelScale")->text(), c.to);
        // Both toolbars have a scale label of their own, and the two must agree whichever button
        // was used.
        EXPECT_EQ(label("labelScaleView")->text(), c.to);
    }
}

TEST_F(PaperImageViewTest, AFittedScaleBetweenStepsGoesToTheNextStepMoreThanATenthAway)
{
    // From 0.2 upwards the step 0.25 is only 0.05 away, so it is passed over for 0.5; downwards
    // there is no step left. From 0.31 upwards 0.5 is 0.19 away and is taken, while downwards 0.25
    // is only 0.06 away and the scale stays. The last row shows that a scale which stays is not
    // rounded to the percentage in its label.
    struct Case
    {
        double fit;
        const char *button;
        double expected;
        QString text;
    } cases[] = {
        {0.2, "btnZoomin", 0.2, "20%"},  {0.2, "btnZoomout", 0.5, "50%"},
        {0.31, "btnZoomout", 0.5, "50%"}, {0.31, "btnZoomin", 0.31, "31%"},
        {0.3137, "btnZoomin", 0.3137, "31%"},
    };
    int id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fit << " " << c.button);
        // Later surfaces normally keep the current scale, so each case has to ask for a fit before
        // its image is loaded.
        view.setFitOnNextImage(true);
        addFittedSurface(id, c.fit);
        ASSERT_TRUE(show(id));
        // A fresh id gives each case its own surface and its own file name.
        ++id;
        ASSERT_NEAR(view.scale(), c.fit, 0.002);
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        EXPECT_NEAR(view.scale(), c.expected, 0.002);
        EXPECT_EQ(label("labelScale")->text(), c.text);
    }
}

TEST_F(PaperImageViewTest, SurfaceNumberZeroGetsAStarButton)
{
    // The third value is the surface number, which becomes the button's text; 0 becomes a star
    // instead.
    appendViewSurface(model, {21, 1, 0, writeSheet(dir.path(), "a.png", 100, 140)});
    appendViewSurface(model, {22, 1, 2, writeSheet(dir.path(), "b.png", 100, 140)});
    ASSERT_TRUE(show(22));
    const QList<QPushButton *> buttons = surfaceButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("*"));
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_TRUE(buttons[1]->isChecked());
}

TEST_F(PaperImageViewTest, AnUnrecognisedPortraitAfterALandscapeIsTurnedCounterClockwise)
{
    appendViewSurface(model, {1, 1, 1, writeSheet(dir.path(), "land.png", 700, 500)});
    // Surfaces 2 and 4 are both portraits of the same size that follow a landscape. They differ in
    // the last value, 0x20 here and 0 there, and only this one is turned.
    appendViewSurface(model, {2, 1, 2, writeSheet(dir.path(), "portrait-unrecognised.png", 500, 700), 0x20});
    appendViewSurface(model, {3, 1, 3, writeSheet(dir.path(), "land2.png", 700, 500)});
    appendViewSurface(model, {4, 1, 4, writeSheet(dir.path(), "portrait-recognised.png", 500, 700), 0});
    ASSERT_TRUE(show(1));
    ASSERT_TRUE(show(2));
    ASSERT_EQ(view.image().size(), QSize(700, 500));
    // Counter-clockwise: the dark top-left block is now at the bottom left.
    EXPECT_EQ(view.image().pixelColor(5, 495), QColor(Qt::black));
    EXPECT_EQ(view.image().pixelColor(5, 5), QColor(Qt::white));
    // Another landscape is shown in between so that surface 4 starts from the same situation as
    // surface 2.
    ASSERT_TRUE(show(3));
    ASSERT_TRUE(show(4));
    EXPECT_EQ(view.image().size(), QSize(500, 700));
}

TEST_F(PaperImageViewTest, TwoMarkPointsAreSetAndMoveWithQuarterTurns)
{
    appendViewSurface(model, {1, 1, 1, writeSheet(dir.path(), "a.png", 800, 1000)});
    ASSERT_TRUE(show(1));
    // At 50% a click position on the label is half the image position, which the expected points
    // below rely on.
    ASSERT_TRUE(zoomTo(QStringLiteral("50%")));
    settle();
    QSignalSpy state(&view, &PaperImageView::markStateChanged);
    QToolButton *mark = button("btnMark");
    QTest::mouseClick(mark, Qt::LeftButton);
    ASSERT_TRUE(mark->isChecked());
    EXPECT_EQ(state.count(), 1); // the points were cleared
    EXPECT_EQ(view.imageLabel()->cursor().shape(), Qt::CrossCursor);
    state.clear();

    QWidget *image = view.imageLabel();
    clickAt(image, QPoint(0, 0)); // image point (0,0) counts as no point
    EXPECT_TRUE(view.markPoint1().isNull());
    // This click still sets the first point, since a QPoint of (0, 0) is null and looks the same
    // as one not set. The position is divided by the scale: (50, 100) / 0.5 = (100, 200).
    clickAt(image, QPoint(50, 100));
    EXPECT_EQ(view.markPoint1(), QPoint(100, 200));
    EXPECT_EQ(state.count(), 0);
    clickAt(image, QPoint(150, 40));
    EXPECT_EQ(view.markPoint2(), QPoint(300, 80));
    // The state is signalled once the pair is complete, not after the first point. The second
    // point also ends mark mode, so the button is released and the cursor goes back to an arrow.
    EXPECT_EQ(state.count(), 1);
    EXPECT_FALSE(mark->isChecked());
    EXPECT_EQ(image->cursor().shape(), Qt::ArrowCursor);
    // The markers are placed once the layout has settled.
    auto placedAt = [&](int n, QPoint scaled) {
        // A marker's position is relative to the contents widget, while the clicks were relative
        // to the image label. mapTo() adds the label's offset within the contents.
        return waitUntil([&] {
            return view.markLabel(n)->isVisible() && view.markLabel(n)->pos() == image->mapTo(view.contentsWidget(), scaled);
        });
    };
    EXPECT_TRUE(placedAt(1, QPoint(50, 100)));
    EXPECT_TRUE(placedAt(2, QPoint(150, 40)));

    // Left: (x, y) -> (y, W - 1 - x) with W = 800.
    QTest::mouseClick(button("btnLeft"), Qt::LeftButton);
    EXPECT_EQ(view.image().size(), QSize(1000, 800));
    // (100, 200) becomes (200, 799 - 100) and (300, 80) becomes (80, 799 - 300).
    EXPECT_EQ(view.markPoint1(), QPoint(200, 699));
    EXPECT_EQ(view.markPoint2(), QPoint(80, 499));
    // Points are kept in image pixels and scaled only for placing: 699 * 0.5 = 349.5, which rounds
    // to 350.
    EXPECT_TRUE(placedAt(1, QPoint(100, qRound(699 * 0.5))));
    EXPECT_TRUE(placedAt(2, QPoint(40, qRound(499 * 0.5))));
    // Right: (x, y) -> (H - 1 - y, x) with H = 800 brings them back.
    QTest::mouseClick(button("btnRight"), Qt::LeftButton);
    // The way back for the first point is (799 - 699, 200) = (100, 200), so a left and a right
    // turn lose nothing.
    EXPECT_EQ(view.markPoint1(), QPoint(100, 200));
    EXPECT_EQ(view.markPoint2(), QPoint(300, 80));
    EXPECT_EQ(view.image().size(), QSize(800, 1000));
    // Turning moves the points but does not count as a change of the mark state.
    EXPECT_EQ(state.count(), 1);

    // A click outside mark mode sets nothing.
    clickAt(image, QPoint(20, 20));
    EXPECT_EQ(view.markPoint1(), QPoint(100, 200));
    // Clicking the mark button again clears both points.
    QTest::mouseClick(mark, Qt::LeftButton);
    EXPECT_TRUE(view.markPoint1().isNull() && view.markPoint2().isNull());
    EXPECT_TRUE(waitUntil([&] { return !view.markLabel(1)->isVisible() && !view.markLabel(2)->isVisible(); }));
}

TEST_F(PaperImageViewTest, ADragBeyondTheRangeOnOneAxisStillScrollsTheOther)
{
    appendViewSurface(model, {1, 1, 1, writeSheet(dir.path(), "a.png", 1200, 1600)});
    ASSERT_TRUE(show(1));
    // At 100% the image is larger than the area in both directions, so both scroll bars have room
    // to move.
    ASSERT_TRUE(zoomTo(QStringLiteral("100%")));
    settle();
    QScrollBar *h = view.scrollArea()->horizontalScrollBar();
    QScrollBar *v = view.scrollArea()->verticalScrollBar();
    ASSERT_GT(h->maximum(), 100);
    ASSERT_GT(v->maximum(), 100);
    // Only 10 px remain to the right, which puts the next drag out of range horizontally but not
    // vertically.
    h->setValue(h->maximum() - 10);
    v->setValue(200);
    // Dragging left moves the view right: 60 px more than the range has.
    dragBy(view.imageLabel(), QPoint(300, 300), QPoint(-70, 50));
    // A step that would pass the end is dropped for that axis, not shortened to the 10 px that
    // remain. The vertical bar still follows the 50 px: 200 - 50 = 150.
    EXPECT_EQ(h->value(), h->maximum() - 10);
    EXPECT_EQ(v->value(), 150);
    // Within range both axes follow.
    dragBy(view.imageLabel(), QPoint(300, 300), QPoint(40, -30));
    // Dragging right by 40 takes the bar from 10 to 50 below its maximum, and dragging up by 30
    // takes the other from 150 to 180.
    EXPECT_EQ(h->value(), h->maximum() - 50);
    EXPECT_EQ(v->value(), 180);
}

TEST_F(PaperImageViewTest, AResultForASurfaceNoLongerShownIsDropped)
{
    appendViewSurface(model, {1, 1, 1, writeSheet(dir.path(), "big.png", 2400, 3200)});
    appendViewSurface(model, {2, 1, 2, writeSheet(dir.path(), "small.png", 300, 400)});
    // There is no wait here on purpose: the large image should still be loading when surface 2 is
    // asked for.
    view.showSurface(1);
    ASSERT_TRUE(show(2));
    // Waiting for the pool and then handling events gives a late result for surface 1 the chance
    // to arrive before the checks. Without these two lines the test could pass just because that
    // result was still on its way.
    QThreadPool::globalInstance()->waitForDone();
    settle();
    EXPECT_EQ(view.currentSurfaceId(), 2);
    EXPECT_EQ(view.image().size(), QSize(300, 400));
}

TEST_F(PaperImageViewTest, AMissingFileOrAnUnknownSurfaceShowsAnEmptyImage)
{
    appendViewSurface(model, {1, 1, 1, writeSheet(dir.path(), "a.png", 300, 400)});
    // This path is never written, so the surface is in the model but its image cannot be read.
    appendViewSurface(model, {2, 1, 2, dir.filePath("gone.png")});
    ASSERT_TRUE(show(1));
    ASSERT_TRUE(show(2));
    EXPECT_TRUE(view.image().isNull());
    // A known surface stays current even when its image is missing. An id that is not in the model
    // leaves -1 instead.
    EXPECT_EQ(view.currentSurfaceId(), 2);
    ASSERT_TRUE(show(99));
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(view.currentSurfaceId(), -1);
    // With no current surface there is nothing to go back to, but going on is still possible.
    EXPECT_FALSE(button("btnPre")->isEnabled());
    EXPECT_TRUE(button("btnNext")->isEnabled());
    // A null image: rotation does nothing, zoom changes the scale only.
    QTest::mouseClick(button("btnLeft"), Qt::LeftButton);
    EXPECT_TRUE(view.image().isNull());
}

TEST_F(PaperImageViewTest, TheFullSizeButtonShowsTheTurnedImageEnlarged)
{
    appendViewSurface(model, {1, 1, 1, writeSheet(dir.path(), "a.png", 300, 400)});
    ASSERT_TRUE(show(1));
    // The turn makes 300 x 400 into 400 x 300, so the size seen in the viewer tells whether it
    // received the turned image.
    QTest::mouseClick(button("btnLeft"), Qt::LeftButton);
    QSize shown;
    bool maximized = false;
    QTimer poll;
    poll.setInterval(10);
    // The click on btnOrgImg does not return while the viewer is open, so the viewer has to be
    // inspected and closed from a timer that runs meanwhile. The timer must be started before that
    // click, and it stops itself before closing the viewer so that no further tick repeats the
    // work.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *big = qobject_cast<QBigImageView *>(w);
            if (big && big->isVisible()) {
                poll.stop();
                shown = big->pixmapItem()->pixmap().size();
                // Filling the available screen area counts as well, for platforms where the window
                // does not report itself as maximized.
                maximized = big->isMaximized() || big->geometry() == QGuiApplication::primaryScreen()->availableGeometry();
                QTest::mouseClick(big->closeButton(), Qt::LeftButton);
            }
        }
    });
    poll.start();
    QTest::mouseClick(button("btnOrgImg"), Qt::LeftButton); // runs the viewer until it is closed
    EXPECT_EQ(shown, QSize(400, 300));
    EXPECT_TRUE(maximized);
    // With no image the button opens nothing.
    ASSERT_TRUE(show(99));
    // The timer is stopped by now, so nothing in the test would close a viewer that opened here.
    QTest::mouseClick(button("btnOrgImg"), Qt::LeftButton);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QBigImageView *>(w) && w->isVisible());
}

TEST_F(PaperImageViewTest, PreviousAndNextButtonsAskTheOwner)
{
    for (int i = 1; i <= 3; ++i)
        appendViewSurface(model, {i, 1, i, writeSheet(dir.path(), QStringLiteral("%1.png").arg(i), 100, 140)});
    // The middle surface has a neighbour on each side. On the last one btnNext is disabled and a
    // click would give no signal.
    ASSERT_TRUE(show(2));
    QSignalSpy next(&view, &PaperImageView::requestNextSurface);
    QSignalSpy previous(&view, &PaperImageView::requestPreSurface);
    QTest::mouseClick(button("btnNext"), Qt::LeftButton);
    QTest::mouseClick(button("btnPre"), Qt::LeftButton);
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(previous.count(), 1);
}

TEST_F(PaperImageViewTest, ToolbarModes)
{
    view.setToolViewMode(true);
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("widgetTool"))->isVisible());
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("widgetToolView"))->isVisible());
    // The view toolbar is left before the buttons are checked, because a child of a hidden widget
    // reports isVisible() as false whatever its own setting is.
    view.setToolViewMode(false);
    view.setEditToolsVisible(false);
    EXPECT_FALSE(button("btnMark")->isVisible());
    EXPECT_FALSE(button("btnLeft")->isVisible());
    EXPECT_TRUE(button("btnOrgImg")->isVisible());
}

// Remote images: a 404 and a server that never answers both give an empty
// image and no message.
class PaperImageViewRemoteTest : public PaperImageViewTest
{
protected:
    void SetUp() override
    {
        // The base part comes first: it checks the temporary directory, which the server then uses
        // as its root.
        PaperImageViewTest::SetUp();
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), dir.path()});
        standin::ObjectStorage::install(*server);
        exams = std::make_unique<standin::ExamRoutes>(*server);
        ASSERT_TRUE(server->start(0));
        QDir(dir.path()).mkpath(QStringLiteral("storage/paper"));
        // The file lies where the path built by url() leads, so /storage/paper/s1.png is answered
        // with this 400 x 560 image.
        writeSheet(dir.path() + QStringLiteral("/storage/paper"), QStringLiteral("s1.png"), 400, 560);
    }
    // The server is stopped here, while the view and the routes still exist; the members are
    // destroyed only after TearDown().
    void TearDown() override { server->stop(); }
    QString url(const QString &name) { return server->baseUrl() + QStringLiteral("/storage/paper/") + name; }
    bool noMessageShown()
    {
        // A message box is a window of its own even when it has a parent, so it is found among the
        // top-level widgets.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && qobject_cast<QMessageBox *>(w))
                return false;
        return true;
    }

    std::unique_ptr<standin::StandInServer> server;
    // The routes are built on the server, so they are declared after it and destroyed before it.
    std::unique_ptr<standin::ExamRoutes> exams;
};

TEST_F(PaperImageViewRemoteTest, DownloadsTheImage)
{
    appendViewSurface(model, {1, 1, 1, url(QStringLiteral("s1.png"))});
    ASSERT_TRUE(show(1));
    EXPECT_EQ(view.image().size(), QSize(400, 560));
}

TEST_F(PaperImageViewRemoteTest, A404GivesAnEmptyImage)
{
    appendViewSurface(model, {1, 1, 1, url(QStringLiteral("missing.png"))});
    ASSERT_TRUE(show(1));
    EXPECT_TRUE(view.image().isNull());
    // Exactly one request means that a 404 is taken as final and not tried again.
    EXPECT_EQ(server->countRequests(QStringLiteral("/storage/paper/missing.png")), 1);
    EXPECT_TRUE(noMessageShown());
}

TEST_F(PaperImageViewRemoteTest, AHungServerTimesOutToAnEmptyImage)
{
    EXPECT_EQ(view.downloadTimeout(), 30000);
    // The three times belong together: the view gives up after 300 ms, the server holds its answer
    // for 20000, and the limit of 15000 below lies between them. A load that ends under the limit
    // can only have been ended by the view.
    exams->script(QStringLiteral("storage:paper/s1.png"), {standin::ExamRoutes::Answer::Stall, 20000, -1});
    // The time-out has to be set before the surface is shown, as the default of 30000 would
    // outlast the server's delay.
    view.setDownloadTimeout(300);
    appendViewSurface(model, {1, 1, 1, url(QStringLiteral("s1.png"))});
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(show(1));
    EXPECT_LT(clock.elapsed(), 15000) << "ended by the time-out, not by the server";
    EXPECT_TRUE(view.image().isNull());
    EXPECT_TRUE(noMessageShown());
}

TEST_F(PaperImageViewRemoteTest, TheGuiKeepsTurningWhileADownloadIsPending)
{
    exams->script(QStringLiteral("storage:paper/s1.png"), {standin::ExamRoutes::Answer::Stall, 400, -1});
    appendViewSurface(model, {1, 1, 1, url(QStringLiteral("s1.png"))});
    appendViewSurface(model, {2, 1, 2, writeSheet(dir.path(), "local.png", 200, 280)});
    view.showSurface(1);
    // showSurface returned at once; another surface can be chosen meanwhile,
    // and the late download does not replace it.
    EXPECT_TRUE(view.isLoading());
    ASSERT_TRUE(show(2));
    // The local image is half the size of s1.png, so the size tells which of the two is on screen.
    EXPECT_EQ(view.image().size(), QSize(200, 280));
}
