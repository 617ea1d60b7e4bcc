/*
 * Builds the layer, its frame and the caption bar, and moves the frame with the mouse. One event
 * filter does two jobs: on the parent it keeps the layer as large as the window, on the caption
 * bar it turns press, move and release into a drag. A press stores where the frame and the pointer
 * were, and later positions are worked out from those two points. The close button sets the result
 * before dialogDone is emitted, so a receiver can read it there.
 */
#include "MoveableDlg.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

MoveableDlg::MoveableDlg(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MoveableDlg"));
    resize(726, 557);
    setStyleSheet(QStringLiteral(
        "#widgetFrame{background-color:rgb(255, 255, 255);border-radius:6px;}"
        "#widgetHeader{background-color:#F6F9FC;border-top-left-radius:6px;border-top-right-radius:6px;}"
        "#labelTitile{font-family:\"微软雅黑\";font-size:14px;color:#4A4A4A;}"
        "QPushButton#btnClose{border:0px solid white;background-image:url(:/Korvane/Resources/imgs/guanbiduihuakuang.png);"
        "width:25px;height:25px;background-color:rgba(255, 255, 255,0);}"
        "QPushButton#btnClose:hover{background-image:url(:/Korvane/Resources/imgs/guanbiduihuakuang-f.png);}"));

    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("widgetFrame"));
    m_frame->setAttribute(Qt::WA_StyledBackground);
    // Only the size lasts; centerFrame() below replaces the position.
    m_frame->setGeometry(100, 80, 501, 301);
    auto *shadow = new QGraphicsDropShadowEffect(m_frame);
    shadow->setBlurRadius(10);
    shadow->setColor(QColor(0, 0, 0, 192));
    shadow->setOffset(0, 0);
    m_frame->setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(m_frame);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    m_header = new QWidget(m_frame);
    m_header->setObjectName(QStringLiteral("widgetHeader"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_header->setFixedHeight(40);
    auto *row = new QHBoxLayout(m_header);
    row->setSpacing(6);
    row->setContentsMargins(11, 11, 11, 11);
    m_labelTitle = new QLabel(QStringLiteral("客观题设置"), m_header);
    m_labelTitle->setObjectName(QStringLiteral("labelTitile"));
    row->addWidget(m_labelTitle);
    row->addItem(new QSpacerItem(373, 19, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnClose = new QPushButton(m_header);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_btnClose);
    m_content = new QWidget(m_frame);
    m_content->setObjectName(QStringLiteral("widgetContent"));
    column->addWidget(m_header);
    // The caption bar keeps its 40 pixels and the content takes the rest, 261 of the initial 301.
    column->addWidget(m_content, 1);

    setProperty("contain_caption", false);
    m_header->installEventFilter(this);
    if (parent) {
        parent->installEventFilter(this);
        resize(parent->size());
    }
    // Has to follow the resize to the parent. Without a parent the layer is 726 x 557 and the
    // frame lands at (112, 128).
    centerFrame();
    connect(m_btnClose, &QPushButton::clicked, this, [this] {
        m_result = 0;
        emit dialogDone();
        close();
    });
}

// Uses the sizes at the time of the call. resizeFrame() keeps the top-left corner, so call this
// after it to centre the frame again.
void MoveableDlg::centerFrame() { m_frame->move((width() - m_frame->width()) / 2, (height() - m_frame->height()) / 2); }

void MoveableDlg::resizeFrame(int width, int height) { m_frame->resize(width, height); }

void MoveableDlg::setTitle(const QString &title) { m_labelTitle->setText(title); }

bool MoveableDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        // Only the layer follows the parent; the frame stays where it was centred or dragged.
        resize(static_cast<QResizeEvent *>(event)->size());
        return false;
    }
    if (watched != m_header)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        // Other buttons leave m_dragging false, so their moves are ignored.
        if (me->button() == Qt::LeftButton) {
            m_dragging = true;
            m_framePosAtPress = m_frame->pos();
            m_pressGlobal = me->globalPos();
        }
        break;
    }
    case QEvent::MouseMove:
        // Global coordinates are needed because the caption bar moves along with the frame. A
        // frame at (100, 80), pressed at (500, 300) with the pointer now at (530, 290), goes to
        // (130, 70).
        if (m_dragging)
            m_frame->move(m_framePosAtPress + (static_cast<QMouseEvent *>(event)->globalPos() - m_pressGlobal));
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_frame->move(m_framePosAtPress + (static_cast<QMouseEvent *>(event)->globalPos() - m_pressGlobal));
            m_dragging = false;
        }
        break;
    default:
        break;
    }
    // Nothing is consumed; the caption bar still gets its mouse events.
    return false;
}
