/*
 * Shows an image at a given scale, drawing only what a paint event exposes. setImage fixes the
 * widget's size and, when the scale shrinks the image, hands the reduction to a pool thread; the
 * result returns to the application's thread and triggers a repaint. Until then, and for
 * enlargements, paintEvent scales straight from the original. A generation number ties each result
 * to its request.
 */
#include "PaperImageLabel.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QThreadPool>

PaperImageLabel::PaperImageLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

bool PaperImageLabel::reducedCopyReady() const { return !m_wantReduced || !m_reduced.isNull(); }

void PaperImageLabel::setImage(const QImage &image, double scale)
{
    // Sizes are cut to whole pixels: 1001 at 0.5 becomes 500.
    const QSize size = image.isNull() ? QSize(0, 0)
                                      : QSize(static_cast<int>(image.width() * scale),
                                              static_cast<int>(image.height() * scale));
    const bool sameImage = image.cacheKey() == m_image.cacheKey();
    if (sameImage && size == m_scaledSize) {
        update();
        return;
    }
    m_image = image;
    m_scaledSize = size;
    m_reduced = QImage();
    // Outdates a reduction still running for the previous image or size, so its late result is
    // dropped.
    ++m_reducedGeneration;
    m_wantReduced = false;
    setFixedSize(size);
    if (!image.isNull() && !size.isEmpty()) {
        if (size == image.size()) {
            m_reduced = image; // shared, no copy
        } else if (size.width() < image.width() || size.height() < image.height()) {
            // A reduced copy, smoothly scaled off the GUI thread.
            m_wantReduced = true;
            const quint64 generation = m_reducedGeneration;
            QPointer<PaperImageLabel> self(this);
            QThreadPool::globalInstance()->start([self, generation, image, size] {
                QImage reduced = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                // The call is queued to the application object, since the label may be gone by
                // then.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, generation, reduced] {
                        if (!self || self->m_reducedGeneration != generation)
                            return;
                        self->m_reduced = reduced;
                        self->update();
                        emit self->reducedCopyArrived();
                    },
                    Qt::QueuedConnection);
            });
        }
    }
    update();
}

void PaperImageLabel::paintEvent(QPaintEvent *event)
{
    if (m_image.isNull() || m_scaledSize.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect exposed = event->rect() & QRect(QPoint(0, 0), m_scaledSize);
    if (exposed.isEmpty())
        return;
    if (!m_reduced.isNull()) {
        // The copy already has the scaled size, so widget and image coordinates agree.
        painter.drawImage(exposed.topLeft(), m_reduced, exposed);
        return;
    }
    // Only the exposed part, scaled from the full-resolution image.
    const double sx = double(m_image.width()) / m_scaledSize.width();
    const double sy = double(m_image.height()) / m_scaledSize.height();
    // With 2000 pixels shown as 4000, sx is 0.5: an exposed strip 800 wide at x = 1000 reads 400
    // source pixels from 500.
    const QRectF source(exposed.x() * sx, exposed.y() * sy, exposed.width() * sx, exposed.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(exposed), m_image, source);
}
