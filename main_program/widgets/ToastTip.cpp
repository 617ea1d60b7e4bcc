/*
 * Shows short messages in dark rounded boxes laid over a window as child widgets. showToast()
 * centres one, animates it and closes it by timer, while the hover tip is driven by an event
 * filter that opens it above a button on Enter and closes it on Leave. Both kinds delete
 * themselves when closed.
 */
#include "ToastTip.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

ToastTip::ToastTip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ToastTip"));
    resize(166, 70);
    // Clicks pass through to the widgets underneath while the toast is showing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#widgetToastTip{border-radius:4px;background-color:rgba(0,0,0,158);}"
                                 "#labelMsg{font:14px \"微软雅黑\";color:#ffffff;}"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("widgetToastTip"));
    box->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(box);
    auto *inner = new QVBoxLayout(box);
    inner->setSpacing(0);
    inner->setContentsMargins(65, 25, 65, 25);
    m_label = new QLabel(box);
    m_label->setObjectName(QStringLiteral("labelMsg"));
    m_label->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_label);
}

void ToastTip::setText(const QString &text) { m_label->setText(text); }

QString ToastTip::text() const { return m_label->text(); }

// Returns null without a window. The returned pointer is good only until the toast closes, after
// msecs or together with its window.
ToastTip *showToast(QWidget *window, const QString &text, int msecs)
{
    if (!window)
        return nullptr;
    auto *toast = new ToastTip(window);
    toast->setText(text);
    // Measured after the text is set, because the size follows the label. A 200 px wide toast in
    // an 800 px window gets x = 300.
    const QSize hint = toast->sizeHint();
    const int x = (window->width() - hint.width()) / 2;
    const int y = (window->height() - hint.height()) / 2;
    toast->setGeometry(x, y, hint.width(), hint.height());
    toast->setAttribute(Qt::WA_DeleteOnClose);
    toast->show();
    toast->raise();

    auto *effect = new QGraphicsOpacityEffect(toast);
    effect->setOpacity(1.0);
    toast->setGraphicsEffect(effect);

    auto *fade = new QPropertyAnimation(effect, "opacity");
    // Keeps the duration at 1 ms or more, even for zero or negative input.
    fade->setDuration(qMax(1, msecs));
    // A toast longer than 1500 ms gets an extra key value that holds it opaque first. For 3000 ms
    // it sits at 0.5, where the symmetric easing curve is also at 0.5, so fading starts after 1500
    // ms. Shorter toasts fade from the start.
    fade->setStartValue(1.0);
    if (msecs > 1500)
        fade->setKeyValueAt(double(msecs - 1500) / msecs, 1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InOutCirc);

    auto *slide = new QPropertyAnimation(toast, "pos");
    slide->setDuration(300);
    // Starts 20 px below the resting place; the elastic curve overshoots a little before it
    // settles.
    slide->setStartValue(QPoint(x, y + 20));
    slide->setEndValue(QPoint(x, y));
    slide->setEasingCurve(QEasingCurve::OutElastic);

    auto *group = new QParallelAnimationGroup(toast);
    group->addAnimation(fade);
    group->addAnimation(slide);
    group->start(QAbstractAnimation::DeleteWhenStopped);

    // The toast is the timer's context object, so the call is dropped if the toast is destroyed
    // earlier.
    QTimer::singleShot(msecs, toast, [toast] { toast->close(); });
    return toast;
}

MyToopTip::MyToopTip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MyToopTip"));
    resize(92, 42);
    // Keeps the tip from taking the mouse away from the button, which would cause a Leave and
    // close it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The arrow is painted by a conical gradient centred on the bottom middle of its widget. It is
    // opaque from 63 degrees for 0.149 of a turn, to about 117 degrees, which makes a wedge with
    // its point down.
    setStyleSheet(QStringLiteral(
        "#widgetToastTip{border-radius:4px;background-color:rgba(0,0,0,255);}"
        "#labelMsg{font:14px \"微软雅黑\";color:#ffffff;}"
        "#widget{background-color:qconicalgradient(cx:0.5, cy:1, angle:63, stop:0 rgba(0,0,0,255), "
        "stop:0.149 rgba(0,0,0,255), stop:0.150 rgba(0,0,0,0), stop:1 rgba(0,0,0,0));}"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bubble = new QWidget(this);
    bubble->setObjectName(QStringLiteral("widgetToastTip"));
    bubble->setAttribute(Qt::WA_StyledBackground);
    auto *inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(16, 5, 16, 5);
    m_label = new QLabel(QStringLiteral("消息内容"), bubble);
    m_label->setObjectName(QStringLiteral("labelMsg"));
    m_label->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_label);
    // The bubble takes any extra height, and the two equal spacers below keep the arrow centred
    // under it.
    column->addWidget(bubble, 1);
    auto *arrowRow = new QHBoxLayout;
    arrowRow->setSpacing(0);
    arrowRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *arrow = new QWidget(this);
    arrow->setObjectName(QStringLiteral("widget"));
    arrow->setAttribute(Qt::WA_StyledBackground);
    arrow->setFixedSize(14, 10);
    arrowRow->addWidget(arrow);
    arrowRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(arrowRow);
}

void MyToopTip::setText(const QString &text) { m_label->setText(text); }

QString MyToopTip::text() const { return m_label->text(); }

// The filter is a child of the button and goes with it. Call this once per button, since each call
// adds another filter with its own tip.
void MyToopTip::installHoverTip(QWidget *window, QAbstractButton *button, const QString &text)
{
    auto *filter = new MouseFilter(button);
    filter->setWindow(window);
    filter->setButton(button);
    filter->setText(text);
    button->installEventFilter(filter);
}

MouseFilter::MouseFilter(QObject *parent) : QObject(parent) {}

bool MouseFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button && m_window) {
        if (event->type() == QEvent::Enter) {
            auto *tip = new MyToopTip(m_window);
            tip->setText(m_text);
            const QSize hint = tip->sizeHint();
            // Centres the tip over the button with its lower edge on the button's top: for a 40 px
            // button and a 100 px tip, x is -30 in button coordinates. The point goes through
            // global coordinates because the tip is a child of the window.
            const QPoint at = m_window->mapFromGlobal(
                m_button->mapToGlobal(QPoint((m_button->width() - hint.width()) / 2, -hint.height())));
            tip->setGeometry(QRect(at, hint));
            tip->setAttribute(Qt::WA_DeleteOnClose);
            tip->show();
            tip->raise();
            m_tip = tip;
        } else if (event->type() == QEvent::Leave) {
            if (m_tip)
                m_tip->close();
            m_tip = nullptr;
        }
    }
    // The event is never consumed, so the button still gets its own hover handling.
    return false;
}
