/*
 * Covers its parent with a translucent dark sheet and a centred message from startWait until
 * endWait. The cover starts hidden, and a filter on the parent keeps its size in step with the
 * parent's.
 */
#include "WaitingMaskWidget.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

WaitingMaskWidget::WaitingMaskWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WaitingMaskWidget"));
    auto *layout = new QVBoxLayout(this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("labelWaitText"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("font:16px \"微软雅黑\";color:white;background:transparent;"));
    layout->addWidget(m_label);
    setFocusPolicy(Qt::StrongFocus);
    if (parent)
        parent->installEventFilter(this);
    hide();
}

WaitingMaskWidget::~WaitingMaskWidget() = default;

void WaitingMaskWidget::startWait(const QString &text)
{
    m_label->setText(text);
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    show();
    // Siblings higher in the stacking order would otherwise lie above the cover.
    raise();
    setFocus();
}

void WaitingMaskWidget::endWait()
{
    hide();
}

QString WaitingMaskWidget::text() const
{
    return m_label->text();
}

bool WaitingMaskWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed; the parent still handles it.
    return QWidget::eventFilter(watched, event);
}

void WaitingMaskWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // An alpha of 153 out of 255 is 60 % black, so the page stays visible underneath.
    p.fillRect(rect(), QColor(0, 0, 0, 153));
}
