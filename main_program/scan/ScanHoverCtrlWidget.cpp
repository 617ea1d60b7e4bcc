#include "ScanHoverCtrlWidget.h"

#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>

ScanHoverCtrlWidget::ScanHoverCtrlWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScanHoverCtrlWidget"));
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral(
        "QPushButton{border:none;}"
        "#btnCtrlText{background-image:url(:/Korvane/Resources/imgs/ctrl-bg.png);background-repeat:no-repeat;"
        "background-color:transparent;font-size:14px;font-family:\"微软雅黑\";color:#2BD48D;padding-top:-4px;"
        "padding-left:40px;border-radius:22px;}"
        "#btnCtrlIcon{background:transparent;border-radius:24px;}"));
    resize(kWidth, kHeight);

    m_widgetCtrlVisable = new QWidget(this);
    m_widgetCtrlVisable->setObjectName(QStringLiteral("widgetCtrlVisable"));
    m_widgetCtrlVisable->setGeometry(0, 0, kWidth, kHeight);
    m_widgetMask = new QWidget(m_widgetCtrlVisable);
    m_widgetMask->setObjectName(QStringLiteral("widgetMask"));
    m_widgetMask->setGeometry(0, 5, kWidth, 46);
    m_widgetMask->setMask(QRegion(28, 0, 106, 46));
    m_btnCtrlText = new QPushButton(QStringLiteral("开始扫描"), m_widgetMask);
    m_btnCtrlText->setObjectName(QStringLiteral("btnCtrlText"));
    m_btnCtrlText->setGeometry(0, 0, kWidth, 46);
    m_btnCtrlText->setCursor(Qt::PointingHandCursor);
    m_btnCtrlText->setCheckable(false);
    m_btnCtrlText->move(-86, 5);
    m_btnCtrlIcon = new QPushButton(m_widgetCtrlVisable);
    m_btnCtrlIcon->setObjectName(QStringLiteral("btnCtrlIcon"));
    m_btnCtrlIcon->setGeometry(0, 0, 56, 56);
    m_btnCtrlIcon->setCursor(Qt::PointingHandCursor);
    m_btnCtrlIcon->setCheckable(false);
    m_btnCtrlIcon->setIconSize(QSize(56, 56));
    m_btnCtrlIcon->raise();

    m_btnCtrlText->installEventFilter(this);
    m_btnCtrlIcon->installEventFilter(this);

    m_enterGroup = new QParallelAnimationGroup(this);
    m_panelOut = new QPropertyAnimation(m_widgetCtrlVisable, "pos", m_enterGroup);
    m_panelOut->setEasingCurve(QEasingCurve::Linear);
    m_panelOut->setEndValue(QPoint(0, 0));
    auto *pillOut = new QPropertyAnimation(m_btnCtrlText, "pos", m_enterGroup);
    pillOut->setEasingCurve(QEasingCurve::Linear);
    pillOut->setStartValue(QPoint(-kSlide, 0));
    pillOut->setEndValue(QPoint(0, 0));
    m_enterGroup->addAnimation(m_panelOut);
    m_enterGroup->addAnimation(pillOut);

    m_leaveGroup = new QParallelAnimationGroup(this);
    m_panelIn = new QPropertyAnimation(m_widgetCtrlVisable, "pos", m_leaveGroup);
    m_panelIn->setEasingCurve(QEasingCurve::Linear);
    auto *pillIn = new QPropertyAnimation(m_btnCtrlText, "pos", m_leaveGroup);
    pillIn->setEasingCurve(QEasingCurve::Linear);
    pillIn->setStartValue(QPoint(0, 0));
    pillIn->setEndValue(QPoint(-kSlide, 0));
    m_leaveGroup->addAnimation(m_panelIn);
    m_leaveGroup->addAnimation(pillIn);

    connect(m_leaveGroup, &QAbstractAnimation::finished, this, &ScanHoverCtrlWidget::updateMask);
    connect(m_enterGroup, &QAbstractAnimation::finished, this, &ScanHoverCtrlWidget::doLeaveAnimation);
    QMetaObject::connectSlotsByName(this);

    updateState();
    updateMask();
}

void ScanHoverCtrlWidget::setRunning(bool running)
{
    m_running = running;
    updateState();
}

void ScanHoverCtrlWidget::updateState()
{
    m_btnCtrlIcon->setIcon(QIcon(m_running ? QStringLiteral(":/Korvane/Resources/imgs/saomiaokongzhi.png")
                                           : QStringLiteral(":/Korvane/Resources/imgs/kaishi.png")));
    m_btnCtrlText->setText(m_running ? QStringLiteral("停止扫描") : QStringLiteral("开始扫描"));
}

void ScanHoverCtrlWidget::on_btnCtrlText_clicked()
{
    if (m_running)
        emit requestStop();
    else
        emit requestStart();
    updateState();
}

void ScanHoverCtrlWidget::on_btnCtrlIcon_clicked() { on_btnCtrlText_clicked(); }

bool ScanHoverCtrlWidget::nearRightEdge() const
{
    const QWidget *p = parentWidget();
    return p && x() + width() + 10 >= p->width();
}

void ScanHoverCtrlWidget::updateMask()
{
    if (m_hovered) {
        if (m_maskState != 0) {
            m_maskState = 0;
            clearMask();
        }
        return;
    }
    const int state = nearRightEdge() ? 2 : 1;
    if (state == m_maskState)
        return;
    m_maskState = state;
    setMask(state == 2 ? QRegion(kSlide, 0, 56, 56) : QRegion(0, 0, 56, 56));
}

void ScanHoverCtrlWidget::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    updateMask();
    if (!parentWidget())
        return;
    m_leaveGroup->stop();
    m_panelOut->setStartValue(m_widgetCtrlVisable->pos());
    m_panelOut->setEndValue(QPoint(0, 0));
    m_enterGroup->start();
}

void ScanHoverCtrlWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    if (m_enterGroup->state() == QAbstractAnimation::Stopped)
        doLeaveAnimation();
}

void ScanHoverCtrlWidget::doLeaveAnimation()
{
    if (m_hovered || !parentWidget())
        return;
    m_enterGroup->stop();
    const int endX = nearRightEdge() ? kSlide : 0;
    m_panelIn->setStartValue(m_widgetCtrlVisable->pos());
    m_panelIn->setEndValue(QPoint(endX, 0));
    m_leaveGroup->start();
}

QPoint ScanHoverCtrlWidget::clampedPosition(const QPoint &globalPos) const
{
    QPoint pos = m_dragStartPos + (globalPos - m_pressGlobalPos);
    if (const QWidget *p = parentWidget()) {
        pos.setX(qMax(0, qMin(pos.x(), p->width() - width())));
        pos.setY(qMax(0, qMin(pos.y(), p->height() - height())));
    }
    return pos;
}

bool ScanHoverCtrlWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_btnCtrlText && watched != m_btnCtrlIcon)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if ((me->buttons() & Qt::LeftButton) && !m_dragging) {
            m_pressGlobalPos = me->globalPos();
            m_dragStartPos = pos();
            m_dragging = true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging)
            move(clampedPosition(static_cast<QMouseEvent *>(event)->globalPos()));
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            auto *me = static_cast<QMouseEvent *>(event);
            move(clampedPosition(me->globalPos()));
            m_dragging = false;
            if (me->globalPos() != m_pressGlobalPos) {
                emit dragged();
                return true;
            }
        }
        break;
    default:
        break;
    }
    return false;
}
