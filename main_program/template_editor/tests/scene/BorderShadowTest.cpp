// The attribute frame's shadow, rendered with its widget.
#include "BorderShadow.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A 200 x 100 red widget at (30, 30) in a transparent host, its shadow on.
QImage renderShadowed(QSize size = QSize(200, 100))
{
    QWidget host;
    host.resize(300, 200);
    auto *source = new QWidget(&host);
    source->setGeometry(QRect(QPoint(30, 30), size));
    source->setAutoFillBackground(true);
    QPalette palette = source->palette();
    palette.setColor(QPalette::Window, QColor(200, 30, 30));
    source->setPalette(palette);
    source->setGraphicsEffect(new BorderShadow);
    QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(BorderShadow, BoundingRectGrowsLeftTopAndBottom)
{
    BorderShadow shadow;
    EXPECT_EQ(shadow.boundingRectFor(QRectF(10, 20, 200, 100)), QRectF(5, 15, 205, 110));
}

// Around a 200 x 100 source the innermost ring lies between (0, 0)-(209, 99)
// and (-1, -1)-(210, 100) with alpha 76, the outermost between (-4, -4)-(213,
// 103) and (-5, -5)-(214, 104) with alpha 15; the source is drawn where it
// stands.
TEST(BorderShadow, RingsFadeOutwardsAroundTheSource)
{
    const QImage image = renderShadowed();
    const QPoint origin(30, 30);
    auto alphaAt = [&](int x, int y) { return qAlpha(image.pixel(origin + QPoint(x, y))); };
    const int alphas[] = {76, 60, 45, 30, 15};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(::testing::Message() << "ring " << k);
        EXPECT_NEAR(alphaAt(-1 - k, 50), alphas[k], 1);   // left
        EXPECT_NEAR(alphaAt(100, -1 - k), alphas[k], 1);  // top
        EXPECT_NEAR(alphaAt(100, 100 + k), alphas[k], 1); // bottom
        EXPECT_NEAR(alphaAt(190, -1 - k), alphas[k], 1);  // top, near the right-hand end
    }
    // Nothing beyond the outermost ring. The effect's area keeps the source's
    // right edge, so on a widget the rings show left, above and below only.
    EXPECT_EQ(alphaAt(-6, 50), 0);
    EXPECT_EQ(alphaAt(212, 50), 0);
    EXPECT_EQ(alphaAt(100, -6), 0);
    EXPECT_EQ(alphaAt(100, 105), 0);
    EXPECT_EQ(image.pixelColor(origin + QPoint(100, 50)), QColor(200, 30, 30));
    EXPECT_EQ(image.pixelColor(origin + QPoint(0, 0)), QColor(200, 30, 30));
    // The corners are rounded: the ring's corner pixel stays clear.
    EXPECT_EQ(alphaAt(-5, -5), 0);
}
