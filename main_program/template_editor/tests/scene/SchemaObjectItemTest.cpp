// Region items rendered into images at several zooms: colours at known
// pixels, labels, grids and the device-pixel mask pattern.
#include "SchemaObjectItem.h"
#include "SchemaTestModel.h"

#include <QGraphicsScene>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using M = SchemaModel;

// A page of one region row, its item alone in a scene.
struct OneRegion
{
    OneRegion(int type, const QRect &r, schematest::Cells extra = {})
    {
        schematest::addPage(model, QStringLiteral("p"), 600, 400);
        QStandardItem *cell0 = schematest::addRegion(model, 0, {
            {M::ObjectId, 10001}, {M::ObjectType, type},
            {M::ObjectX, r.x()}, {M::ObjectY, r.y()}, {M::ObjectWidth, r.width()}, {M::ObjectHeight, r.height()}});
        for (const auto &[column, value] : extra)
            cell0->parent()->child(cell0->row(), column)->setData(value, Qt::EditRole);
        item = createSchemaObjectItem(cell0->index());
        if (item)
            scene.addItem(item);
    }

    // The scene area `source` drawn at `zoom` over white.
    QImage render(const QRectF &source, qreal zoom)
    {
        QImage image((source.size() * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        scene.render(&painter, QRectF(image.rect()), source);
        return image;
    }

    SchemaModel model;
    QGraphicsScene scene;
    SchemaObjectItem *item = nullptr;
};

QColor over(const QColor &top, const QColor &below)
{
    const double a = top.alphaF();
    auto mix = [&](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

::testing::AssertionResult near(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.name().toStdString() << " expected "
                                         << expected.name().toStdString();
}

// The image pixel under scene point p of a render of `source` at `zoom`.
QColor at(const QImage &image, const QRectF &source, qreal zoom, const QPointF &p)
{
    const QPointF d = (p - source.topLeft()) * zoom;
    return image.pixelColor(int(std::floor(d.x())), int(std::floor(d.y())));
}

int countNear(const QImage &image, const QRect &area, const QColor &colour, int tolerance)
{
    int n = 0;
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y)
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x)
            if (near(image.pixelColor(x, y), colour, tolerance))
                ++n;
    return n;
}

const QColor White(255, 255, 255);

} // namespace

// Frame, fill and box-outline colours at known pixels, selected or not, at
// 100 % and 200 %: the frame 2.5 units outside the region, the region's fill
// at its centre, nothing 6 units out; for grids the outline and fill of a box
// and the unfilled gap between boxes.
TEST(SchemaObjectItemPaint, ColoursAtKnownPixels)
{
    struct Case
    {
        int type;
        bool grid;
    };
    const Case cases[] = {{M::LocatePoint, false}, {M::LocateFeatureArea, false}, {M::Zhuguanti, false},
                          {M::Yanzhengqu, false},  {M::Tiaoma, false},            {M::Quekao, true},
                          {M::Keguanti, true},     {M::Tiantu, true},             {M::Xuanzuoti, true}};
    const QRect r(40, 60, 120, 80);
    const QRectF source(0, 0, 200, 200);
    for (const Case &c : cases) {
        for (bool selected : {false, true}) {
            for (qreal zoom : {1.0, 2.0}) {
                SCOPED_TRACE(::testing::Message() << "type " << c.type << " selected " << selected << " zoom " << zoom);
                OneRegion one(c.type, r, {{M::ObjectRows, 2}, {M::ObjectCols, 3}, {M::ObjectOptionWidth, 20},
                                          {M::ObjectOptionHeight, 20}});
                ASSERT_NE(one.item, nullptr);
                one.item->setObjectSelected(selected);
                const QImage image = one.render(source, zoom);
                const qreal midY = r.top() + 45; // clear of labels, texts and boxes
                EXPECT_TRUE(near(at(image, source, zoom, {r.left() - 2.5, midY}),
                                 SchemaObjectItem::frameColor(selected)));
                EXPECT_TRUE(near(at(image, source, zoom, {r.right() + 3.5, midY}),
                                 SchemaObjectItem::frameColor(selected)));
                EXPECT_TRUE(near(at(image, source, zoom, {r.left() - 6.0, midY}), White));
                if (!c.grid) {
                    EXPECT_TRUE(near(at(image, source, zoom, {r.center().x() + 30.0, midY}),
                                     over(SchemaObjectItem::fillColor(selected), White)));
                    continue;
                }
                // Boxes at x 40, 90, 140 and y 60, 120 (gaps 30 and 40).
                EXPECT_TRUE(near(at(image, source, zoom, {50.0, 70.0}),
                                 over(SchemaObjectItem::fillColor(selected), White)));
                EXPECT_TRUE(near(at(image, source, zoom, {90.25, 70.0}), SchemaObjectItem::boxOutlineColor(selected)));
                EXPECT_TRUE(near(at(image, source, zoom, {109.75, 130.0}),
                                 SchemaObjectItem::boxOutlineColor(selected)));
                EXPECT_TRUE(near(at(image, source, zoom, {75.0, 70.0}), White)); // a gap: the region is not filled
                EXPECT_TRUE(near(at(image, source, zoom, {50.0, 100.0}), White));
            }
        }
    }
}

TEST(SchemaObjectItemPaint, AreaTextOfSubjectiveAreaUnderItsTop)
{
    OneRegion one(M::Zhuguanti, QRect(40, 60, 200, 100), {{M::ObjectQuestionsText, QStringLiteral("13-15题")}});
    const QRectF source(0, 0, 300, 200);
    for (bool selected : {false, true}) {
        one.item->setObjectSelected(selected);
        const QImage image = one.render(source, 1.0);
        // The text is centred at the top: some dark pixels in the area's top
        // band, none in its lower half.
        EXPECT_GT(countNear(image, QRect(40, 65, 200, 30), SchemaObjectItem::areaTextColor(), 40), 5);
        EXPECT_EQ(countNear(image, QRect(40, 115, 200, 40), SchemaObjectItem::areaTextColor(), 40), 0);
    }
}

TEST(SchemaObjectItemLabel, TextByClassAndStudentIdType)
{
    struct Case
    {
        int type;
        QVariant studentIdType;
        const char *expected;
    };
    const Case cases[] = {
        {M::Tiaoma, 0, "条形码(NORVEL号)"}, {M::Tiaoma, 1, "条形码(考号)"}, {M::Tiaoma, 2, "条形码(学号)"},
        {M::Tiaoma, 3, "条形码"},           {M::Tiaoma, -1, "条形码"},      {M::Tiaoma, QVariant(), "条形码(NORVEL号)"},
        {M::Tiantu, 0, "填涂(NORVEL号)"},   {M::Tiantu, 1, "填涂(考号)"},   {M::Tiantu, 2, "填涂(学号)"},
        {M::Tiantu, 3, "填涂"},             {M::Yanzhengqu, 2, "定位区域"},
    };
    for (const Case &c : cases) {
        OneRegion one(c.type, QRect(10, 40, 100, 50), {{M::ObjectStudentIdType, c.studentIdType}});
        QString label;
        if (auto *text = dynamic_cast<TextSchemaObjectItem *>(one.item))
            label = text->labelText();
        else if (auto *grid = dynamic_cast<TiantuItem *>(one.item))
            label = grid->labelText();
        EXPECT_EQ(label, QString::fromUtf8(c.expected)) << "type " << c.type << " kind " << c.studentIdType.toInt();
    }
}

// A region at the top edge of the page draws its label above the page, inside
// the 24 units of top margin of its bounding rectangle, at 100 % and 200 %.
TEST(SchemaObjectItemLabel, RegionAtTopEdgeDrawsLabelInsideItsMargin)
{
    const int types[] = {M::Yanzhengqu, M::Tiaoma, M::Tiantu, M::Keguanti};
    for (int type : types) {
        for (qreal zoom : {1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " zoom " << zoom);
            OneRegion one(type, QRect(20, 0, 220, 60),
                          {{M::ObjectStudentIdType, 1}, {M::ObjectQuestionsText, QStringLiteral("1-5题")},
                           {M::ObjectRows, 1}, {M::ObjectCols, 2}, {M::ObjectOptionWidth, 10},
                           {M::ObjectOptionHeight, 10}});
            EXPECT_EQ(one.item->boundingRect().top(), -24.0);
            const QRectF source(0, -40, 300, 120);
            const QImage image = one.render(source, zoom);
            const QColor label = SchemaObjectItem::labelColor(false);
            auto band = [&](qreal top, qreal bottom) {
                return QRect(0, int((top - source.top()) * zoom), image.width(), int((bottom - top) * zoom));
            };
            EXPECT_GT(countNear(image, band(-24, -3), label, 30), 10);
            EXPECT_EQ(countNear(image, band(-40, -24.5), label, 60), 0);
        }
    }
}

TEST(SchemaObjectItemGeometry, BoundingRectIsObjectRectGrownByClassMargins)
{
    struct Case
    {
        int type;
        QMarginsF margins;
    };
    const QMarginsF plain(3, 3, 3, 3), grid(4, 4, 4, 4), labelled(4, 24, 4, 4);
    const Case cases[] = {{M::LocatePoint, plain}, {M::LocateLineCross, plain}, {M::LocateFeatureArea, plain},
                          {M::Quekao, grid},       {M::Tiantu, labelled},       {M::Tiaoma, labelled},
                          {M::Keguanti, labelled}, {M::Zhuguanti, plain},       {M::Xuanzuoti, grid},
                          {M::InfoMaskArea, plain}, {M::Yanzhengqu, labelled}};
    const QRect r(100, 200, 50, 40);
    for (const Case &c : cases) {
        OneRegion one(c.type, r, {{M::ObjectRows, 2}, {M::ObjectCols, 2}});
        ASSERT_NE(one.item, nullptr) << c.type;
        EXPECT_EQ(one.item->objectRect(), QRectF(r)) << c.type;
        EXPECT_EQ(one.item->boundingRect(), QRectF(r).marginsAdded(c.margins)) << c.type;
        // Items take no input of their own and set no flags.
        EXPECT_EQ(one.item->flags(), QGraphicsItem::GraphicsItemFlags()) << c.type;
        EXPECT_FALSE(one.item->acceptHoverEvents()) << c.type;
        EXPECT_FALSE(one.item->isObjectSelected()) << c.type;
        if (auto *matrix = dynamic_cast<MatrixItem *>(one.item)) {
            matrix->setCols(7);
            matrix->setOptionWidth(3);
            EXPECT_EQ(one.item->boundingRect(), QRectF(r).marginsAdded(c.margins)) << c.type;
        }
    }
}

TEST(SchemaObjectItemGeometry, FactoryMakesTheClassOfEachTypeAndNoneOutside)
{
    struct Case
    {
        int type;
        bool (*is)(SchemaObjectItem *);
    };
    const Case cases[] = {
        {1, [](SchemaObjectItem *i) { return dynamic_cast<LocatePointItem *>(i) != nullptr; }},
        {2, [](SchemaObjectItem *i) { return dynamic_cast<LocateLineCrossItem *>(i) != nullptr; }},
        {3, [](SchemaObjectItem *i) { return dynamic_cast<LocateFeatureAreaItem *>(i) != nullptr; }},
        {4, [](SchemaObjectItem *i) { return dynamic_cast<QuekaoItem *>(i) != nullptr; }},
        {5, [](SchemaObjectItem *i) { return dynamic_cast<TiantuItem *>(i) != nullptr; }},
        {6, [](SchemaObjectItem *i) { return dynamic_cast<TiaomaItem *>(i) != nullptr; }},
        {7, [](SchemaObjectItem *i) { return dynamic_cast<KeGuanTiItem *>(i) != nullptr; }},
        {8, [](SchemaObjectItem *i) { return dynamic_cast<ZhuguantiItem *>(i) != nullptr; }},
        {9, [](SchemaObjectItem *i) { return dynamic_cast<XuanzuotiItem *>(i) != nullptr; }},
        {10, [](SchemaObjectItem *i) { return dynamic_cast<InfomaskareaItem *>(i) != nullptr; }},
        {11, [](SchemaObjectItem *i) { return dynamic_cast<YanzhengquItem *>(i) != nullptr; }},
    };
    for (const Case &c : cases) {
        OneRegion one(c.type, QRect(1, 2, 30, 40), {{M::ObjectRows, 5}, {M::ObjectCols, 4},
                                                    {M::ObjectOptionWidth, 6}, {M::ObjectOptionHeight, 7}});
        ASSERT_NE(one.item, nullptr) << c.type;
        EXPECT_TRUE(c.is(one.item)) << c.type;
        EXPECT_EQ(one.item->objectType(), c.type);
        if (auto *matrix = dynamic_cast<MatrixItem *>(one.item)) {
            EXPECT_EQ(matrix->rows(), 5);
            EXPECT_EQ(matrix->cols(), 4);
            EXPECT_EQ(matrix->optionWidth(), 6);
            EXPECT_EQ(matrix->optionHeight(), 7);
        }
    }
    for (int type : {0, 12, -1}) {
        OneRegion one(type, QRect(1, 2, 30, 40));
        EXPECT_EQ(one.item, nullptr) << type;
    }
}

// Cells moved on the page hold doubles; the item reads them rounded. An index
// that becomes invalid leaves the item as it was.
TEST(SchemaObjectItemGeometry, SetIndexRoundsCellsAndAnInvalidIndexChangesNothing)
{
    OneRegion one(M::LocatePoint, QRect(0, 0, 10, 10));
    const QModelIndex row = one.item->index();
    auto set = [&](int column, double v) { one.model.setData(row.sibling(row.row(), column), v, Qt::EditRole); };
    set(M::ObjectX, 100.6);
    set(M::ObjectY, 100.4);
    set(M::ObjectWidth, 50.5);
    set(M::ObjectHeight, 49.49);
    one.item->setIndex(row.sibling(row.row(), M::ObjectWidth)); // any cell names the row
    EXPECT_EQ(one.item->objectRect(), QRectF(101, 100, 51, 49));
    EXPECT_EQ(one.item->index(), row);

    one.item->setIndex(QModelIndex());
    EXPECT_FALSE(one.item->index().isValid());
    EXPECT_EQ(one.item->objectRect(), QRectF(101, 100, 51, 49));
    EXPECT_EQ(one.item->boundingRect(), QRectF(98, 97, 57, 55));
}

TEST(MatrixItemGeometry, OptionBoxesSpreadOverTheRegion)
{
    struct Case
    {
        QRect region;
        int rows, cols, ow, oh;
        QVector<int> lefts; // of the first row
        QVector<int> tops;  // of the first column
    };
    const Case cases[] = {
        {{100, 50, 190, 20}, 1, 4, 30, 20, {100, 153, 207, 260}, {50}}, // gap 23.33
        {{0, 0, 61, 20}, 1, 3, 20, 20, {0, 21, 41}, {0}},               // 20.5 rounds up to 21
        {{-30, -30, 61, 61}, 3, 3, 20, 20, {-30, -9, 11}, {-30, -9, 11}}, // -9.5 rounds up to -9
        {{0, 0, 40, 100}, 2, 3, 20, 20, {0, 10, 20}, {0, 80}},           // gap -10: overlapping boxes
        {{5, 5, 100, 100}, 1, 1, 20, 20, {5}, {5}},                      // one box: no gap
        {{5, 5, 100, 100}, 0, 4, 20, 20, {}, {}},
        {{5, 5, 100, 100}, 3, 0, 20, 20, {}, {}},
    };
    for (const Case &c : cases) {
        OneRegion one(M::Keguanti, c.region, {{M::ObjectRows, c.rows}, {M::ObjectCols, c.cols},
                                              {M::ObjectOptionWidth, c.ow}, {M::ObjectOptionHeight, c.oh}});
        auto *grid = dynamic_cast<MatrixItem *>(one.item);
        ASSERT_NE(grid, nullptr);
        const QVector<QRect> boxes = grid->optionRects();
        ASSERT_EQ(boxes.size(), c.lefts.size() * c.tops.size());
        for (int i = 0; i < c.tops.size(); ++i) {
            for (int j = 0; j < c.lefts.size(); ++j) {
                EXPECT_EQ(boxes.at(i * c.lefts.size() + j), QRect(c.lefts.at(j), c.tops.at(i), c.ow, c.oh))
                    << "region " << c.region.x() << "," << c.region.width() << " box " << i << "," << j;
            }
        }
    }
}

// A grid no card can print (a broken template: a million boxes and more) draws
// its frame at once instead of stalling the page.
TEST(MatrixItemGeometry, GridBeyondAnyCardDrawsOnlyItsFrame)
{
    OneRegion one(M::Keguanti, QRect(40, 40, 100, 100), {{M::ObjectRows, 100000}, {M::ObjectCols, 100000},
                                                         {M::ObjectOptionWidth, 1}, {M::ObjectOptionHeight, 1}});
    auto *grid = dynamic_cast<MatrixItem *>(one.item);
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->optionRects().isEmpty());
    const QImage image = one.render(QRectF(0, 0, 200, 200), 1.0);
    EXPECT_TRUE(near(image.pixelColor(37, 90), SchemaObjectItem::frameColor(false)));
    EXPECT_EQ(countNear(image, QRect(41, 41, 98, 98), White, 0), 98 * 98);

