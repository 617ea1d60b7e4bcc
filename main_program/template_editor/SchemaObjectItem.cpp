/*
 * Draws the regions of a page as graphics-scene items. The factory at the end picks the class from
 * the row's type cell, and setIndex then ties the item to its row and loads the rectangle.
 * Painting combines that rectangle, the selected flag and, for grids, the row, column and box
 * sizes pushed in through setters. Labels and question texts are not copied but read from the
 * model through cell() during each paint. The shared frame, label and matrix painters live in the
 * base classes, so a subclass mostly chooses which of them to call.
 */
#include "SchemaObjectItem.h"

#include "SchemaModel.h"

#include "os/CardLimits.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

using M = SchemaModel;

const QMarginsF FrameMargins(3, 3, 3, 3);
const QMarginsF GridMargins(4, 4, 4, 4);
const QMarginsF LabelledMargins(4, 24, 4, 4);

// The label of a student-number region by its kind (cell 11).
QString studentIdLabel(const QString &base, int studentIdType)
{
    switch (studentIdType) {
    case 0:
        return base + QStringLiteral("(NORVEL号)");
    case 1:
        return base + QStringLiteral("(考号)");
    case 2:
        return base + QStringLiteral("(学号)");
    default:
        return base;
    }
}

// Gap between `count` boxes of `size` spread over `extent`, single precision.
float optionGap(qreal extent, int size, int count)
{
    // A single box has no gap, and returning here also avoids dividing by zero. Otherwise, for
    // extent 100 and four boxes of 20, the gap is (100 - 80) / 3 = 6.67. The product is taken in
    // 64 bits so a large size times count cannot overflow.
    if (count < 2)
        return 0.0f;
    return (float(extent) - float(qint64(size) * count)) / float(count - 1);
}

// Left (or top) of the k-th box: (size + gap) x k + origin, to the nearest
// integer, halves towards positive infinity.
int optionAt(qreal origin, int k, int size, float gap)
{
    // With size 20, gap 6.67 and origin 10, boxes 0 to 3 start at 10, 37, 63 and 90. Rounding each
    // position from the origin, rather than adding up rounded steps, keeps the error from
    // accumulating: the last box ends at 110, exactly the region's edge.
    const float offset = (float(size) + gap) * float(k);
    const double v = std::floor(double(offset) + origin + 0.5);
    // This test has to come before the clamp, which would let a NaN through; the clamp in turn
    // keeps the conversion to int defined.
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(v, double(INT_MIN), double(INT_MAX)));
}

} // namespace

// --- SchemaObjectItem

SchemaObjectItem::SchemaObjectItem()
    : SchemaObjectItem(FrameMargins)
{
}

SchemaObjectItem::SchemaObjectItem(const QMarginsF &margins)
    : margins_(margins)
{
}

SchemaObjectItem::~SchemaObjectItem() = default;

QRectF SchemaObjectItem::boundingRect() const
{
    return bounding_;
}

void SchemaObjectItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    paintFrame(painter, object_.adjusted(-1.5, -1.5, 1.5, 1.5));
    painter->restore();
}

void SchemaObjectItem::setObjectRect(const QRectF &rect)
{
    object_ = rect;
    // Must run before bounding_ changes, because the scene still needs the old boundingRect() to
    // repaint and re-index the area being left. object_ may be set earlier since boundingRect()
    // does not read it.
    prepareGeometryChange();
    bounding_ = rect.marginsAdded(margins_);
    update();
}

QRectF SchemaObjectItem::objectRect() const
{
    return object_;
}

void SchemaObjectItem::setIndex(const QModelIndex &index)
{
    // Stored first because the cell() calls below read through index_. Being persistent, it
    // follows the row when others are inserted or removed, and turns invalid if the row itself
    // goes.
    index_ = index.isValid() ? index.sibling(index.row(), M::ObjectId) : index;
    if (!index.isValid())
        return;
    // Only the rectangle is refreshed here. A grid's rows, columns and box sizes stay as they were
    // until its setters are called.
    setObjectRect(QRectF(M::cellInt(cell(M::ObjectX)), M::cellInt(cell(M::ObjectY)),
                         M::cellInt(cell(M::ObjectWidth)), M::cellInt(cell(M::ObjectHeight))));
}

QModelIndex SchemaObjectItem::index() const
{
    return index_;
}

QVariant SchemaObjectItem::cell(int column) const
{
    if (!index_.isValid())
        return QVariant();
    return index_.sibling(index_.row(), column).data(Qt::EditRole);
}

int SchemaObjectItem::objectType() const
{
    return M::cellInt(cell(M::ObjectType));
}

QColor SchemaObjectItem::frameColor(bool selected)
{
    return selected ? QColor(43, 212, 141, 255) : QColor(255, 147, 0, 255);
}

