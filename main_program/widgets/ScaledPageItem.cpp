#include "ScaledPageItem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QThreadPool>

#include <cmath>

namespace {

// Below this share of its own size the page is drawn from a reduced copy.
constexpr double kReduceBelow = 0.97;

} // namespace

ScaledPageItem::ScaledPageItem(const QPixmap &pixmap, QGraphicsItem *parent)
    : QGraphicsPixmapItem(pixmap, parent), m_relay(new QObject)
{
}

ScaledPageItem::~ScaledPageItem()
{
    // A copy still being made finds no receiver and is dropped.
    delete m_relay.data();
}

QSize ScaledPageItem::screenSize(const QSize &pageSize, const QTransform &transform)
{
    const double sx = std::hypot(transform.m11(), transform.m12());
    const double sy = std::hypot(transform.m21(), transform.m22());
    return QSize(std::max(1, int(std::lround(pageSize.width() * sx))),
                 std::max(1, int(std::lround(pageSize.height() * sy))));
}

QImage ScaledPageItem::reduced(const QImage &page, const QSize &size)
{
    // Qt's smooth scaling averages every source pixel that falls into a
    // target pixel when it shrinks an image.
    return page.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ScaledPageItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    const QPixmap page = pixmap();
    if (page.isNull()) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    if (page.cacheKey() != m_pixmapKey) {
        // Another page: what was reduced belongs to the old one.
        m_pixmapKey = page.cacheKey();
        m_reduced = QPixmap();
        m_pendingSize = QSize();
    }
    const QSize onScreen = screenSize(page.size(), painter->worldTransform());
    if (onScreen.width() >= page.width() * kReduceBelow && onScreen.height() >= page.height() * kReduceBelow) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    const QRectF target(offset(), QSizeF(page.size()));
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!m_reduced.isNull() && m_reduced.size() == onScreen) {
        painter->drawPixmap(target, m_reduced, QRectF(m_reduced.rect()));
    } else {
        requestReduced(onScreen);
        painter->drawPixmap(target, page, QRectF(page.rect()));
    }
    painter->restore();
}

void ScaledPageItem::requestReduced(const QSize &size)
{
    if (size == m_pendingSize || !m_relay)
        return;
    m_pendingSize = size;
    const QImage page = pixmap().toImage();
    const qint64 key = m_pixmapKey;
    QPointer<QObject> relay = m_relay;
    ScaledPageItem *self = this;
    QThreadPool::globalInstance()->start([page, size, key, relay, self] {
        const QImage small = reduced(page, size);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [small, size, key, relay, self] {
                // The item is alive exactly as long as its relay.
                if (!relay || self->m_pixmapKey != key || self->m_pendingSize != size)
                    return;
                self->m_pendingSize = QSize();
                self->m_reduced = QPixmap::fromImage(small);
                self->update();
            },
            Qt::QueuedConnection);
    });
}