    grid->setRows(300);
    grid->setCols(300); // 90000 boxes: still drawn
    EXPECT_EQ(grid->optionRects().size(), 90000);
}

// A region or box of a size no card has (a broken template from the server)
// gets no boxes instead of boxes whose far edges wrap around the int range;
// the far corner of an A3 page at 600 dpi still gets its boxes.
TEST(MatrixItemGeometry, RegionsOfNoCardGetNoBoxes)
{
    const int intMax = std::numeric_limits<int>::max();
    struct Case
    {
        const char *what;
        QRect region;
        int ow, oh;
        int boxes;
    };
    const Case cases[] = {
        {"a region near the end of the int range", QRect(2147483000, 0, 600, 10), 1000, 10, 0},
        {"boxes of the largest width", QRect(0, 0, 100, 20), intMax, 10, 0},
        {"boxes of the smallest height", QRect(0, 0, 100, 20), 20, -intMax - 1, 0},
        {"a region of the largest height", QRect(0, 0, 100, intMax), 20, 10, 0},
        {"the far corner of A3 at 600 dpi", QRect(9000, 7000, 300, 40), 30, 20, 4},
    };
    for (const Case &c : cases) {
        OneRegion one(M::Keguanti, c.region, {{M::ObjectRows, 1}, {M::ObjectCols, 4},
                                              {M::ObjectOptionWidth, c.ow}, {M::ObjectOptionHeight, c.oh}});
        auto *grid = dynamic_cast<MatrixItem *>(one.item);
        ASSERT_NE(grid, nullptr);
        const QVector<QRect> boxes = grid->optionRects();
        EXPECT_EQ(boxes.size(), c.boxes) << c.what;
        for (const QRect &box : boxes)
            EXPECT_GE(box.right(), box.left()) << c.what;
        one.render(QRectF(0, 0, 50, 50), 1.0); // paints without boxes
    }
}

