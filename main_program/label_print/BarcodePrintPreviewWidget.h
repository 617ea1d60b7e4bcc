#pragma once

#include <QPageSize>
#include <QPainter>
#include <QPicture>
#include <QRect>
#include <QWidget>



// A widget that the main window's caption test does not take for caption: a
// press on it never drags the frameless window.
class NotCaptionWidget : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Shows one page of a paged document at a time, fitted into the widget at its
// 96-dpi size or smaller, never enlarged. It knows nothing of what a page
// holds: it asks for a page by emitting requestPaint with a painter on an
// empty recording and replays what the receiver painted. A page is recorded
// once per page turn or setPages; repaints and resizes replay the recording.
class BarcodePrintPreviewWidget : public NotCaptionWidget
{
    Q_OBJECT
public:
    explicit BarcodePrintPreviewWidget(QWidget *parent = nullptr);

    // The document: page size and count. The page shown is kept when it is
    // still in the document, else page 1; it is recorded again at once.
    void setPages(const QPageSize &pageSize, int pageCount);
    void nextPage();
    void prevPage();

    QPageSize pageSize() const { return m_pageSize; }
    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_currentPage; }
    QRect pageRect() const { return m_pageRect; }

signals:
    // Paint page page (1-based) with painter, its top-left corner at the
    // origin, in the device's pixels; receivers are connected directly.
    void requestPaint(QPainter *painter, int page);
    void currentPageChanged();
    void previwSizeChanged();
    // A mouse release or double click on the page.
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderPage();
    void updatePageRect();
    const QPicture &currentPicture();
    void turnTo(int page);

    QPicture m_recording;
    QPageSize m_pageSize;
    int m_pageCount = 0;
    int m_currentPage = 0;
    QRect m_pageRect;
    bool m_pagesSet = false;
    bool m_recordingValid = false;
};
