#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// A small frameless pop-up with a rounded outline and an arrow on one side
// (0 top, 1 bottom, 2 left, 3 right) that points at a spot on the screen. It
// closes, and deletes itself when shown by popupAt, at the next click inside
// or outside it. A tip that takes no click (takeNoClick) lets that click
// through to what it was meant for.
class PopupTip : public QWidget
{
    Q_OBJECT
public:
    explicit PopupTip(QWidget *parent = nullptr, int arrowSide = 1);

    QWidget *contentWidget() const { return m_content; }
    int arrowSide() const { return m_arrowSide; }
    void setBorderColor(const QColor &c) { m_borderColor = c; }
    void setFillColor(const QColor &c) { m_fillColor = c; }
    QColor borderColor() const { return m_borderColor; }
    QColor fillColor() const { return m_fillColor; }

    // The top-left corner a tip of that size gets for a spot and a direction;
    // a null rectangle at (0, 0) for an unknown direction.
    static QRect placement(const QSize &size, const QPoint &spot, int direction);
    // The same, moved along the arrow's side as far as needed to lie within
    // `bounds` (as far as its size allows); `arrowShift` gets how far the
    // arrow then lies from the middle of its side to still point at the spot.
    static QRect placementWithin(const QSize &size, const QPoint &spot, int direction, const QRect &bounds,
                                 int *arrowShift);
    static void popupAt(PopupTip *tip, const QPoint &spot, int direction);

    // The arrow's distance from the middle of its side (right or down
    // positive); it stays off the rounded corners.
    void setArrowShift(int shift);
    int arrowShift() const { return m_arrowShift; }
    // Before it is shown: the tip becomes a window that takes no mouse
    // input and no focus. It closes at the next mouse press anywhere, which
    // still reaches what it pressed, and when the window it belongs to hides.
    void takeNoClick();
    bool takesNoClick() const { return m_noClick; }

    static constexpr int kCornerRadius = 4;
    static constexpr int kArrowWidth = 16;
    static constexpr int kArrowHeight = 8;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_content = nullptr;
    int m_arrowSide = 1;
    int m_arrowShift = 0;
    bool m_noClick = false;
    QColor m_borderColor{255, 108, 89, 102};
    QColor m_fillColor{255, 108, 89, 20};
};

// A tip with one message.
class SimplePopupTip : public PopupTip
{
    Q_OBJECT
public:
    SimplePopupTip(const QString &text, QWidget *parent = nullptr, int arrowSide = 1);
    QLabel *messageLabel() const { return m_labelMsg; }

    // A red message tip over `window`, pointing at a spot (global) in it,
    // usually above the widget it concerns: it lies within the window (a
    // text wider than the window wraps), its arrow still at the spot, and it
    // takes no click (takeNoClick). The window owns it; without a window it
    // lies where the spot puts it.
    static SimplePopupTip *popupMessageOver(QWidget *window, const QString &text, const QPoint &spot,
                                            int direction);

private:
    QLabel *m_labelMsg = nullptr;
};
