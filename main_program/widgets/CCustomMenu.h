#pragma once

#include <QMenu>

// A pop-up menu drawn as a white rounded card with a soft shadow along its
// sides and bottom.
class CCustomMenu : public QMenu
{
    Q_OBJECT
public:
    explicit CCustomMenu(QWidget *parent = nullptr);

    // Paints the card and its shadow rings for a menu of that size.
    static void paintCard(QPainter &painter, int width, int height);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
