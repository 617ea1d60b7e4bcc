/*
 * Lays a template page over a scanned page in one scene and turns the user's alignment into
 * matching pixel pairs. setCardImage fits the scan to the view until the user picks a scale;
 * setTemplateImage fixes both pages at half size and centres the template on the scan. Dragging
 * then moves the template alone, while rotation turns the scan alone. getMatchPoints finally reads
 * both items' scene transforms, so it needs no separate record of the moves.
 */
#include "CardTemplateManualMatchWidget.h"

#include "ScaledPageItem.h"

#include <QGraphicsPixmapItem>
#include <QMouseEvent>

CardTemplateManualMatchWidget::CardTemplateManualMatchWidget(QWidget *parent)
    : QGraphicsView(parent)
{
    m_scene = new QGraphicsScene(this);
    m_scene->setBackgroundBrush(QColor(232, 236, 241));
    setScene(m_scene);
}

void CardTemplateManualMatchWidget::updateSceneRect()
{
    // A null rectangle united with another gives that other one, so a missing item does not pull
    // the scene towards the origin.
    QRectF rect;
    if (m_cardItem)
        rect = rect.united(m_cardItem->sceneBoundingRect());
    if (m_templateItem)
        rect = rect.united(m_templateItem->sceneBoundingRect());
    m_scene->setSceneRect(rect);
}

void CardTemplateManualMatchWidget::setCardImage(const QImage &image)
{
    // removeItem hands ownership back to the caller, so the old item must be deleted here.
    if (m_cardItem) {
        m_scene->removeItem(m_cardItem);
        delete m_cardItem;
    }
    // Fitted into the view the scan is shown well below its own size: drawn
    // from an averaged copy its thin printed lines stay visible.
    m_cardItem = new ScaledPageItem(QPixmap::fromImage(image));
    m_scene->addItem(m_cardItem);
    m_cardItem->setTransformOriginPoint(m_cardItem->boundingRect().center());
    m_userScaled = false;
    fitCardToView();
    updateSceneRect();
}

void CardTemplateManualMatchWidget::fitCardToView()
{
    if (m_userScaled || !m_cardItem || m_templateItem)
        return;
    // Measured at scale 1, the mapped bounds include the rotation but not an earlier zoom. A page
    // whose bounds are 1600 x 1200 in a view of 805 x 605 gets min(800/1600, 600/1200) = 0.5.
    m_cardItem->setScale(1);
    const QRectF mapped = m_cardItem->sceneTransform().mapRect(m_cardItem->boundingRect());
    if (mapped.width() <= 0 || mapped.height() <= 0)
        return;
    const double sx = std::max(width() - 5, 1) / mapped.width();
    const double sy = std::max(height() - 5, 1) / mapped.height();
    setCardScale(std::min(sx, sy), false);
}

void CardTemplateManualMatchWidget::setCardScale(double scale, bool byUser)
{
    if (m_cardItem && m_cardItem->scale() != scale) {
        m_cardItem->setScale(scale);
        updateSceneRect();
    }
    // Set even when the scale is unchanged: a user's choice equal to the fitted scale must still
    // stop later resizes from refitting.
    m_userScaled = byUser;
    if (m_currentScale != scale) {
        m_currentScale = scale;
        emit CardScaleChanged();
    }
}

void CardTemplateManualMatchWidget::setTemplateImage(const QImage &image)
{
    if (m_templateItem) {
        m_scene->removeItem(m_templateItem);
        delete m_templateItem;
        m_templateItem = nullptr;
    }
    if (image.isNull()) {
        updateSceneRect();
        return;
    }
    m_templateItem = new ScaledPageItem(QPixmap::fromImage(image));
    m_scene->addItem(m_templateItem);
    m_templateItem->setTransformOriginPoint(m_templateItem->boundingRect().center());
    m_templateItem->setScale(0.5);
    m_templateItem->setZValue(100);
    m_templateItem->setOpacity(0.55);   // the scan stays visible under the mask while it is aligned
    if (m_cardItem && m_cardItem->scale() != 0.5) {
        m_cardItem->setScale(0.5);
        updateSceneRect();
    }
    m_userScaled = false;
    if (m_currentScale != 0.5) {
        m_currentScale = 0.5;
        emit CardScaleChanged();
    }
    if (m_cardItem) {
        // The new template stands at position (0,0), so the difference of the centres is the
        // position it needs. Centres at (1000,1500) and (500,750) give (500,750).
        const QPointF cardCentre = m_cardItem->sceneTransform().map(m_cardItem->boundingRect().center());
        const QPointF templateCentre = m_templateItem->sceneTransform().map(m_templateItem->boundingRect().center());
        m_templateItem->setPos(cardCentre - templateCentre);
    }
    updateSceneRect();
}

void CardTemplateManualMatchWidget::rotateCard(double degrees)
{
    if (!m_cardItem)
        return;
    m_cardItem->setRotation(m_cardItem->rotation() + degrees);
    updateSceneRect();
}

void CardTemplateManualMatchWidget::rotateCardLeft90() { rotateCard(-90); }
void CardTemplateManualMatchWidget::rotateCardRight90() { rotateCard(90); }
void CardTemplateManualMatchWidget::rotateCardLeft1() { rotateCard(-1); }
void CardTemplateManualMatchWidget::rotateCardRight1() { rotateCard(1); }
void CardTemplateManualMatchWidget::rotateCardLeftTenth() { rotateCard(-0.1); }
void CardTemplateManualMatchWidget::rotateCardRightTenth() { rotateCard(0.1); }

void CardTemplateManualMatchWidget::getMatchPoints(QVector<QPair<QPoint, QPoint>> &out) const
{
    if (!m_cardItem || !m_templateItem)
        return;
    const int w = static_cast<int>(m_templateItem->boundingRect().width());
    const int h = static_cast<int>(m_templateItem->boundingRect().height());
    const QTransform toScene = m_templateItem->sceneTransform();
    // The inverse leads from the scene back to scan pixels, undoing zoom and rotation. With the
    // scan at half size, a one-pixel step in the scene is two scan pixels. Corners lying outside
    // the scan are not clamped.
    const QTransform toCard = m_cardItem->sceneTransform().inverted();
    for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(w, h), QPoint(0, h)}) {
        const QPoint scene = toScene.map(corner);   // QTransform::map(QPoint) rounds
        out.append(qMakePair(corner, toCard.map(scene)));
    }
}

void CardTemplateManualMatchWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_templateItem)
        return;
    // Both start positions are kept so that each move is computed from the press, not added to the
    // previous move.
    m_dragging = true;
    m_pressItemPos = m_templateItem->pos();
    m_pressMousePos = event->localPos();
}

void CardTemplateManualMatchWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_templateItem || !m_dragging)
        return;
    m_templateItem->setPos(m_pressItemPos + (event->localPos() - m_pressMousePos));
}

void CardTemplateManualMatchWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_templateItem || !m_dragging)
        return;
    m_templateItem->setPos(m_pressItemPos + (event->localPos() - m_pressMousePos));
    // The scene rectangle waits for the end of the drag, because changing it can scroll the view
    // under the pointer.
    updateSceneRect();
    m_dragging = false;
}

void CardTemplateManualMatchWidget::resizeEvent(QResizeEvent *event)
{
    // The base class handles the new size first; fitCardToView then does nothing if the user chose
    // a scale or a template is shown.
    QGraphicsView::resizeEvent(event);
    fitCardToView();
}
