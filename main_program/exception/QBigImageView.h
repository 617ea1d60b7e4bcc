#pragma once

#include <QDialog>
#include <QPixmap>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;
class MyGraphicsView;

// The enlarged image viewer: a frameless, translucent dialog laid over a whole
// screen, showing one page image fitted at first, with a round close button at
// the top right and a zoom box at the bottom that steps the zoom in quarters
// from 0.25 to 10.0 ("zoomout" enlarges, "zoomin" shrinks).
class QBigImageView : public QDialog
{
    Q_OBJECT
public:
    explicit QBigImageView(QWidget *parent = nullptr);
    ~QBigImageView() override;

    // Shows the image fitted to the dialog's current size. A null image
    // shows nothing and keeps the scale.
    void setImage(const QPixmap &image);

    MyGraphicsView *graphicsView() const { return m_graphicsView; }
    QLabel *scaleLabel() const { return m_labelScaleView; }
    QToolButton *zoomInButton() const { return m_btnZoominView; }
    QToolButton *zoomOutButton() const { return m_btnZoomoutView; }
    QPushButton *closeButton() const { return m_btnClose; }
    QGraphicsPixmapItem *pixmapItem() const { return m_pixmapItem; }

    // "25%" for 0.25: the scale as a whole percentage.
    static QString scaleText(double scale);

public slots:
    void on_btnZoominView_clicked();
    void on_btnZoomoutView_clicked();
    void on_btnClose_clicked();
    void on_graphicsView_scaleChanged();

private:
    void stepQuarters(int delta);

    QGraphicsScene *m_scene = nullptr;
    QGraphicsPixmapItem *m_pixmapItem = nullptr;
    MyGraphicsView *m_graphicsView = nullptr;
    QWidget *m_overlay = nullptr;
    QPushButton *m_btnClose = nullptr;
    QWidget *m_widgetToolView = nullptr;
    QToolButton *m_btnZoomoutView = nullptr;
    QToolButton *m_btnZoominView = nullptr;
    QLabel *m_labelScaleView = nullptr;
};
