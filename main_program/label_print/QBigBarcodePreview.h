#pragma once

#include <QDialog>
#include <QGraphicsItem>
#include <QPageSize>
#include <QPainter>
#include <QPicture>

class MyGraphicsView;
class QGraphicsScene;
class QLabel;

class QPushButton;

// The style of the round previous-page and next-page buttons (btnPrePage,
// btnNextPage) over the page previews.
QString pageTurnButtonStyle();

// A graphics item that replays one recorded page.
class MyGraphicsItem : public QGraphicsItem
{
public:
    explicit MyGraphicsItem(const QPicture &picture, QGraphicsItem *parent = nullptr);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QPicture m_picture;
};

// One page on the whole screen over a dark backdrop: zoom in quarter steps
// (25 % to 1000 %), its own paging, close. Like the preview surface it asks
// for each page through requestPaint and records it; zooming only transforms
// the view. Paging here leaves the caller's page alone.
class QBigBarcodePreview : public QDialog
{
    Q_OBJECT
public:
    explicit QBigBarcodePreview(QWidget *parent = nullptr);
    ~QBigBarcodePreview() override;

    // The document and the page to start on; the page is fitted to the dialog
    // once its event loop runs (the dialog then has its screen size).
    void setPages(const QPageSize &pageSize, int pageCount, int currentPage);

    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }
    MyGraphicsView *view() const { return m_view; }

signals:
    void requestPaint(QPainter *painter, int page);

private:
    void renderPage();
    void fitToWindow();
    void updatePageInfo();
    void nextPage();
    void prevPage();
    void shrinkStep();
    void enlargeStep();
    void zoomToLevel(int target);
    void showScale();

    QPageSize m_pageSize;
    int m_pageCount = 0;
    int m_currentPage = 0;
    MyGraphicsItem *m_item = nullptr;
    QGraphicsScene *m_scene = nullptr;
    MyGraphicsView *m_view = nullptr;
    QPushButton *m_btnPrePage = nullptr;
    QPushButton *m_btnNextPage = nullptr;
    QPushButton *m_btnClose = nullptr;
    QPushButton *m_btnZoomout = nullptr;
    QPushButton *m_btnZoomin = nullptr;
    QLabel *m_labelYema = nullptr;
    QLabel *m_labelScale = nullptr;
};
