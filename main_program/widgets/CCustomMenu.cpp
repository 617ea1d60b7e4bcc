#include "CCustomMenu.h"

#include "PopupShadow.h"

#include <QPainter>
#include <QPainterPath>

CCustomMenu::CCustomMenu(QWidget *parent) : QMenu(parent)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

bool CCustomMenu::event(QEvent *event)
{
    // The native drop shadow of the window class is a Windows matter; X11 and
    // Wayland pop-ups carry none of their own.
    return QMenu::event(event);
}

void CCustomMenu::paintCard(QPainter &painter, int width, int height)
{
    paintPopupShadowCard(painter, width, height);
}

void CCustomMenu::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        paintCard(painter, width(), height());
    }
    QMenu::paintEvent(event);
}
