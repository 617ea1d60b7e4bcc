/*
 * Does the work of a native window frame inside the widget itself. The constructor builds the
 * layout, clips the content with a RoundedMask and starts a timer that sets the pointer shape over
 * the shadow band. A left press is sorted by hitTestBorder into a resize or by isCaption into a
 * pending move; the move handler carries it on and the release ends it, with m_resizing,
 * m_movePending and m_moving holding the state between events. changeEvent drops the mask and the
 * margins while the window is maximised or full screen.
 */
#pragma once

#include "RoundedMask.h"
#include "ZWStackedLayout.h"

#include <QAbstractScrollArea>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <QWindow>

// A frameless top-level window that draws its own soft shadow and rounded
// white body, carries its minimise, maximise and close buttons, is dragged by
// its caption (plain panels and labels of its content) and resized by its
// shadow border. B is QDialog or QWidget.
template <class B>
class ShadowWindow : public B
{
public:
    // Border codes of hitTestBorder.
    enum Border { None = 0, Left = 1, Right = 2, Top = 4, Bottom = 8 };

    // buildForm must run before the mask is made and the buttons are connected, because it creates
    // the content widget and the buttons. Without flags the window gets the frameless, system menu
    // and minimise hints; flags given by the caller are kept, and the frameless and minimise hints
    // are added.
    explicit ShadowWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
        : B(parent, flags ? (flags | Qt::FramelessWindowHint)
                          : (Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint))
    {
        this->setWindowFlags(this->windowFlags() | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
        this->setAttribute(Qt::WA_TranslucentBackground);
        buildForm();
        // The content's corners are clipped by a mask, not a graphics effect,
        // so that what lies over the content is never painted over.
        m_roundedMask = new RoundedMask(m_contentWidget, m_radius);
        this->setContentsMargins(m_shadowWidth, m_shadowWidth, m_shadowWidth, m_shadowWidth);
        m_cursorTimer = new QTimer(this);
        // The pointer is polled because, without mouse tracking, Qt sends move events only while a
        // button is held.
        m_cursorTimer->setInterval(200);
        QObject::connect(m_cursorTimer, &QTimer::timeout, this, [this] { updateBorderCursor(); });
        m_cursorTimer->start();
        QObject::connect(m_btnMin, &QPushButton::clicked, this, [this] { this->showMinimized(); });
        QObject::connect(m_btnClose, &QPushButton::clicked, this, [this] { this->close(); });
        QObject::connect(m_btnMax, &QPushButton::clicked, this, [this] { toggleMaximized(); });
    }

    QWidget *contentWidget() const { return m_contentWidget; }
    QWidget *captionButtons() const { return m_widgetCtrl; }
    QPushButton *minButton() const { return m_btnMin; }
    QPushButton *maxButton() const { return m_btnMax; }
    QPushButton *closeButton() const { return m_btnClose; }

    int radius() const { return m_radius; }
    int shadowWidth() const { return m_shadowWidth; }
    bool isResizable() const { return m_resizable; }
    void setResizable(bool on) { m_resizable = on; }
    bool isResizing() const { return m_resizing; }
    bool isCursorOverridden() const { return m_cursorOverridden; }
    RoundedMask *roundedMask() const { return m_roundedMask; }

    // The offsets live in two fixed spacers, one right of the buttons and one above them. A spacer
    // does not tell its layout that its size changed, hence the invalidate.
    void setCaptionButtonOffset(int right, int top)
    {
        m_captionButtonRight = right;
        m_captionButtonTop = top;
        m_rightSpacer->changeSize(right, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
        m_topSpacer->changeSize(20, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (QLayout *l = this->layout())
            l->invalidate();
    }

    // The codes are sums of Border values: 5 is Top and Left, 10 is Right and Bottom, 6 is Right
    // and Top, 9 is Left and Bottom. Opposite corners share a diagonal.
    static Qt::CursorShape cursorShapeForBorder(int code)
    {
        switch (code) {
        case 1: case 2: return Qt::SizeHorCursor;
        case 4: case 8: return Qt::SizeVerCursor;
        case 5: case 10: return Qt::SizeFDiagCursor;
        case 6: case 9: return Qt::SizeBDiagCursor;
        default: return Qt::ArrowCursor;
        }
    }

    // The border part under a point in window coordinates.
    int hitTestBorder(const QPoint &p) const
    {
        const int w = this->width();
        const int h = this->height();
        const int M = m_shadowWidth;
        const int R = m_radius;
        // With a shadow of 6 and a radius of 8, A is 14: each corner is tested as a 14 by 14
        // square, and the straight edges run between those squares.
        const int A = M + R;
        auto in = [&p](int x0, int x1, int y0, int y1) { return p.x() >= x0 && p.x() <= x1 && p.y() >= y0 && p.y() <= y1; };
        if (!in(0, w - 1, 0, h - 1))
            return None;
        // The body without its corner squares is a cross of two rectangles. Testing it first lets
        // points well inside the window leave before any region is built.
        if (in(A, w - 1 - A, M, h - 1 - M) || in(M, w - 1 - M, A, h - 1 - A))
            return None;
        if (in(0, M - 1, A, h - 1 - A))
            return Left;
        if (in(w - M, w - 1, A, h - 1 - A))
            return Right;
        if (in(A, w - 1 - A, h - M, h - 1))
            return Bottom;
        if (in(A, w - 1 - A, 0, M - 1))
            return Top;
        // A corner hit is the square minus the circle that rounds the body. At the top left the
        // circle's box runs from (6, 6) to (21, 21), so (3, 3) gives Top | Left, while (12, 12)
        // lies in the body and gives None.
        auto corner = [&](int x0, int y0, int ex, int ey) {
            const QRegion square(x0, y0, A, A);
            const QRegion ellipse(ex, ey, 2 * R, 2 * R, QRegion::Ellipse);
            return square.subtracted(ellipse).contains(p);
        };
        if (corner(0, 0, M, M))
            return Top | Left;
        if (corner(w - A, 0, w - M - 2 * R, M))
            return Top | Right;
        if (corner(0, h - A, M, h - M - 2 * R))
            return Bottom | Left;
        if (corner(w - A, h - A, w - M - 2 * R, h - M - 2 * R))
            return Bottom | Right;
        return None;
    }

    // Whether a point (window coordinates) belongs to the draggable caption.
    virtual bool isCaption(const QPoint &p)
    {
        if (!m_contentWidget->geometry().contains(p))
            return false;
        if (m_widgetCtrl->geometry().contains(p))
            return false;
        // childAt gives the innermost visible child. On the bare content background that is the
        // content widget itself, which does not count as caption.
        QWidget *child = this->childAt(p);
        if (!child || child == m_contentWidget || child == m_widgetCtrl)
            return false;
        const QMetaObject *meta = child->metaObject();
        const QString name = QString::fromLatin1(meta->className());
        // The class name is compared exactly, so a button or a line edit does not pass. A custom
        // class passes when its name does not begin with Q and its direct base is QWidget; one
        // derived from QFrame or QLabel with its own Q_OBJECT does not.
        bool qualifies = name == QLatin1String("QWidget") || name == QLatin1String("QLabel");
        if (!qualifies && !name.startsWith(QLatin1Char('Q')) && meta->superClass()
            && qstrcmp(meta->superClass()->className(), "QWidget") == 0)
            qualifies = true;
        if (!qualifies)
            return false;
        // An ancestor opts its contents out with a contain_caption property set to the boolean
        // false; a value of another type, such as the integer 0, is ignored. The mark on the child
        // itself is not read, as the walk starts at its parent. The walk runs on past this window
        // to the window's own parents.
        for (QWidget *w = child->parentWidget(); w; w = w->parentWidget()) {
            const QVariant mark = w->property("contain_caption");
            if (mark.isValid() && mark.type() == QVariant::Bool && !mark.toBool())
                return false;
            if (qobject_cast<QAbstractScrollArea *>(w))
                return false;
        }
        return true;
    }

    void toggleMaximized()
    {
        if (this->isMaximized())
            this->showNormal();
        else
            this->showMaximized();
    }

    void updateBorderCursor()
    {
        // During a resize the pointer may leave the border, and the shape set at the press must
        // stay.
        if (!m_resizable || m_resizing)
            return;
        const int code = hitTestBorder(this->mapFromGlobal(QCursor::pos()));
        if (code == None) {
            if (m_cursorOverridden) {
                this->setCursor(m_savedCursor);
                m_cursorOverridden = false;
            }
            return;
        }
        if (this->isMinimized() || this->isMaximized() || this->isFullScreen())
            return;
        // Saved only on the first tick over the border; a later tick would save the resize shape
        // as the normal cursor.
        if (!m_cursorOverridden) {
            m_savedCursor = this->cursor();
            m_cursorOverridden = true;
        }
        this->setCursor(cursorShapeForBorder(code));
    }

protected:
    // Qt passes a press that a child ignores up to its parents with the position translated, so
    // caption panels need no code of their own. The border is tried before the caption.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const bool blocked = this->isMinimized() || this->isMaximized() || this->isFullScreen();
        const int code = hitTestBorder(event->pos());
        if (!blocked && m_resizable && code != None) {
            // A press can come before the 200 ms timer has seen the border; the cursor must then
            // be saved here for the release to restore.
            if (!m_cursorOverridden)
                m_savedCursor = this->cursor();
            m_resizing = true;
            m_pressEdges = code;
            m_pressGlobalPos = event->globalPos();
            m_pressGeometry = this->geometry();
            this->setCursor(cursorShapeForBorder(code));
            return;
        }
        if (isCaption(event->pos())) {
            // The move begins when the pointer moves with the button held,
            // not at the press: a window manager asked to move the window at
            // the press of a quick click may find the button already up and
            // keep the window on the pointer until the next click.
            m_movePending = true;
            // The grip point inside the window. Pressed at (500, 300) with the window at (400,
            // 250) it is (100, 50), so a pointer at (520, 310) puts the window at (420, 260).
            m_moveOffset = event->globalPos() - this->pos();
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_resizing) {
            // Worked out from the press, not from the last event, so merged move events do not add
            // up to an error.
            this->setGeometry(resizedGeometry(event->globalPos()));
            return;
        }
        if (!(event->buttons() & Qt::LeftButton)) {
            // The button is up (its release went elsewhere): no move.
            m_movePending = false;
            m_moving = false;
            return;
        }
        if (this->isMaximized())
            return;
        if (m_movePending) {
            // Cleared first, so the window system is asked at most once per press. If it takes the
            // move, m_moving stays false and later move events do nothing here.
            m_movePending = false;
            // The window manager moves the window where it can; otherwise
            // the window follows the pointer itself.
            if (!startSystemMove())
                m_moving = true;
        }
        if (m_moving)
            this->move(event->globalPos() - m_moveOffset);
    }

    // Has the window system move the window with the pointer while the
    // button is held; false where it cannot.
    virtual bool startSystemMove()
    {
        QWindow *handle = this->windowHandle();
        return handle && handle->startSystemMove();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release position may differ from that of the last move event, so it is applied too.
        // With m_cursorOverridden cleared, the next timer tick saves the cursor and sets the
        // border shape afresh.
        if (m_resizing) {
            this->setGeometry(resizedGeometry(event->globalPos()));
            this->setCursor(m_savedCursor);
            m_resizing = false;
            m_cursorOverridden = false;
        }
        m_moving = false;
        m_movePending = false;
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // Hiding the maximise button also turns off maximising by double click.
        if (event->button() == Qt::LeftButton && m_btnMax->isVisible() && isCaption(event->pos()))
            toggleMaximized();
    }

    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        if (this->isMaximized()) {
            painter.fillRect(this->rect(), Qt::white);
        } else {
            const qreal w = this->width();
            const qreal h = this->height();
            const int M = m_shadowWidth;
            const qreal R = m_radius;
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath rimOuter;
            rimOuter.addRoundedRect(QRectF(M, M, w - 2 * M, h - 2 * M), R, R);
            QPainterPath body;
            body.addRoundedRect(QRectF(M + 1, M + 1, w - 2 * M - 2, h - 2 * M - 2), R, R);
            painter.fillPath(rimOuter.subtracted(body), QColor(0, 0, 0, 25));
            painter.fillPath(body, Qt::white);
            // Seven rings, each one pixel wide, run from the window's edge inwards and grow
            // darker: alpha is 25 * 1 / 6 = 4 at the edge and 25 * 7 / 6 = 29 for the innermost,
            // which lies on the rim. The radius shrinks by one as k grows by one, so the corners
            // stay concentric.
            for (int k = 0; k <= M; ++k) {
                QPainterPath outer;
                outer.addRoundedRect(QRectF(k, k, w - 2 * k, h - 2 * k), R + M - k + 1, R + M - k + 1);
                QPainterPath inner;
                inner.addRoundedRect(QRectF(k + 1, k + 1, w - 2 * k - 2, h - 2 * k - 2), R + M - k, R + M - k);
                painter.fillPath(outer.subtracted(inner), QColor(0, 0, 0, 25 * (k + 1) / M));
            }
            painter.restore();
        }
        // Ended before the base class paints, since a widget takes one active painter at a time.
        painter.end();
        B::paintEvent(event);
    }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            const bool full = this->isMaximized() || this->isFullScreen();
            m_roundedMask->setEnabled(!full);
            // A maximised window has no shadow band around it.
            const int m = full ? 0 : m_shadowWidth;
            this->setContentsMargins(m, m, m, m);
            this->update();
        }
        B::changeEvent(event);
    }