QColor SchemaObjectItem::fillColor(bool selected)
{
    return selected ? QColor(40, 212, 137, 153) : QColor(255, 147, 0, 153);
}

QColor SchemaObjectItem::labelColor(bool selected)
{
    return selected ? QColor(19, 193, 124, 255) : QColor(255, 147, 0, 255);
}

QColor SchemaObjectItem::boxOutlineColor(bool selected)
{
    return selected ? QColor(143, 255, 0, 255) : QColor(255, 239, 32, 255);
}

QColor SchemaObjectItem::areaTextColor()
{
    return QColor(43, 52, 64, 255);
}

QColor SchemaObjectItem::maskBorderColor()
{
    return QColor(43, 212, 141, 255);
}

QFont SchemaObjectItem::itemFont(int pointSize)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(pointSize);
    return font;
}

QPen SchemaObjectItem::itemPen(const QColor &color, qreal width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

void SchemaObjectItem::paintFrame(QPainter *painter, const QRectF &rect) const
{
    painter->setPen(itemPen(frameColor(selected_), 3));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    // The fill covers the same grown rectangle, so it also overlays the inner half of the pen
    // stroke.
    painter->fillRect(rect, fillColor(selected_));
}

void SchemaObjectItem::paintLabel(QPainter *painter, const QString &text) const
{
    painter->setPen(itemPen(labelColor(selected_), 1));
    painter->setFont(itemFont(12));
    painter->drawText(QPointF(object_.left(), object_.top() - 9), text);
}

// --- labelled rectangles

TextSchemaObjectItem::TextSchemaObjectItem()
    : SchemaObjectItem(LabelledMargins)
{
}

void TextSchemaObjectItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    paintLabel(painter, labelText());
    paintFrame(painter, objectRect().adjusted(-1.5, -1.5, 1.5, 1.5));
    painter->restore();
}

QString YanzhengquItem::labelText() const
{
    return QStringLiteral("定位区域");
}

QString TiaomaItem::labelText() const
{
    return studentIdLabel(QStringLiteral("条形码"), SchemaModel::cellInt(cell(SchemaModel::ObjectStudentIdType)));
}

// --- option grids

MatrixItem::MatrixItem()
    : MatrixItem(GridMargins)
{
}

MatrixItem::MatrixItem(const QMarginsF &margins)
    : SchemaObjectItem(margins)
{
}

void MatrixItem::setCols(int cols)
{
    cols_ = cols;
    update();
}

void MatrixItem::setRows(int rows)
{
    rows_ = rows;
    update();
}

void MatrixItem::setOptionWidth(int width)
{
    optionWidth_ = width;
    update();
}

void MatrixItem::setOptionHeight(int height)
{
    optionHeight_ = height;
    update();
}

QVector<QRect> MatrixItem::optionRects() const
{
    QVector<QRect> boxes;
    // The 64-bit product keeps the limit test itself from overflowing, and it precedes reserve()
    // so that absurd cell values never cause a huge allocation.
    if (rows_ <= 0 || cols_ <= 0 || qint64(rows_) * cols_ > MaxPaintedBoxes)
        return boxes;
    // The refusal check returns a text, and an empty one means the size is accepted. Both the
    // region and a single box have to pass.
    const QRectF r = objectRect();
    // A region or box of a size no card has gets no boxes: its boxes would
    // reach past the int range of their rectangles.
    if (!platform::cardRegionRefusal(r.x(), r.y(), r.width(), r.height()).isEmpty()
        || !platform::cardRegionRefusal(0, 0, optionWidth_, optionHeight_).isEmpty())
        return boxes;
    const float colGap = optionGap(r.width(), optionWidth_, cols_);
    const float rowGap = optionGap(r.height(), optionHeight_, rows_);
    boxes.reserve(rows_ * cols_);
    for (int i = 0; i < rows_; ++i) {
        const int top = optionAt(r.top(), i, optionHeight_, rowGap);
        for (int j = 0; j < cols_; ++j)
            boxes.append(QRect(optionAt(r.left(), j, optionWidth_, colGap), top, optionWidth_, optionHeight_));
    }
    return boxes;
}

void MatrixItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    paintMatrix(painter);
    painter->restore();
}

