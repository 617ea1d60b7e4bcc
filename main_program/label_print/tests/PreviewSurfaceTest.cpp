// The paged preview surface and the enlarged page preview: fitting, when a
// page is recorded, page turns, clicks, quarter-step zoom and own paging.
#include "BarcodePrintPreviewWidget.h"
#include "QBigBarcodePreview.h"

#include "SmallWidgets.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tallmark::test::waitUntil;

// A page of w x h pixels at 96 dpi (the surface fits pages at that size).
QPageSize pageOf96(int w, int h) { return QPageSize(QSizeF(w * 72.0 / 96, h * 72.0 / 96), QPageSize::Point); }

// The surface as a child of a shown window, so that it gets its sizes at once.
struct Surface
{
    Surface()
    {
        host.resize(1200, 1000);
        host.show();
        widget = new BarcodePrintPreviewWidget(&host);
        QObject::connect(widget, &BarcodePrintPreviewWidget::requestPaint, [this](QPainter *painter, int page) {
            asked.append(page);
            // The left half of the page black, in the recording's pixels.
            const QSize size = widget->pageSize().sizePixels(painter->device()->logicalDpiX());
            painter->fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::black);
        });
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    QWidget host;
    BarcodePrintPreviewWidget *widget = nullptr;
    QList<int> asked;
};

TEST(PreviewSurface, FitsThePageWithoutEnlargingIt)
{
    struct Case
    {
        QSize widget;
        QRect page;
    };
    const QList<Case> cases = {
        {{1000, 900}, {300, 150, 400, 600}},
        {{300, 900}, {0, 225, 300, 450}},
        {{1000, 300}, {400, 0, 200, 300}},
        {{300, 500}, {0, 25, 300, 450}},
    };
    Surface s;
    s.widget->setPages(pageOf96(400, 600), 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.widget.width() * 10000 + c.widget.height());
        s.widget->setGeometry(QRect(QPoint(0, 0), c.widget));
        EXPECT_EQ(s.widget->pageRect(), c.page);
    }
}

// A page is recorded once per setPages or page turn; repaints and resizes
// replay the recording, scaled into the page rectangle.
TEST(PreviewSurface, RecordsOncePerPageTurn)
{
    Surface s;
    s.widget->setGeometry(0, 0, 1000, 900);
    QSignalSpy sized(s.widget, &BarcodePrintPreviewWidget::previwSizeChanged);
    s.widget->setPages(pageOf96(400, 600), 3);
    EXPECT_EQ(s.asked, QList<int>{1});
    EXPECT_EQ(sized.count(), 1);
    s.widget->repaint();
    s.widget->setGeometry(0, 0, 700, 800);
    s.widget->repaint();
    EXPECT_EQ(s.asked, QList<int>{1});

    // The recording shows up in the page rectangle, scaled: left half black.
    const QImage shot = s.widget->grab().toImage();
    const QRect page = s.widget->pageRect();
    EXPECT_EQ(QColor(shot.pixel(page.left() + page.width() / 4, page.center().y())), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(page.left() + 3 * page.width() / 4, page.center().y())), QColor(Qt::white));

    QSignalSpy turned(s.widget, &BarcodePrintPreviewWidget::currentPageChanged);
    s.widget->nextPage();
    EXPECT_EQ(turned.count(), 1);
    EXPECT_EQ(s.asked, QList<int>{1}); // recorded at the next paint
    s.widget->repaint();
    s.widget->repaint();
    EXPECT_EQ(s.asked, (QList<int>{1, 2}));
    s.widget->setPages(pageOf96(400, 600), 3);
    EXPECT_EQ(s.asked, (QList<int>{1, 2, 2}));
}