private:
    // Shifts the edges in m_pressEdges by the pointer's travel since the press. Left and Top
    // change position and size together so that the opposite edge stays put: a window at x 100 and
    // 800 wide, dragged 30 to the left by its left edge, becomes x 70 and 830 wide, with its right
    // side still at 900.
    QRect resizedGeometry(const QPoint &globalPos) const
    {
        const int dx = globalPos.x() - m_pressGlobalPos.x();
        const int dy = globalPos.y() - m_pressGlobalPos.y();
        int x = m_pressGeometry.x(), y = m_pressGeometry.y();
        int width = m_pressGeometry.width(), height = m_pressGeometry.height();
        if (m_pressEdges & Left) {
            x += dx;
            width -= dx;
        }
        if (m_pressEdges & Right)
            width += dx;
        if (m_pressEdges & Top) {
            y += dy;
            height -= dy;
        }
        if (m_pressEdges & Bottom)
            height += dy;
        return QRect(x, y, width, height);
    }

    // Runs once, from the constructor. The button names matter, because the style sheet below
    // picks each icon by them.
    void buildForm()
    {
        if (this->objectName().isEmpty())
            this->setObjectName(QStringLiteral("ShadowWidget"));
        this->resize(1103, 795);
        this->setWindowTitle(QStringLiteral("ShadowWidget"));
        auto *top = new QVBoxLayout(this);
        top->setObjectName(QStringLiteral("verticalLayout"));
        top->setSpacing(0);
        top->setContentsMargins(0, 0, 0, 0);

        auto *ctrlLayer = new QVBoxLayout;
        ctrlLayer->setObjectName(QStringLiteral("verticalLayoutCtrl"));
        ctrlLayer->setSpacing(0);
        m_topSpacer = new QSpacerItem(20, m_captionButtonTop, QSizePolicy::Minimum, QSizePolicy::Fixed);
        ctrlLayer->addItem(m_topSpacer);
        auto *row = new QHBoxLayout;
        row->setObjectName(QStringLiteral("horizontalLayoutCtrl"));
        row->setSpacing(6);
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        m_widgetCtrl = new QWidget(this);
        m_widgetCtrl->setObjectName(QStringLiteral("widgetCtrl"));
        m_widgetCtrl->setStyleSheet(QStringLiteral(
            "QPushButton{border:0px solid white;color:white;width:20px;height:20px;background-color:rgba(255, 255, 255,0);}"
            "#btnMin{image:url(:/Korvane/Resources/imgs/zuixiaohua.png);}"
            "#btnMax{image:url(:/Korvane/Resources/imgs/zuidahua.png);}"
            "#btnClose{image:url(:/Korvane/Resources/imgs/close.png);}"
            "#btnMin:hover{image:url(:/Korvane/Resources/imgs/zuixiaohua-f.png);}"
            "#btnMax:hover{image:url(:/Korvane/Resources/imgs/zuidahua-f.png);}"
            "#btnClose:hover{image:url(:/Korvane/Resources/imgs/close-f.png);}"));
        auto *buttons = new QHBoxLayout(m_widgetCtrl);
        buttons->setObjectName(QStringLiteral("horizontalLayout"));
        buttons->setSpacing(14);
        buttons->setContentsMargins(0, 0, 0, 0);
        m_btnMin = new QPushButton(m_widgetCtrl);
        m_btnMin->setObjectName(QStringLiteral("btnMin"));
        m_btnMax = new QPushButton(m_widgetCtrl);
        m_btnMax->setObjectName(QStringLiteral("btnMax"));
        m_btnClose = new QPushButton(m_widgetCtrl);
        m_btnClose->setObjectName(QStringLiteral("btnClose"));
        for (QPushButton *b : {m_btnMin, m_btnMax, m_btnClose}) {
            b->setFixedSize(20, 20);
            b->setCursor(Qt::PointingHandCursor);
            buttons->addWidget(b);
        }
        row->addWidget(m_widgetCtrl);
        m_rightSpacer = new QSpacerItem(m_captionButtonRight, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
        row->addItem(m_rightSpacer);
        ctrlLayer->addLayout(row);
        ctrlLayer->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        top->addLayout(ctrlLayer);

        m_contentWidget = new QWidget(this);
        m_contentWidget->setObjectName(QStringLiteral("widgetContent"));
        top->addWidget(m_contentWidget, 1);

        // Caption buttons and content share the whole window.
        new ZWStackedLayout(this);
        // Buttons and content overlap, so the buttons must be topmost to be seen and clicked.
        m_widgetCtrl->raise();
    }

    int m_radius = 8;
    // Must stay above 0, because paintEvent divides by it.
    int m_shadowWidth = 6;
    bool m_resizable = true;
    // True from a press on the border until the release.
    bool m_resizing = false;
    // While true, m_savedCursor holds the cursor to put back.
    bool m_cursorOverridden = false;
    // True only while the window follows the pointer itself because startSystemMove returned
    // false.
    bool m_moving = false;
    bool m_movePending = false; // pressed on the caption; the move starts with the first held motion
    QPoint m_pressGlobalPos;
    QPoint m_moveOffset;
    QRect m_pressGeometry;
    QCursor m_savedCursor;
    QTimer *m_cursorTimer = nullptr;
    int m_pressEdges = 0;
    int m_captionButtonRight = 17;
    int m_captionButtonTop = 15;
    RoundedMask *m_roundedMask = nullptr;
    QSpacerItem *m_topSpacer = nullptr;
    QSpacerItem *m_rightSpacer = nullptr;
    QWidget *m_widgetCtrl = nullptr;
    QWidget *m_contentWidget = nullptr;
    QPushButton *m_btnMin = nullptr;
    QPushButton *m_btnMax = nullptr;
    QPushButton *m_btnClose = nullptr;
};

// Qt's moc does not process class templates, so Q_OBJECT sits in this plain subclass, which gives
// the dialog its own meta-object.
class ShadowDialog : public ShadowWindow<QDialog>
{
    Q_OBJECT
public:
    explicit ShadowDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ShadowDialog() override;
};

class ShadowWidget : public ShadowWindow<QWidget>
{
    Q_OBJECT
public:
    explicit ShadowWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ShadowWidget() override;
};