void MatrixItem::paintMatrix(QPainter *painter) const
{
    const bool selected = isObjectSelected();
    painter->setPen(itemPen(frameColor(selected), 3));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(objectRect().adjusted(-2.5, -2.5, 2.5, 2.5));

    const QColor fill = fillColor(selected);
    painter->setPen(itemPen(boxOutlineColor(selected), 1));
    for (const QRect &box : optionRects()) {
        painter->fillRect(box, fill);
        // Moving the outline half a unit inwards keeps the 1-wide pen wholly inside the box, so
        // the painted edge matches the rectangle that optionRects() reports.
        painter->drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

KeGuanTiItem::KeGuanTiItem()
    : MatrixItem(LabelledMargins)
{
}

void KeGuanTiItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    paintLabel(painter, cell(SchemaModel::ObjectQuestionsText).toString());
    paintMatrix(painter);
    painter->restore();
}

TiantuItem::TiantuItem()
    : MatrixItem(LabelledMargins)
{
}

void TiantuItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    paintLabel(painter, labelText());
    paintMatrix(painter);
    painter->restore();
}

QString TiantuItem::labelText() const
{
    return studentIdLabel(QStringLiteral("填涂"), SchemaModel::cellInt(cell(SchemaModel::ObjectStudentIdType)));
}

// --- the information mask and the subjective area

QImage InfomaskareaItem::patternTile()
{
    // Built once on first use and then handed out as implicitly shared copies. The tile is four 4
    // x 4 squares, light at top left and bottom right, each with a fine one-pixel chequer. For
    // example, (0, 0) is light with an even sum and gets 238, while (5, 0) is dark with an odd sum
    // and gets 119; blue stays 127 throughout.
    static const QImage tile = [] {
        QImage image(8, 8, QImage::Format_RGBA8888);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool light = (x < 4) == (y < 4);
                const bool odd = (x + y) % 2 == 1;
                // (alpha, red, green, blue)
                int a, r, g;
                if (light)
                    a = r = g = odd ? 255 : 238;
                else
                    a = r = g = odd ? 119 : 102;
                image.setPixel(x, y, qRgba(r, g, 127, a));
            }
        }
        return image;
    }();
    return tile;
}

void InfomaskareaItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    // The rectangle has to be mapped while the view's transform is still in place; after the
    // reset, the pen and the pattern are no longer scaled. restore() brings the transform back for
    // the items painted next. The selected flag is not consulted, so the mask looks the same
    // either way.
    const QRectF device = painter->worldTransform().mapRect(boundingRect());
    painter->resetTransform();
    painter->setPen(itemPen(maskBorderColor(), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(device);
    painter->fillRect(device, QBrush(patternTile()));
    painter->restore();
}

void ZhuguantiItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    const QRectF r = objectRect();
    paintFrame(painter, r.adjusted(-1.5, -1.5, 1.5, 1.5));
    painter->setPen(itemPen(areaTextColor(), 1));
    painter->setFont(itemFont(12));
    // The text rectangle is the region shifted down by 5, which keeps the first line clear of the
    // frame.
    painter->drawText(QRectF(r.left(), r.top() + 5, r.width(), r.height()), Qt::AlignHCenter | Qt::AlignTop,
                      cell(SchemaModel::ObjectQuestionsText).toString());
    painter->restore();
}

// --- the factory

SchemaObjectItem *createSchemaObjectItem(const QModelIndex &index)
{
    if (!index.isValid())
        return nullptr;
    const int type = M::cellInt(index.sibling(index.row(), M::ObjectType).data(Qt::EditRole));
    SchemaObjectItem *item = nullptr;
    // For the grid types this points to the same object as item and gives access to the MatrixItem
    // setters; it stays null for the others.
    MatrixItem *grid = nullptr;
    switch (type) {
    case M::LocatePoint: item = new LocatePointItem; break;
    case M::LocateLineCross: item = new LocateLineCrossItem; break;
    case M::LocateFeatureArea: item = new LocateFeatureAreaItem; break;
    case M::Quekao: item = grid = new QuekaoItem; break;
    case M::Tiantu: item = grid = new TiantuItem; break;
    case M::Tiaoma: item = new TiaomaItem; break;
    case M::Keguanti: item = grid = new KeGuanTiItem; break;
    case M::Zhuguanti: item = new ZhuguantiItem; break;
    case M::Xuanzuoti: item = grid = new XuanzuotiItem; break;
    case M::InfoMaskArea: item = new InfomaskareaItem; break;
    case M::Yanzhengqu: item = new YanzhengquItem; break;
    // Returns before anything has been allocated, so an unknown type leaks nothing and callers
    // must expect null.
    default: return nullptr;
    }
    // Has to precede the grid setters, whose values are read with item->cell() and would be empty
    // without an index.
    item->setIndex(index);
    if (grid) {
        grid->setRows(M::cellInt(item->cell(M::ObjectRows)));
        grid->setCols(M::cellInt(item->cell(M::ObjectCols)));
        grid->setOptionWidth(M::cellInt(item->cell(M::ObjectOptionWidth)));
        grid->setOptionHeight(M::cellInt(item->cell(M::ObjectOptionHeight)));
    }
    return item;
}