// Rows or cols 0 draw only the outer frame; overlapping boxes are all drawn,
// each box's left outline over the box before it.
TEST(MatrixItemPaint, EmptyGridDrawsFrameOnlyAndOverlappingBoxesAllShow)
{
    const QRectF source(0, 0, 200, 200);
    for (auto [rows, cols] : {std::pair{0, 4}, std::pair{3, 0}}) {
        OneRegion one(M::Quekao, QRect(40, 40, 100, 100), {{M::ObjectRows, rows}, {M::ObjectCols, cols},
                                                           {M::ObjectOptionWidth, 20}, {M::ObjectOptionHeight, 20}});
        const QImage image = one.render(source, 1.0);
        EXPECT_TRUE(near(image.pixelColor(37, 90), SchemaObjectItem::frameColor(false)));
        EXPECT_EQ(countNear(image, QRect(41, 41, 98, 98), White, 0), 98 * 98);
    }

    OneRegion one(M::Quekao, QRect(40, 40, 40, 20), {{M::ObjectRows, 1}, {M::ObjectCols, 3},
                                                     {M::ObjectOptionWidth, 20}, {M::ObjectOptionHeight, 20}});
    for (qreal zoom : {1.0, 2.0}) {
        const QImage image = one.render(source, zoom);
        for (int left : {40, 50, 60})
            EXPECT_TRUE(near(at(image, source, zoom, {left + 0.25, 50.0}), SchemaObjectItem::boxOutlineColor(false)))
                << left << " at zoom " << zoom;
        // Two fills over each other where boxes overlap.
        const QColor fill = SchemaObjectItem::fillColor(false);
        EXPECT_TRUE(near(at(image, source, zoom, {55.0, 50.0}), over(fill, over(fill, White))));
    }
}

