/*
 * Shows a scale as a percentage and lets the user change it with a slider in a popup. A click on
 * the box or its arrow button goes through toggleGuarded to togglePopup, which loads the slider
 * from the current value. Slider moves return through the popup's signal to onPopupValueChanged
 * and then setValue, where the value is clamped, shown and announced. The event filter and
 * toggleGuarded share a flag and a timer, so that the click that dismisses the popup does not open
 * it again.
 */
#include "SliderSpinBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QStyleOption>

#include <cmath>

namespace {

QString percentText(double v)
{
    // the nearest whole percentage, halves rounded up
    return QString::number(static_cast<int>(std::floor(v * 100.0 + 0.5))) + QLatin1Char('%');
}

} // namespace

SliderSpinBoxPopup::SliderSpinBoxPopup(SliderSpinBox *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 16);
    layout->addStretch();
    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setObjectName(QStringLiteral("verticalSlider"));
    m_slider->setValue(20);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider{width:14px;background:transparent;}"
        "QSlider::groove:vertical{background:transparent;margin:5px;border-radius:2px;}"
        "QSlider::handle:vertical{background:white;height:6px;margin:0 -5px;border-radius:3px;}"
        "QSlider::add-page:vertical{background:rgba(43,212,141,255);border-radius:2px;}"
        "QSlider::sub-page:vertical{background:rgba(255,255,255,76);border-radius:2px;}"));
    layout->addWidget(m_slider);
    layout->addStretch();
    // Passes the slider's signal on, so the box can listen to the popup without connecting to the
    // slider inside it.
    connect(m_slider, &QSlider::valueChanged, this, &SliderSpinBoxPopup::valueChanged);
}

void SliderSpinBoxPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width() - 1;
    const double h = height() - 1;
    // The body stops short of the bottom to leave room for the arrow. At 56 x 124, h is 123 and b
    // is 117.5, and the arrow's tip lies 6 px lower at (28, 123.5), in the middle of the width.
    const double b = h - 5.5;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0.5, 0.5), QPointF(w + 0.5, b)), 4, 4);
    QPainterPath arrow;
    arrow.moveTo((w - 9) / 2 + 0.5, b);
    arrow.lineTo(w / 2 + 0.5, b + 6);
    arrow.lineTo((w + 9) / 2 + 0.5, b);
    arrow.closeSubpath();
    // Filling the body and arrow as one shape avoids a visible seam where two half-transparent
    // fills would meet.
    path = path.united(arrow);
    p.fillPath(path, QColor(0, 0, 0, 128));
}

SliderSpinBox::SliderSpinBox(QWidget *parent)
    : QWidget(parent)
{
    m_popup = new SliderSpinBoxPopup(this);
    m_popup->installEventFilter(this);
    setObjectName(QStringLiteral("SliderSpinBox"));
    setStyleSheet(QStringLiteral("#SliderSpinBox{background:rgba(0,0,0,61);border-radius:4px;}"
                                 "#labelText{color:white;font-size:14px;font-family:\"微软雅黑\";}"
                                 "#btnPop{border:none;background:transparent;}"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("widget"));
    outer->addWidget(inner);
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_labelText = new QLabel(inner);
    m_labelText->setObjectName(QStringLiteral("labelText"));
    m_labelText->setAlignment(Qt::AlignCenter);
    row->addWidget(m_labelText, 1);
    m_btnPop = new QPushButton(inner);
    m_btnPop->setObjectName(QStringLiteral("btnPop"));
    m_btnPop->setFixedWidth(10);
    m_btnPop->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/slider-down.png")));
    m_btnPop->setIconSize(QSize(10, 26));
    row->addWidget(m_btnPop);
    row->addSpacing(9);
    // Needed because m_currentValue already starts at 1.0: the setValue(1) below returns early and
    // would leave the label empty.
    m_labelText->setText(percentText(m_currentValue));
    setValue(1);
    // Gives the timer a valid start, which the later restart() and elapsed() calls rely on.
    m_closeTimer.start();
    connect(m_btnPop, &QPushButton::clicked, this, &SliderSpinBox::toggleGuarded);
}

QString SliderSpinBox::text() const
{
    return m_labelText->text();
}

void SliderSpinBox::setValue(double x)
{
    const double v = x < m_minimum ? m_minimum : (x > m_maximum ? m_maximum : x);
    // An unchanged value emits nothing, so listeners hear of real changes only. With the value at
    // 5.0, a request for 7.0 is clamped to 5.0 and ends here.
    if (v == m_currentValue)
        return;
    m_currentValue = v;
    m_labelText->setText(percentText(v));
    emit valueChanged();
}

void SliderSpinBox::togglePopup()
{
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    // Centres the 56 px wide bubble on the box. Its top is 134 px above the box and it is 124 px
    // high, which leaves a gap of 10 px.
    m_popup->move(mapToGlobal(QPoint((width() - 56) / 2, -134)));
    m_popup->resize(56, 124);
    QSlider *slider = m_popup->slider();
    // The slider counts whole percentages, here 10 to 500. The range has to come before the value,
    // or the slider would clamp the value to its old range.
    slider->setRange(static_cast<int>(m_minimum * 100), static_cast<int>(m_maximum * 100));
    slider->setValue(static_cast<int>(std::floor(m_currentValue * 100.0 + 0.5)));
    // This runs at each opening; the unique connection keeps one slider move from being handled
    // several times.
    connect(m_popup, &SliderSpinBoxPopup::valueChanged, this, &SliderSpinBox::onPopupValueChanged,
            Qt::UniqueConnection);
    m_popup->show();
}

void SliderSpinBox::onPopupValueChanged()
{
    // sender() is set only while a signal is being delivered, so a plain direct call finds no
    // popup and does nothing.
    auto *popup = qobject_cast<SliderSpinBoxPopup *>(sender());
    if (!popup)
        return;
    setValue(popup->slider()->value() / 100.0);
}

// Ignores one click that comes less than 300 ms after a press on the popup. The flag is cleared on
// both paths, so the next click works normally.
void SliderSpinBox::toggleGuarded()
{
    // The press that closed the popup (outside it) may be the one that lands here.
    if (m_popupJustClosed && m_closeTimer.elapsed() < 300) {
        m_popupJustClosed = false;
        return;
    }
    m_popupJustClosed = false;
    togglePopup();
}

bool SliderSpinBox::eventFilter(QObject *watched, QEvent *event)
{
    // An open popup window also receives presses made outside it, which is how the dismissing
    // press is seen here. Presses inside the bubble but beside the slider set the flag too; the
    // time limit keeps them from blocking a later click.
    if (watched == m_popup && event->type() == QEvent::MouseButtonPress) {
        m_popupJustClosed = true;
        m_closeTimer.restart();
    }
    return QWidget::eventFilter(watched, event);
}

// Presses on the label end up here because QLabel ignores them, while the arrow button keeps its
// own, so one click does not toggle twice.
void SliderSpinBox::mousePressEvent(QMouseEvent *)
{
    toggleGuarded();
}

// A QWidget subclass has to draw its style sheet background itself; without this the rounded dark
// box would not appear.
void SliderSpinBox::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
}