TEST(PreviewSurface, PageCountsAndTurns)
{
    Surface s;
    s.widget->setGeometry(0, 0, 1000, 900);
    QSignalSpy turned(s.widget, &BarcodePrintPreviewWidget::currentPageChanged);

    // No pages: page 1 of 0, an empty white page, nothing asked.
    s.widget->setPages(pageOf96(400, 600), 0);
    EXPECT_EQ(s.widget->currentPage(), 1);
    EXPECT_TRUE(s.asked.isEmpty());
    EXPECT_FALSE(s.widget->pageRect().isEmpty());
    s.widget->repaint();
    EXPECT_TRUE(s.asked.isEmpty());
    const QImage blank = s.widget->grab().toImage();
    EXPECT_EQ(QColor(blank.pixel(s.widget->pageRect().center())), QColor(Qt::white));
    s.widget->nextPage();
    s.widget->prevPage();
    EXPECT_EQ(turned.count(), 0);

    s.widget->setPages(pageOf96(400, 600), 5);
    for (int i = 0; i < 3; ++i)
        s.widget->nextPage();
    EXPECT_EQ(s.widget->currentPage(), 4);
    EXPECT_EQ(turned.count(), 3);
    // A count at or above the page keeps it; below it goes back to page 1,
    // without a page-turn signal.
    s.asked.clear();
    s.widget->setPages(pageOf96(400, 600), 4);
    EXPECT_EQ(s.widget->currentPage(), 4);
    EXPECT_EQ(s.asked, QList<int>{4});
    s.widget->setPages(pageOf96(400, 600), 3);
    EXPECT_EQ(s.widget->currentPage(), 1);
    EXPECT_EQ(s.asked, (QList<int>{4, 1}));
    EXPECT_EQ(turned.count(), 3);
    // Nothing beyond either end.
    s.widget->prevPage();
    EXPECT_EQ(s.widget->currentPage(), 1);
    s.widget->nextPage();
    s.widget->nextPage();
    s.widget->nextPage();
    EXPECT_EQ(s.widget->currentPage(), 3);
    EXPECT_EQ(turned.count(), 5);
}

void sendMouse(QWidget *widget, QEvent::Type type, QPoint at)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST(PreviewSurface, ClickedOnlyOnThePage)
{
    Surface s;
    s.widget->setGeometry(0, 0, 1000, 900);
    s.widget->setPages(pageOf96(400, 600), 1);
    QSignalSpy clicked(s.widget, &BarcodePrintPreviewWidget::clicked);
    const QPoint outside(50, 50);
    const QPoint inside = s.widget->pageRect().center();
    sendMouse(s.widget, QEvent::MouseButtonPress, outside);
    sendMouse(s.widget, QEvent::MouseButtonRelease, outside);
    EXPECT_EQ(clicked.count(), 0);
    // A double click: release, double click, release.
    sendMouse(s.widget, QEvent::MouseButtonPress, inside);
    sendMouse(s.widget, QEvent::MouseButtonRelease, inside);
    sendMouse(s.widget, QEvent::MouseButtonDblClick, inside);
    sendMouse(s.widget, QEvent::MouseButtonRelease, inside);
    EXPECT_EQ(clicked.count(), 3);
}

// The enlarged preview of a page 600 px wide and 1000 px high (in the
// recording's pixels) in a 1400 x 800 dialog.
class BigPreview : public ::testing::Test
{
protected:
    void open(int count, int current)
    {
        const double dpi = QPicture().logicalDpiX();
        dialog.resize(1400, 800);
        QObject::connect(&dialog, &QBigBarcodePreview::requestPaint,
                         [this](QPainter *, int page) { asked.append(page); });
        dialog.setPages(QPageSize(QSizeF(600 * 72.0 / dpi, 1000 * 72.0 / dpi), QPageSize::Point), count, current);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
    }
    QString scaleText() { return dialog.findChild<QLabel *>(QStringLiteral("labelScaleView"))->text(); }
    QPushButton *button(const char *name) { return dialog.findChild<QPushButton *>(QLatin1String(name)); }
    void setScale(double scale) { dialog.view()->zoom(float(scale / dialog.view()->currentScale())); }

    QBigBarcodePreview dialog;
    QList<int> asked;
};