// The information mask keeps a 2-pixel border (one pixel of it outside the
// pattern) and its 8 x 8 pattern in device pixels at every zoom.
TEST(InfomaskareaItemPaint, BorderAndPatternKeepTheirDevicePixelSize)
{
    const QImage tile = InfomaskareaItem::patternTile();
    ASSERT_EQ(tile.size(), QSize(8, 8));
    ASSERT_EQ(tile.format(), QImage::Format_RGBA8888);
    // (alpha, red, green, blue) of the four quadrants.
    EXPECT_EQ(tile.pixelColor(1, 0), QColor(255, 255, 127, 255));
    EXPECT_EQ(tile.pixelColor(0, 0), QColor(238, 238, 127, 238));
    EXPECT_EQ(tile.pixelColor(5, 0), QColor(119, 119, 127, 119));
    EXPECT_EQ(tile.pixelColor(4, 0), QColor(102, 102, 127, 102));
    EXPECT_EQ(tile.pixelColor(5, 5), QColor(238, 238, 127, 238));

    // Bounding rectangle (36, 56, 128, 88): whole device pixels at each zoom.
    OneRegion one(M::InfoMaskArea, QRect(39, 59, 122, 82));
    const QRectF source(0, 0, 200, 200);
    for (qreal zoom : {0.5, 1.0, 2.0, 4.0}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        const QImage image = one.render(source, zoom);
        const QRect device(int(36 * zoom), int(56 * zoom), int(128 * zoom), int(88 * zoom));
        const int midY = device.center().y();
        const int midX = device.center().x();
        for (QPoint outside : {QPoint(device.left() - 1, midY), QPoint(device.right() + 1, midY),
                               QPoint(midX, device.top() - 1), QPoint(midX, device.bottom() + 1)})
            EXPECT_TRUE(near(image.pixelColor(outside), SchemaObjectItem::maskBorderColor())) << outside.x() << "," << outside.y();
        for (QPoint beyond : {QPoint(device.left() - 2, midY), QPoint(device.right() + 2, midY),
                              QPoint(midX, device.top() - 2), QPoint(midX, device.bottom() + 2)})
            EXPECT_TRUE(near(image.pixelColor(beyond), White)) << beyond.x() << "," << beyond.y();
        // Inside, every pixel is the tile's pixel at (x mod 8, y mod 8) over white.
        int wrong = 0;
        for (int y = device.top() + 2; y < device.bottom() - 1; ++y)
            for (int x = device.left() + 2; x < device.right() - 1; ++x)
                if (!near(image.pixelColor(x, y), over(tile.pixelColor(x % 8, y % 8), White)))
                    ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}
