#pragma once

#include <QImage>
#include <QPair>
#include <QPoint>
#include <QVector>
#include <QWidget>

class CardTemplateManualMatchWidget;
class QAbstractItemModel;
class QAbstractButton;
class QIdentityProxyModel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class SliderSpinBox;
class TemplateImageProvider;

// Carries one decoded page image from a pool thread to the view; the queued
// connection is dropped by Qt when the view is gone first.
class PaperImageDecodeRelay : public QObject
{
    Q_OBJECT
signals:
    void decoded(int request, const QImage &image);
};

// The image area of the paper editor: one surface of the shown paper, page
// buttons and arrows to switch surfaces, turning, zoom, the full-size view and
// the template page laid over the scan as a draggable mask for re-recognition.
// Page images are decoded on a pool thread; the newest request wins.
class PaperImageMaskView : public QWidget
{
    Q_OBJECT
public:
    explicit PaperImageMaskView(QWidget *parent = nullptr);
    ~PaperImageMaskView() override;

    bool maskShown = false;
    bool fitPending = true;
    TemplateImageProvider *templateProvider = nullptr;

    void setSurfaceModel(QAbstractItemModel *model);
    void showSurface(int surfaceId, bool force);
    void clearSurface();
    void setSurfaceNum(int side);
    void showTemplateMask(bool warn);
    void showMaskTools(bool visible);
    // Whether the page offers the mask ("蒙版") and its turns.
    bool maskToolsShown() const;
    void getMatchPoints(QVector<QPair<QPoint, QPoint>> &out) const;

    int currentSurfaceId() const { return m_currentSurfaceId; }
    int surfaceNum() const { return m_surfaceNum; }
    int lastOrientation() const { return m_lastOrientation; }
    const QImage &image() const { return m_image; }
    // Whether a requested page image is still being decoded.
    bool imageLoading() const { return m_loading; }
    CardTemplateManualMatchWidget *drawingArea() const { return m_graphicsView; }
    SliderSpinBox *zoomBox() const { return m_sliderSpinBox; }
    QList<QPushButton *> surfaceButtons() const;

signals:
    void reqShowSurface(int surface_id);
    void markStateChanged();
    void requestNextSurface();
    void requestPreSurface();

private slots:
    void onBtnMark_clicked();
    void on_btnLeft_clicked();
    void on_btnRight_clicked();
    void on_btnZoomout_clicked();
    void on_btnZoomin_clicked();
    void on_btnPre_clicked();
    void on_btnNext_clicked();
    void on_btnOrgImg_clicked();

signals:
    // The image of the shown surface has arrived and is on screen.
    void imageShown();

private:
    void buildForm();
    void refreshSurfaceButtons();
    void imageDecoded(int request, QImage image);
    int rowOfSurface(int surfaceId) const;

    QIdentityProxyModel *m_surfaceProxy = nullptr;
    int m_currentSurfaceId = -1;
    QImage m_image;
    int m_surfaceNum = 0;
    int m_lastOrientation = 0;
    int m_request = 0;            // serial of the newest image request
    int m_pendingStatus = 0;      // status of the surface whose image is on its way
    bool m_loading = false;

    QWidget *m_widgetPaperContent = nullptr;
    QLabel *m_labelTime = nullptr;
    QWidget *m_widgetSurfaceButtons = nullptr;
    QHBoxLayout *m_layoutButtons = nullptr;
    CardTemplateManualMatchWidget *m_graphicsView = nullptr;
    QPushButton *m_btnPre = nullptr;
    QPushButton *m_btnNext = nullptr;
    QWidget *m_widgetTool = nullptr;
    QToolButton *m_btnMark = nullptr;
    QWidget *m_line1 = nullptr;
    QPushButton *m_btnLeft = nullptr;
    QPushButton *m_btnRotate90 = nullptr;
    QPushButton *m_btnRotate1 = nullptr;
    QPushButton *m_btnRotateTenth = nullptr;
    QLabel *m_labelMaskTip = nullptr;
    QPushButton *m_btnRight = nullptr;
    QWidget *m_line3 = nullptr;
    QPushButton *m_btnOrgImg = nullptr;
    QPushButton *m_btnZoomout = nullptr;
    QPushButton *m_btnZoomin = nullptr;
    SliderSpinBox *m_sliderSpinBox = nullptr;
};
