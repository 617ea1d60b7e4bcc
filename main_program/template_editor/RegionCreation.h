#pragma once

// What a rectangle framed on a template page becomes: the image assistant
// finds what is printed inside the frame, and the rules of each region type
// decide whether its finding is taken or the frame itself is used with the
// type's defaults. Also the locating marks found on a whole page. Plain
// functions over the page image; they hand out no ids and touch no model.

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

struct AssitImg;
namespace IDF {
struct MATRIX;
}

struct PlannedRegion
{
    int type = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The option grid of types 4, 5, 7 and 9 (cells 6 to 9 of the row).
    bool matrix = false;
    int rows = 0;
    int cols = 0;
    int optionWidth = 0;
    int optionHeight = 0;

    QRect rect() const { return QRect(x, y, width, height); }
    bool operator==(const PlannedRegion &o) const
    {
        return type == o.type && x == o.x && y == o.y && width == o.width && height == o.height
               && matrix == o.matrix && rows == o.rows && cols == o.cols && optionWidth == o.optionWidth
               && optionHeight == o.optionHeight;
    }
};

struct FramingPlan
{
    enum Refusal {
        Accepted,        // the regions below are made (possibly none)
        FrameTooSmall,   // narrower or lower than 10 pixels
        ContentNotFound, // a verification frame with no ink found in it
        ContentTooSmall, // a verification frame whose ink is under 50 x 10
    };
    Refusal refusal = Accepted;
    QVector<PlannedRegion> regions; // in the order they are appended

    // The toast of a refusal ("" when accepted).
    QString message() const;
};

// The regions a frame of `type` makes on the page (`page` may be null: no
// detection finds anything then). Locating marks (type 1) are the marks found
// around the frame, less those that repeat one of `locatingMarks` (the type-1
// regions already on the page). Types outside 4 to 11 other than 1 make none.
FramingPlan planFramedRegions(AssitImg *page, int type, const QRectF &frame, const QVector<QRect> &locatingMarks);

// The locating marks of a whole page that lie near its outer extent: marks of
// at least 15 x 15 pixels found on the page, kept when they lie within 30
// pixels of the extent of all such marks on some side, in the order they are
// found, less those that repeat one of `locatingMarks`.
QVector<PlannedRegion> planAutomaticLocatingMarks(AssitImg *page, const QVector<QRect> &locatingMarks);

// The outer size of a detected grid as the editor stores it, each side in
// single precision and truncated: (option + gap) * count - gap.
QSize matrixExtent(const IDF::MATRIX &m);

// A detected mark repeats an existing one when they overlap by more than half
// of the smaller of the two.
bool repeatsLocatingMark(const QRect &mark, const QVector<QRect> &existing);