TEST_F(BigPreview, FitsTheWindowAndZoomsInQuarterSteps)
{
    open(5, 3);
    EXPECT_NEAR(dialog.view()->currentScale(), 0.8, 1e-4);
    EXPECT_EQ(scaleText(), QStringLiteral("80%"));
    QTest::mouseClick(button("btnZoomoutView"), Qt::LeftButton); // plus
    EXPECT_NEAR(dialog.view()->currentScale(), 1.0, 1e-4);
    EXPECT_EQ(scaleText(), QStringLiteral("100%"));
    setScale(0.8);
    QTest::mouseClick(button("btnZoominView"), Qt::LeftButton); // minus
    EXPECT_NEAR(dialog.view()->currentScale(), 0.5, 1e-4);
    EXPECT_EQ(scaleText(), QStringLiteral("50%"));

    struct Case
    {
        double from;
        const char *button;
        double to;
    };
    const QList<Case> clamps = {
        {0.25, "btnZoominView", 0.25}, {10.0, "btnZoomoutView", 10.0}, {0.1, "btnZoominView", 0.25},
        {0.1, "btnZoomoutView", 0.25}, {9.8, "btnZoomoutView", 10.0},
    };
    for (const Case &c : clamps) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.from).arg(QLatin1String(c.button)).toStdString());
        setScale(c.from);
        QSignalSpy changed(dialog.view(), &MyGraphicsView::scaleChanged);
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        EXPECT_NEAR(dialog.view()->currentScale(), c.to, 1e-4);
        EXPECT_EQ(changed.isEmpty(), c.from == c.to);
    }
    setScale(0.09);
    EXPECT_EQ(scaleText(), QStringLiteral(" 9%"));
}

TEST_F(BigPreview, PagesOnItsOwn)
{
    open(5, 3);
    EXPECT_EQ(asked, QList<int>{3});
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("labelYema"))->text(), QStringLiteral("3/5页"));
    EXPECT_TRUE(button("btnPrePage")->isEnabled());
    EXPECT_TRUE(button("btnNextPage")->isEnabled());
    QTest::mouseClick(button("btnNextPage"), Qt::LeftButton);
    QTest::mouseClick(button("btnNextPage"), Qt::LeftButton);
    EXPECT_EQ(dialog.currentPage(), 5);
    EXPECT_FALSE(button("btnNextPage")->isEnabled());
    QTest::mouseClick(button("btnNextPage"), Qt::LeftButton);
    EXPECT_EQ(dialog.currentPage(), 5);
    EXPECT_EQ(asked, (QList<int>{3, 4, 5}));
    // Zooming replays the recording; it asks for no page.
    QTest::mouseClick(button("btnZoomoutView"), Qt::LeftButton);
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(BigPreview, SinglePageHasNoPaging)
{
    open(1, 1);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("labelYema"))->text(), QStringLiteral("1/1页"));
    EXPECT_FALSE(button("btnPrePage")->isEnabled());
    EXPECT_FALSE(button("btnNextPage")->isEnabled());
}

// Paging in the enlarged preview leaves the surface it was opened from alone.
TEST(BigPreviewFromSurface, LeavesTheSurfacePage)
{
    Surface s;
    s.widget->setGeometry(0, 0, 800, 800);
    s.widget->setPages(pageOf96(400, 600), 5);
    s.widget->nextPage();
    s.widget->nextPage();
    QBigBarcodePreview dialog;
    QObject::connect(&dialog, &QBigBarcodePreview::requestPaint, s.widget, &BarcodePrintPreviewWidget::requestPaint);
    dialog.setPages(s.widget->pageSize(), s.widget->pageCount(), s.widget->currentPage());
    dialog.resize(900, 700);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return s.asked.contains(3); }));
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnPrePage")), Qt::LeftButton);
    EXPECT_EQ(dialog.currentPage(), 2);
    dialog.close();
    EXPECT_EQ(s.widget->currentPage(), 3);
}

} // namespace
