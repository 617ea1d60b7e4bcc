/*
 * Decides which regions a framed rectangle or a whole page turns into. planFramedRegions refuses a
 * tiny frame, truncates the rest to whole pixels and, for the types that have a detector, checks
 * the finding against that type's rules; a grid finding that fails is replaced by the frame with
 * default grid values. planAutomaticLocatingMarks runs the mark detector over the whole page and
 * keeps marks near the outer extent. Both pass marks through repeatsLocatingMark, and fromMatrix
 * sizes a detected grid through matrixExtent.
 */
#include "RegionCreation.h"

#include "SchemaModel.h"
#include "Trevance.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

using M = SchemaModel;

constexpr double kMinFrame = 10.0;
constexpr int kMinMark = 15;
constexpr int kEdgeReach = 30;
constexpr int kMinContentWidth = 50;
constexpr int kMinContentHeight = 10;

// A float truncated toward zero, held inside the int range (a grid no card
// can print reads as the largest one).
int truncated(float v)
{
    if (!std::isfinite(v))
        return 0;
    const float t = std::trunc(v);
    // float(INT_MAX) rounds up to 2147483648, one past the largest int, so equality must be caught
    // here too; casting that value would be undefined.
    if (t >= float(INT_MAX))
        return INT_MAX;
    if (t <= float(INT_MIN))
        return INT_MIN;
    return int(t);
}

