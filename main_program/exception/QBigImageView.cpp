#include "QBigImageView.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QVBoxLayout>

QBigImageView::QBigImageView(QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scene = new QGraphicsScene(this);
    m_view = new QGraphicsView(m_scene, this);
    m_view->setObjectName(QStringLiteral("graphicsView"));
    layout->addWidget(m_view);
}

void QBigImageView::setPixmap(const QPixmap &pixmap)
{
    m_scene->clear();
    m_scene->addPixmap(pixmap);
    m_scene->setSceneRect(pixmap.rect());
    m_view->centerOn(m_scene->sceneRect().center());
    m_view->fitInView(m_scene->sceneRect(), Qt::KeepAspectRatio);
}

void QBigImageView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (!m_scene->sceneRect().isEmpty())
        m_view->fitInView(m_scene->sceneRect(), Qt::KeepAspectRatio);
}
