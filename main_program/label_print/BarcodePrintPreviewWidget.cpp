/*
 * Shows a paged document by recording the current page into a QPicture and replaying it, scaled,
 * into a centred rectangle. setPages has to come first; until then nothing is requested from the
 * receivers of requestPaint. Page turns only mark the recording as stale, and the next paint
 * records the new page, while resizing recomputes just the rectangle.
 */
#include "BarcodePrintPreviewWidget.h"

#include <QMouseEvent>
#include <QPainter>

BarcodePrintPreviewWidget::BarcodePrintPreviewWidget(QWidget *parent) : NotCaptionWidget(parent) {}

void BarcodePrintPreviewWidget::setPages(const QPageSize &pageSize, int pageCount)
{
    m_pageSize = pageSize;
    m_pageCount = pageCount;
    m_pagesSet = true;
    m_recordingValid = false;
    // The page number starts at 0, so the first call lands on page 1. A document of no pages also
    // gets 1, which renderPage then finds out of range and records as blank.
    if (m_currentPage < 1 || m_currentPage > m_pageCount)
        m_currentPage = 1;
    updatePageRect();
    renderPage();
    update();
}

void BarcodePrintPreviewWidget::turnTo(int page)
{
    // Stepping past either end changes nothing and emits nothing.
    if (page < 1 || page > m_pageCount)
        return;
    m_currentPage = page;
    m_recordingValid = false;
    emit currentPageChanged();
    update();
}

void BarcodePrintPreviewWidget::nextPage() { turnTo(m_currentPage + 1); }

void BarcodePrintPreviewWidget::prevPage() { turnTo(m_currentPage - 1); }

void BarcodePrintPreviewWidget::renderPage()
{
    QPicture picture;
    QPainter painter(&picture);
    if (m_currentPage >= 1 && m_currentPage <= m_pageCount)
        emit requestPaint(&painter, m_currentPage);
    // The painter must be finished before the picture is copied, as the recording is complete only
    // then.
    painter.end();
    m_recording = picture;
    m_recordingValid = true;
}

const QPicture &BarcodePrintPreviewWidget::currentPicture()
{
    static const QPicture empty;
    if (!m_pagesSet)
        return empty;
    if (!m_recordingValid)
        renderPage();
    return m_recording;
}

void BarcodePrintPreviewWidget::updatePageRect()
{
    QRect rect;
    const QSize page = m_pageSize.isValid() ? m_pageSize.sizePixels(96) : QSize();
    // 64-bit values keep the cross products below from overflowing.
    const qint64 pw = page.width();
    const qint64 ph = page.height();
    if (pw > 0 && ph > 0) {
        const qint64 ww = width();
        const qint64 wh = height();
        qint64 dw = qMin(pw, ww);
        qint64 dh = qMin(ph, wh);
        // Compare dh / ph with dw / pw as fractions; the smaller one limits.
        if (dh * pw > dw * ph)
            dh = ph * dw / pw;
        else
            dw = pw * dh / ph;
        rect = QRect(int((ww - dw) / 2), int((wh - dh) / 2), int(dw), int(dh));
    }
    if (rect != m_pageRect) {
        m_pageRect = rect;
        emit previwSizeChanged();
    }
}

void BarcodePrintPreviewWidget::paintEvent(QPaintEvent *event)
{
    NotCaptionWidget::paintEvent(event);
    QPainter painter(this);
    const QPicture &picture = currentPicture();
    if (m_pageRect.isEmpty())
        return;
    painter.fillRect(m_pageRect, Qt::white);
    painter.setClipRect(m_pageRect);
    // The page is measured at the recording's own resolution, so the scale below maps the whole
    // recorded page onto the rectangle, whatever that resolution is.
    const QSize page = m_pageSize.sizePixels(picture.logicalDpiX());
    if (page.isEmpty())
        return;
    painter.translate(m_pageRect.topLeft());
    painter.scale(qreal(m_pageRect.width()) / page.width(), qreal(m_pageRect.height()) / page.height());
    painter.drawPicture(0, 0, picture);
}

void BarcodePrintPreviewWidget::resizeEvent(QResizeEvent *event)
{
    NotCaptionWidget::resizeEvent(event);
    updatePageRect();
}

void BarcodePrintPreviewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pageRect.contains(event->pos()))
        emit clicked();
}

void BarcodePrintPreviewWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_pageRect.contains(event->pos()))
        emit clicked();
}
