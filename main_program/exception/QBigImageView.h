#pragma once

#include <QDialog>

class QGraphicsScene;
class QGraphicsView;

// One image enlarged over its own view, fitted to the view when it is set.
class QBigImageView : public QDialog
{
    Q_OBJECT
public:
    explicit QBigImageView(QWidget *parent = nullptr);
    void setPixmap(const QPixmap &pixmap);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QGraphicsScene *m_scene = nullptr;
    QGraphicsView *m_view = nullptr;
};
