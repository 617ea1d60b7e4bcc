#pragma once

#include <QIdentityProxyModel>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QAbstractItemModel;
class QFrame;
class QHBoxLayout;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class PaperImageLabel;

// Shows one scanned surface of a paper: its scan time and one button per
// surface above the image, previous/next buttons beside it and a toolbar over
// it (a fixed zoom table where "zoomout" enlarges, quarter turns, the
// full-size viewer and a two-point manual mark). The image pans by dragging.
//
// The owner gives it a surface model (columns 0 id, 7 surface number,
// 8 image file or "http" address, 13 status bits, 14 scan time) and says
// which surface to show. Images are read, downloaded and decoded off the GUI
// thread; a result for a surface that is no longer the one asked for is
// dropped, and a download that takes longer than the time-out counts as
// failed (an empty image, no message).
class PaperImageView : public QWidget
{
    Q_OBJECT
public:
    explicit PaperImageView(QWidget *parent = nullptr);
    ~PaperImageView() override;

    void setModel(QAbstractItemModel *model);
    void showSurface(int surfaceId, bool force = false);
    void setFitOnNextImage(bool fit);
    void setToolViewMode(bool compact);
    void setEditToolsVisible(bool visible);
    // A line shown in the middle of the image area in place of an image (a
    // student without uploaded images); empty hides it.
    void setNotice(const QString &text);
    QLabel *noticeLabel() const { return m_labelNotice; }

    // Downloads that take longer than this count as failed (30 s).
    void setDownloadTimeout(int ms) { m_downloadTimeoutMs = ms; }
    int downloadTimeout() const { return m_downloadTimeoutMs; }

    int currentSurfaceId() const { return m_currentSurfaceId; }
    double scale() const { return m_scale; }
    const QImage &image() const { return m_image; }
    QPoint markPoint1() const { return m_markPoint1; }
    QPoint markPoint2() const { return m_markPoint2; }
    // True while an image of the current surface is still being read.
    bool isLoading() const { return m_loading; }
    PaperImageLabel *imageLabel() const { return m_labelImage; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    QWidget *contentsWidget() const { return m_scrollAreaWidgetContents; }
    QLabel *markLabel(int n) const { return n == 1 ? m_markLabel1 : m_markLabel2; }

    // The zoom steps, smallest first.
    static const float kZoomSteps[10];

signals:
    void reqShowSurface(int surface_id);
    void markStateChanged();
    void requestNextSurface();
    void requestPreSurface();
    void refreshMarkDelay();
    // The image of the current surface has been read (or has failed and is
    // empty) and is shown.
    void surfaceImageShown(int surface_id);

public slots:
    void onBtnMark_clicked();
    void on_btnLeft_clicked();
    void on_btnRight_clicked();
    void on_btnZoomout_clicked();
    void on_btnZoomin_clicked();
    void on_btnPre_clicked();
    void on_btnNext_clicked();
    void on_btnOrgImg_clicked();
    void refreshImg();
    void refreshMark();
    void refreshView();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void rebuildSurfaceButtons();
    void fit();
    void setScale(double scale);
    void zoomTo(double step);
    void turn(bool counterClockwise);
    void clearMarks();
    void startLoad(const QString &location, int status);
    void decodeOffThread(const QByteArray &bytes, const QString &path, int status);
    void imageArrived(quint64 generation, const QImage &image);
    void abortDownload();

    // Form.
    QWidget *m_pageContent = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QLabel *m_labelTimeTip = nullptr;
    QLabel *m_labelTime = nullptr;
    QLabel *m_labelDi = nullptr;
    QWidget *m_widgetSurfaceButtons = nullptr;
    QHBoxLayout *m_layoutButtons = nullptr;
    QLabel *m_labelMian = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_scrollAreaWidgetContents = nullptr;
    PaperImageLabel *m_labelImage = nullptr;
    QLabel *m_labelNotice = nullptr;
    QToolButton *m_btnPre = nullptr;
    QToolButton *m_btnNext = nullptr;
    QWidget *m_widgetToolView = nullptr;
    QToolButton *m_btnOrgImgView = nullptr;
    QToolButton *m_btnZoomoutView = nullptr;
    QLabel *m_labelScaleView = nullptr;
    QToolButton *m_btnZoominView = nullptr;
    QWidget *m_widgetTool = nullptr;
    QToolButton *m_btnMark = nullptr;
    QFrame *m_line1 = nullptr;
    QToolButton *m_btnLeft = nullptr;
    QFrame *m_line2 = nullptr;
    QToolButton *m_btnRight = nullptr;
    QFrame *m_line3 = nullptr;
    QToolButton *m_btnOrgImg = nullptr;
    QToolButton *m_btnZoomout = nullptr;
    QLabel *m_labelScale = nullptr;
    QToolButton *m_btnZoomin = nullptr;

    bool m_dragging = false;
    bool m_markPressed = false;
    QPoint m_dragStartPos;
    int m_dragStartScrollX = 0;
    int m_dragStartScrollY = 0;
    QIdentityProxyModel *m_surfaceProxy = nullptr;
    int m_currentSurfaceId = -1;
    QImage m_image;
    double m_scale = 1.0;
    QPoint m_markPoint1;
    QPoint m_markPoint2;
    QLabel *m_markLabel1 = nullptr;
    QLabel *m_markLabel2 = nullptr;
    bool m_fitOnNextImage = true;
    int m_lastOrientation = 0;
    QNetworkAccessManager *m_network = nullptr;

    quint64 m_generation = 0;
    bool m_loading = false;
    QPointer<QNetworkReply> m_reply;
    int m_downloadTimeoutMs = 30000;
    bool m_markLogged = false;
};
