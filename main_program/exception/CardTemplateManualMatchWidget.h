#pragma once

#include <QGraphicsView>
#include <QPair>
#include <QPoint>
#include <QVector>

class QGraphicsPixmapItem;

// The drawing area of the paper editor: the scanned page (card), which the
// user may turn and scale, and optionally the template page above it at half
// size, which the user drags until it covers the scan. The view itself is
// never transformed; zoom and rotation are item transforms, so the two items'
// scene transforms hold everything the user did.
class CardTemplateManualMatchWidget : public QGraphicsView
{
    Q_OBJECT
public:
    explicit CardTemplateManualMatchWidget(QWidget *parent = nullptr);

    void setCardImage(const QImage &image);
    void setTemplateImage(const QImage &image);
    double cardScale() const { return m_currentScale; }
    void setCardScale(double scale, bool byUser);
    void fitCardToView();
    void rotateCardLeft90();
    void rotateCardRight90();
    void rotateCardLeft1();
    void rotateCardRight1();
    void rotateCardLeftTenth();
    void rotateCardRightTenth();
    // Appends four (template pixel, scanned-image pixel) pairs for the
    // template's corners: top-left, top-right, bottom-right, bottom-left.
    // Appends nothing unless both images are shown.
    void getMatchPoints(QVector<QPair<QPoint, QPoint>> &out) const;

    QGraphicsPixmapItem *cardItem() const { return m_cardItem; }
    QGraphicsPixmapItem *templateItem() const { return m_templateItem; }
    bool userScaled() const { return m_userScaled; }

signals:
    void CardScaleChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rotateCard(double degrees);
    void updateSceneRect();

    QGraphicsScene *m_scene = nullptr;
    QGraphicsPixmapItem *m_cardItem = nullptr;
    QGraphicsPixmapItem *m_templateItem = nullptr;
    bool m_dragging = false;
    QPointF m_pressItemPos;
    QPointF m_pressMousePos;
    double m_currentScale = 1.0;
    bool m_userScaled = false;
};
