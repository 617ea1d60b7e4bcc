#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QImage>
#include <QMarginsF>
#include <QPersistentModelIndex>
#include <QRect>
#include <QVector>

class QFont;
class QPen;

// Scene items of the template editor: one item per region row of the page
// shown. Scene coordinates are pixels of the page's working image, so a
// region's x, y, width and height cells (2 to 5) are scene coordinates as they
// stand.
//
// An item is a view of its region row: it keeps a persistent index to the row
// and copies of the row's rectangle and grid cells, and never writes the
// model. Items take no mouse, hover or keyboard input and set no item flags:
// all input goes to the mouse-tool overlay (SchemaMouseOperateTool), which
// finds items under the pointer, marks one selected and reads their
// rectangles. The editor sets the rectangle again (setIndex or
// setObjectRect) and the grid values (MatrixItem setters) when the row
// changes.
//
// The bounding rectangle is always the object rectangle grown by the class's
// margins: 3 on every side for the plain frames, 4 for the option grids, and
// 24 on top (4 elsewhere) for the classes that draw a label above the region.
class SchemaObjectItem : public QGraphicsItem
{
public:
    SchemaObjectItem();
    ~SchemaObjectItem() override;

    QRectF boundingRect() const override;
    // Frame of width 3 around the object rectangle grown by 1.5, filled.
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // Stores the region's rectangle (scene coordinates), announces the
    // geometry change, grows the bounding rectangle by the margins and
    // schedules a repaint.
    virtual void setObjectRect(const QRectF &rect);
    virtual QRectF objectRect() const;

    // Stores the index (any cell of the region row is taken as its cell 0).
    // A valid index also sets the object rectangle from cells 2 to 5, each
    // read as an int (fractional values round to the nearest integer); an
    // invalid one leaves the rectangles as they were.
    void setIndex(const QModelIndex &index);
    QModelIndex index() const;

    // The selected flag chooses the selected colours. Only the overlay's
    // selection tool writes it, and repaints the item after each change.
    void setObjectSelected(bool selected) { selected_ = selected; }
    bool isObjectSelected() const { return selected_; }

    // Cell `column` of the region row; invalid without a valid index.
    QVariant cell(int column) const;
    // The region type (cell 1), 0 without a valid index.
    int objectType() const;

    // The colours of the region frames, selected or not.
    static QColor frameColor(bool selected);
    static QColor fillColor(bool selected);
    static QColor labelColor(bool selected);
    static QColor boxOutlineColor(bool selected);
    static QColor areaTextColor();
    static QColor maskBorderColor();
    // The font family of every text drawn on the page, at a point size.
    static QFont itemFont(int pointSize);

protected:
    explicit SchemaObjectItem(const QMarginsF &margins);

    // Solid, square-capped, bevel-joined pen.
    static QPen itemPen(const QColor &color, qreal width);
    // The frame and fill of the plain classes, around `rect`.
    void paintFrame(QPainter *painter, const QRectF &rect) const;
    // A label whose base line starts 9 units above the object's top left.
    void paintLabel(QPainter *painter, const QString &text) const;

private:
    QRectF bounding_;
    QRectF object_;
    bool selected_ = false;
    QPersistentModelIndex index_;
    QMarginsF margins_;
};

// Base of the labelled rectangles: the label above the region, then the
// frame.
class TextSchemaObjectItem : public SchemaObjectItem
{
public:
    TextSchemaObjectItem();

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    virtual QString labelText() const = 0;
};

// Type 11: a line of text used to locate the page.
class YanzhengquItem : public TextSchemaObjectItem
{
public:
    QString labelText() const override;
};

// Type 6: the student-number barcode; labelled by its student-number kind.
class TiaomaItem : public TextSchemaObjectItem
{
public:
    QString labelText() const override;
};

// Base of the option grids: an outer frame and rows x cols option boxes
// spread evenly over the region (the region itself is not filled).
class MatrixItem : public SchemaObjectItem
{
public:
    MatrixItem();

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // Each stores the value and schedules a repaint; the bounding rectangle
    // does not change.
    void setCols(int cols);
    void setRows(int rows);
    void setOptionWidth(int width);
    void setOptionHeight(int height);
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int optionWidth() const { return optionWidth_; }
    int optionHeight() const { return optionHeight_; }

    // The option boxes row by row, where they are painted: the gaps between
    // boxes are (extent - count x box) / (count - 1) in single precision (0
    // for fewer than two boxes, negative when the boxes do not fit, so they
    // overlap), and each box's left and top are rounded to the nearest
    // integer, halves up. The same positions are written to the template
    // JSON. Empty when rows or cols is 0 or below, or when the grid has more
    // boxes than a card can print (such a grid draws only its frame).
    QVector<QRect> optionRects() const;

    // Above this many boxes a grid is not a card's and only its frame is drawn.
    static constexpr qint64 MaxPaintedBoxes = 100000;

protected:
    explicit MatrixItem(const QMarginsF &margins);
    void paintMatrix(QPainter *painter) const;

private:
    int cols_ = 0;
    int rows_ = 0;
    int optionWidth_ = 0;
    int optionHeight_ = 0;
};

// Type 7: objective items; labelled by their question text (cell 15).
class KeGuanTiItem : public MatrixItem
{
public:
    KeGuanTiItem();
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
};

// Type 4: the absence mark.
class QuekaoItem : public MatrixItem
{
};

// Type 5: the filled-in student-number grid; labelled by its student-number
// kind.
class TiantuItem : public MatrixItem
{
public:
    TiantuItem();
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    virtual QString labelText() const;
};

// Type 9: the optional-question choice marks.
class XuanzuotiItem : public MatrixItem
{
};

// Type 1: a locating mark.
class LocatePointItem : public SchemaObjectItem
{
};

// Type 2: a line-cross locator.
class LocateLineCrossItem : public SchemaObjectItem
{
};

// Type 3: a feature-area locator.
class LocateFeatureAreaItem : public SchemaObjectItem
{
};

// Type 10: the information mask (seal) area. Drawn in device pixels, so its
// 2-pixel border and its 8 x 8 chequered pattern keep their screen size at
// every zoom.
class InfomaskareaItem : public SchemaObjectItem
{
public:
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The 8 x 8 tile of the pattern (RGBA8888).
    static QImage patternTile();
};

// Type 8: a subjective answer area, with its question text (cell 15) at the
// top.
class ZhuguantiItem : public SchemaObjectItem
{
public:
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
};

// The item of a region row (any cell of the row), by its type: null for a
// type outside 1 to 11. The item has the row's index and rectangle, and the
// grid types (4, 5, 7, 9) also its rows, cols and option sizes (cells 6 to
// 9). The caller owns the item and adds it to the scene.
SchemaObjectItem *createSchemaObjectItem(const QModelIndex &index);
