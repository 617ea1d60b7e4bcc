#pragma once

#include <QScrollArea>

class QScrollBar;

// A scroll area for narrow side panels whose height follows their content:
// its size hint is the height the content needs at the area's width, so a
// layout gives it that much room when it can. When it cannot, the content
// scrolls under two thin bars of the area's own (8 px) that lie over the
// content's right and bottom edges instead of taking room from it; they
// mirror the hidden standard bars both ways and show only while there is
// something to scroll.
class AutoExpandScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit AutoExpandScrollArea(QWidget *parent = nullptr);

    static constexpr int kBarThickness = 8;

    QSize sizeHint() const override;
    // Never above the size hint: content that fits gets exactly its height.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    QScrollBar *overlayVerticalBar() const { return m_vbar; }
    QScrollBar *overlayHorizontalBar() const { return m_hbar; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // As a plain widget handles them (the scroll area's own handling is not
    // wanted for the overlay bars).
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    QScrollBar *m_vbar = nullptr;
    QScrollBar *m_hbar = nullptr;
};