int truncated(double v)
{
    if (!std::isfinite(v))
        return 0;
    // A double holds both int limits exactly, so clamping is enough before the cast, unlike in the
    // float version.
    return int(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
}

PlannedRegion plain(int type, int x, int y, int w, int h)
{
    PlannedRegion r;
    r.type = type;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

PlannedRegion grid(int type, int x, int y, int w, int h, int rows, int cols, int optionWidth, int optionHeight)
{
    PlannedRegion r = plain(type, x, y, w, h);
    r.matrix = true;
    r.rows = rows;
    r.cols = cols;
    r.optionWidth = optionWidth;
    r.optionHeight = optionHeight;
    return r;
}

PlannedRegion fromMatrix(int type, const IDF::MATRIX &m)
{
    const QSize extent = matrixExtent(m);
    return grid(type, m.x, m.y, extent.width(), extent.height(), m.rows, m.cols, truncated(m.option_width),
                truncated(m.option_height));
}

QString translated(const char *text)
{
    return QCoreApplication::translate("SchemaEditWidget", text);
}

} // namespace

QString FramingPlan::message() const
{
    switch (refusal) {
    case FrameTooSmall:
        return translated("框选的区域太小!");
    case ContentNotFound:
        return translated("识别内容区域失败!");
    case ContentTooSmall:
        return translated("内容区域太小!");
    case Accepted:
        break;
    }
    return QString();
}

QSize matrixExtent(const IDF::MATRIX &m)
{
    // There is one gap fewer than there are columns: 4 options of 30 with gaps of 10 give (30 +
    // 10) * 4 - 10 = 150.
    const float w = (m.option_width + m.col_gap) * float(m.cols) - m.col_gap;
    const float h = (m.option_height + m.row_gap) * float(m.rows) - m.row_gap;
    return QSize(truncated(w), truncated(h));
}

bool repeatsLocatingMark(const QRect &mark, const QVector<QRect> &existing)
{
    const qint64 markArea = qint64(mark.width()) * mark.height();
    for (const QRect &e : existing) {
        const QRect common = mark.intersected(e);
        if (common.isEmpty())
            continue;
        const qint64 smaller = std::min(markArea, qint64(e.width()) * e.height());
        // Doubling the overlap avoids a division, and 64 bits keep the products from overflowing.
        // Two marks of 20 x 20 sharing 10 x 20 pixels both stay (400 is not more than 400), while
        // a shared 11 x 20 counts as a repeat (440).
        if (smaller > 0 && 2 * qint64(common.width()) * common.height() > smaller)
            return true;
    }
    return false;
}

FramingPlan planFramedRegions(AssitImg *page, int type, const QRectF &frame, const QVector<QRect> &locatingMarks)
{
    FramingPlan plan;
    // Compared before truncation, so a side of 9.9 is refused and 10.0 passes.
    if (frame.width() < kMinFrame || frame.height() < kMinFrame) {
        plan.refusal = FramingPlan::FrameTooSmall;
        return plan;
    }
    const int x = truncated(frame.x());
    const int y = truncated(frame.y());
    const int w = truncated(frame.width());
    const int h = truncated(frame.height());

    switch (type) {
    case M::LocatePoint: {
        std::vector<IDF::Rect> found;
        detectLocatPoint(page, x, y, w, h, found);
        // Starts with the marks already on the page and grows with each accepted one, so two
        // findings of the same mark in one frame give one region.
        QVector<QRect> kept = locatingMarks;
        for (const IDF::Rect &r : found) {
            const QRect mark(r.x, r.y, r.width, r.height);
            if (repeatsLocatingMark(mark, kept))
                continue;
            kept.append(mark);
            plan.regions.append(plain(type, r.x, r.y, r.width, r.height));
        }
        break;
    }
    case M::Quekao: {
        IDF::MATRIX m;
        if (detectMatrix(page, x, y, w, h, m) && m.rows == 1 && m.cols == 1)
            plan.regions.append(fromMatrix(type, m));
        else
            plan.regions.append(grid(type, x, y, w, h, 1, 1, w, h));
        break;
    }
    case M::Tiantu: {
        IDF::MATRIX m;
        // Ten rows match the ten digit names the template writer gives this type; a finding of 10
        // x 1 or 9 x 4 is dropped for a 10 x 2 grid over the frame.
        if (detectMatrix(page, x, y, w, h, m) && m.rows == 10 && m.cols >= 2 && m.cols <= 13)
            plan.regions.append(fromMatrix(type, m));
        else
            plan.regions.append(grid(type, x, y, w, h, 10, 2, 30, 20));
        break;
    }
    case M::Keguanti: {
        IDF::MATRIX m;
        if (detectMatrix(page, x, y, w, h, m) && (m.rows > 1 || m.cols > 1))
            plan.regions.append(fromMatrix(type, m));
        else
            plan.regions.append(grid(type, x, y, w, h, 1, 1, 30, 20));
        break;
    }
    case M::Xuanzuoti: {
        IDF::MATRIX m;
        if (detectXuanzuotiMatrix(page, x, y, w, h, m) && m.rows == 1 && m.cols > 1)
            plan.regions.append(fromMatrix(type, m));
        else
            plan.regions.append(grid(type, x, y, w, h, 1, 1, 30, 20));
        break;
    }
    case M::Tiaoma:
    case M::Zhuguanti:
    case M::InfoMaskArea:
        plan.regions.append(plain(type, x, y, w, h));
        break;
    case M::Yanzhengqu: {
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (!detectContentArea(page, x, y, w, h, cx, cy, cw, ch)) {
            plan.refusal = FramingPlan::ContentNotFound;
            break;
        }
        // Measured on the content found, not on the frame; 50 x 10 is the smallest that passes,
        // and the content rectangle becomes the region.
        if (cw < kMinContentWidth || ch < kMinContentHeight) {
            plan.refusal = FramingPlan::ContentTooSmall;
            break;
        }
        plan.regions.append(plain(type, cx, cy, cw, ch));
        break;
    }
    default:
        // Line-cross and feature-area locators come only from templates
        // made elsewhere; other values are no region.
        break;
    }
    return plan;
}

QVector<PlannedRegion> planAutomaticLocatingMarks(AssitImg *page, const QVector<QRect> &locatingMarks)
{
    QVector<PlannedRegion> out;
    const int pageWidth = imageWidth(page);
    const int pageHeight = imageHeight(page);
    if (pageWidth <= 0 || pageHeight <= 0)
        return out;
    std::vector<IDF::Rect> found;
    detectLocatPoint(page, 0, 0, pageWidth, pageHeight, found);

    // Small findings go before the extent is measured, so a speck at the page edge cannot stretch
    // it and put larger marks out of reach.
    std::vector<IDF::Rect> marks;
    for (const IDF::Rect &r : found)
        if (r.width >= kMinMark && r.height >= kMinMark)
            marks.push_back(r);
    // The extent of all marks, right and bottom edges inclusive.
    qint64 minX = pageWidth, minY = pageHeight, maxX = 0, maxY = 0;
    for (const IDF::Rect &r : marks) {
        minX = std::min<qint64>(minX, r.x);
        minY = std::min<qint64>(minY, r.y);
        maxX = std::max<qint64>(maxX, qint64(r.x) + r.width - 1);
        maxY = std::max<qint64>(maxY, qint64(r.y) + r.height - 1);
    }
    QVector<QRect> kept = locatingMarks;
    for (const IDF::Rect &r : marks) {
        // One side is enough. With minX at 40, a mark starting at x = 70 still counts, and one at
        // 71 needs another side to qualify.
        const bool nearEdge = r.x <= minX + kEdgeReach || r.y <= minY + kEdgeReach
                              || qint64(r.x) + r.width >= maxX - kEdgeReach
                              || qint64(r.y) + r.height >= maxY - kEdgeReach;
        if (!nearEdge)
            continue;
        const QRect mark(r.x, r.y, r.width, r.height);
        if (repeatsLocatingMark(mark, kept))
            continue;
        kept.append(mark);
        out.append(plain(M::LocatePoint, r.x, r.y, r.width, r.height));
    }
    return out;
}
