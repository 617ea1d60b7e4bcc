#pragma once

#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QPointer>
#include <QSize>

class QObject;

// A scanned page in a graphics scene, drawn so that its printed lines stay
// visible at every scale. Shown smaller than its own pixels, the page is
// drawn from a copy reduced to the size it has on screen, in which every
// screen pixel is the average of the page pixels under it: a line one page
// pixel wide stays a visible grey line instead of dropping out where the
// plain sampling of a scaled pixmap steps over it. The reduced copy is made
// off the GUI thread; until it is there the page is drawn with smooth
// (bilinear) sampling. At its own size and larger the page is drawn as a
// plain pixmap item draws it.
class ScaledPageItem : public QGraphicsPixmapItem
{
public:
    explicit ScaledPageItem(const QPixmap &pixmap, QGraphicsItem *parent = nullptr);
    ~ScaledPageItem() override;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The size of the reduced copy drawn now (empty while none is there).
    QSize reducedSize() const { return m_reduced.size(); }
    // Whether a reduced copy is being made.
    bool isReducing() const { return !m_pendingSize.isEmpty(); }

    // The on-screen size of the page under a painter's transformation.
    static QSize screenSize(const QSize &pageSize, const QTransform &transform);
    // The page averaged down to `size` (every pixel the mean of the page
    // pixels under it).
    static QImage reduced(const QImage &page, const QSize &size);

private:
    void requestReduced(const QSize &size);

    QPixmap m_reduced;
    QSize m_pendingSize;
    qint64 m_pixmapKey = 0;
    QPointer<QObject> m_relay; // receives the reduced copies on the GUI thread
};
