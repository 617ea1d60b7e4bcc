/*
 * Shows an image in the viewer at a known fitted scale, then checks how the buttons, the wheel and
 * closing change the scale, its percentage label and the image. The button names run against their
 * effect: zoomOut enlarges and zoomIn shrinks. Buttons move along quarters between 0.25 and 10,
 * while a wheel notch can leave that grid, as 0.5 to 0.55 does.
 */
#include "QBigImageView.h"
#include "SmallWidgets.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A viewer of a known size showing an image whose fitted scale is `fit`
// (the image is as wide as the dialog at 1 / fit and much lower than it).
struct Viewer
{
    QBigImageView view;
    explicit Viewer(double fit)
    {
        view.resize(1000, 800);
        view.show();
        // Rounded to whole pixels: a fit of 0.18 gives 5556, which fits at 0.17999, hence the
        // tolerances in the tests. At a height of 40 the width decides the fit.
        QPixmap image(static_cast<int>(1000 / fit + 0.5), 40);
        image.fill(Qt::white);
        view.setImage(image);
    }
    double scale() const { return view.graphicsView()->currentScale(); }
    void zoomIn() { QTest::mouseClick(view.zoomInButton(), Qt::LeftButton); }
    void zoomOut() { QTest::mouseClick(view.zoomOutButton(), Qt::LeftButton); }
};

} // namespace

TEST(BigImageView, FitsTheImageToTheDialog)
{
    Viewer v(0.5);
    EXPECT_NEAR(v.scale(), 0.5, 1e-4);
    EXPECT_EQ(v.view.scaleLabel()->text(), QStringLiteral("50%"));
    EXPECT_TRUE(v.view.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(v.view.testAttribute(Qt::WA_TranslucentBackground));
}

TEST(BigImageView, QuarterStepsFromAFittedScale)
{
    // A step starts from the scale rounded to whole quarters: 1.1 is 4.4 quarters, so 4, and goes
    // to 3 (0.75) or 5 (1.25). 0.3 is 1.2 quarters, so 1, and enlarging gives 2 (0.5).
    struct Case
    {
        double fit;
        bool zoomOut; // "zoomout" enlarges
        double expected;
    } cases[] = {
        {0.18, false, 0.18}, // one quarter rounded: nothing below it
        {0.18, true, 0.5},
        {0.3, false, 0.3},   // also one quarter, although 0.25 is smaller
        {0.3, true, 0.5},
        {1.1, false, 0.75},
        {1.1, true, 1.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fit " << c.fit << (c.zoomOut ? " zoomout" : " zoomin"));
        Viewer v(c.fit);
        ASSERT_NEAR(v.scale(), c.fit, 1e-3);
        if (c.zoomOut)
            v.zoomOut();
        else
            v.zoomIn();
        EXPECT_NEAR(v.scale(), c.expected, 1e-3);
    }
}

TEST(BigImageView, StopsAtTenAndAtAQuarter)
{
    Viewer v(0.5);
    // From 0.5 it takes 38 steps to reach 10, and 39 back down to 0.25, so 60 clicks run past
    // either limit.
    for (int i = 0; i < 60; ++i)
        v.zoomOut();
    EXPECT_NEAR(v.scale(), 10.0, 1e-3);
    EXPECT_EQ(v.view.scaleLabel()->text(), QStringLiteral("1000%"));
    for (int i = 0; i < 60; ++i)
        v.zoomIn();
    EXPECT_NEAR(v.scale(), 0.25, 1e-4);
    EXPECT_EQ(v.view.scaleLabel()->text(), QStringLiteral("25%"));
    // Created only at the lower limit, so it counts just the one click that must change nothing.
    QSignalSpy changed(v.view.graphicsView(), &MyGraphicsView::scaleChanged);
    v.zoomIn();
    EXPECT_EQ(changed.count(), 0);
}

TEST(BigImageView, ANullImageShowsNothingAndKeepsTheScale)
{
    Viewer v(0.5);
    v.view.setImage(QPixmap());
    EXPECT_NEAR(v.scale(), 0.5, 1e-4);
    EXPECT_FALSE(v.view.pixmapItem()->pixmap().isNull()); // the earlier image stays
    QBigImageView fresh;
    fresh.resize(600, 400);
    fresh.show();
    fresh.setImage(QPixmap());
    EXPECT_DOUBLE_EQ(fresh.graphicsView()->currentScale(), 1.0);
    EXPECT_TRUE(fresh.pixmapItem()->pixmap().isNull());
}

TEST(BigImageView, TheViewsOwnWheelZoomUpdatesTheLabel)
{
    Viewer v(0.5);
    QWidget *viewport = v.view.graphicsView()->viewport();
    const QPoint at(viewport->width() / 2, viewport->height() / 2);
    // An angle delta of 120 is one notch of a common wheel; the event goes to the viewport, where
    // a scroll area takes its wheel input.
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_NEAR(v.scale(), 0.55, 1e-3);
    EXPECT_EQ(v.view.scaleLabel()->text(), QStringLiteral("55%"));
}

TEST(BigImageView, CloseEmptiesTheImageAndEndsTheRun)
{
    Viewer v(0.5);
    // Queued before exec, which blocks until the dialog closes; the click then comes from its
    // event loop.
    QTimer::singleShot(0, [&] { QTest::mouseClick(v.view.closeButton(), Qt::LeftButton); });
    v.view.exec();
    EXPECT_TRUE(v.view.pixmapItem()->pixmap().isNull());
    EXPECT_FALSE(v.view.isVisible());
}
