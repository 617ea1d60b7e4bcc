/*
 * Turns sizes and coordinates into a refusal sentence, or an empty string when they may belong to
 * a card. The stricter page check turns away negative sides and hands the rest to the other, which
 * ends with the pixel limit for images.
 */
#include "CardLimits.h"

#include "ImageFiles.h"

#include <cmath>

namespace platform {

QString cardPageSizeRefusal(qint64 width, qint64 height)
{
    if (width > kMaxCardPageSide || height > kMaxCardPageSide)
        return QStringLiteral("页面尺寸 %1×%2 超出范围（每边至多 %3 像素）").arg(width).arg(height).arg(kMaxCardPageSide);
    // Comes after the side check, since the casts to int hold only for sides that small. A side of
    // 0 or -1 skips the pixel limit.
    if (width > 0 && height > 0) {
        const QString why = pageRefusal(QSize(int(width), int(height)), [] {
            ImageLimits limits = imageLimits();
            limits.minSide = 0;
            return limits;
        }());
        if (!why.isEmpty())
            return QStringLiteral("页面%1").arg(why);
    }
    return QString();
}

QString cardPageRefusal(qint64 width, qint64 height)
{
    if (width < 0 || height < 0)
        return QStringLiteral("页面尺寸 %1×%2 不是题卡的尺寸").arg(width).arg(height);
    return cardPageSizeRefusal(width, height);
}

QString cardRegionRefusal(double x, double y, double width, double height)
{
    for (const double v : {x, y, width, height})
        if (!std::isfinite(v) || std::fabs(v) > kMaxCardRegionExtent)
            return QStringLiteral("区域 (%1, %2, %3×%4) 超出页面范围（坐标和尺寸至多 %5 像素）")
                .arg(x, 0, 'g', 12)
                .arg(y, 0, 'g', 12)
                .arg(width, 0, 'g', 12)
                .arg(height, 0, 'g', 12)
                .arg(kMaxCardRegionExtent);
    return QString();
}

} // namespace platform
