#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// A small frameless pop-up with a rounded outline and an arrow on one side
// (0 top, 1 bottom, 2 left, 3 right) that points at a spot on the screen. It
// closes, and deletes itself when shown by popupAt, at the next click inside
// or outside it.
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
    static void popupAt(PopupTip *tip, const QPoint &spot, int direction);

    static constexpr int kCornerRadius = 4;
    static constexpr int kArrowWidth = 16;
    static constexpr int kArrowHeight = 8;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *m_content = nullptr;
    int m_arrowSide = 1;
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

    // A red message tip at a spot (usually above the widget it concerns).
    static SimplePopupTip *popupMessage(const QString &text, const QPoint &spot, int direction);

private:
    QLabel *m_labelMsg = nullptr;
};
