#include "WaitingMaskWidget.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QResizeEvent>
#include <QVBoxLayout>

WaitingMaskWidget::WaitingMaskWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WaitingMaskWidget"));
    resize(930, 745);
    setStyleSheet(QStringLiteral("#widgetMask{background-color:rgba(255,255,255,0);}"
                                 "#widgetMsgContainer{border-radius:6px;background-color:rgba(0,0,0,178);}"
                                 "#labelMsg{font-size:16px;font-family:\"微软雅黑\";color:#FFFFFF;}"));
    auto *column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto *mask = new QWidget(this);
    mask->setObjectName(QStringLiteral("widgetMask"));
    mask->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(mask);
    auto *grid = new QGridLayout(mask);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    m_msgContainer = new QWidget(mask);
    m_msgContainer->setObjectName(QStringLiteral("widgetMsgContainer"));
    m_msgContainer->setAttribute(Qt::WA_StyledBackground);
    grid->addWidget(m_msgContainer, 1, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    m_msgContainer->raise();
    auto *row = new QHBoxLayout(m_msgContainer);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setSpacing(10);
    row->setContentsMargins(36, 24, 36, 24);
    m_labelMovie = new QLabel(m_msgContainer);
    m_labelMovie->setObjectName(QStringLiteral("labelMovie"));
    m_labelMovie->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_labelMovie);
    m_labelMsg = new QLabel(QStringLiteral("消息..."), m_msgContainer);
    m_labelMsg->setObjectName(QStringLiteral("labelMsg"));
    m_labelMsg->setAlignment(Qt::AlignCenter);
    row->addWidget(m_labelMsg);

    m_movie = new QMovie(QStringLiteral(":/Korvane/Resources/imgs/waiting.gif"), QByteArray(), this);
    m_labelMovie->setMovie(m_movie);
    setFocusPolicy(Qt::StrongFocus);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(0, 0, parent->width(), parent->height());
    }
    m_movie->start();
    hide();
}

WaitingMaskWidget::~WaitingMaskWidget() { setKeyboardBlocked(false); }

void WaitingMaskWidget::startWait(const QString &msg)
{
    m_labelMsg->setText(msg);
    if (m_movie->state() != QMovie::Running)
        m_movie->start();
    if (!isVisible()) {
        QWidget *focus = QApplication::focusWidget();
        m_focusBefore = isOnPage(focus) ? focus : nullptr;
    }
    show();
    setKeyboardBlocked(true);
    setFocus(Qt::OtherFocusReason);
}

void WaitingMaskWidget::endWait()
{
    m_movie->stop();
    setKeyboardBlocked(false);
    hide();
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore = nullptr;
}

bool WaitingMaskWidget::isOnPage(QObject *object) const
{
    QWidget *page = parentWidget();
    for (QObject *o = object; o; o = o->parent()) {
        if (o == page)
            return true;
    }
    return false;
}

void WaitingMaskWidget::setKeyboardBlocked(bool blocked)
{
    if (blocked == m_blocking || !qApp)
        return;
    m_blocking = blocked;
    if (blocked)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool WaitingMaskWidget::event(QEvent *event)
{
    // While shown the overlay holds the focus: shortcuts of the page stay quiet.
    if (event->type() == QEvent::ShortcutOverride && isVisible()) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void WaitingMaskWidget::keyPressEvent(QKeyEvent *event) { event->accept(); }

void WaitingMaskWidget::keyReleaseEvent(QKeyEvent *event) { event->accept(); }

bool WaitingMaskWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        setGeometry(0, 0, size.width(), size.height());
        return false;
    }
    if (m_blocking && watched != this && isVisible()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
            if (isOnPage(watched))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}
