#pragma once

#include "PopupTip.h"

class QLabel;

// The hint on picking question numbers. For ranges: a click on the first
// and on the last number of a run, a double click for one number. For a
// picker that takes whole groups (optional questions): one click on any
// number of a group takes the group, another click on it gives it back.
//
// Shown by popup, it takes no click for itself: it closes at the next press
// of a mouse button or a key anywhere in the program (or when the program
// loses the focus), and that press still does what it does, so the click
// that ends a range the hint asked to finish ends it.
class TihaoPopupTip : public PopupTip
{
    Q_OBJECT
public:
    enum Picking { Ranges, Groups };

    explicit TihaoPopupTip(QWidget *parent = nullptr, int arrowSide = 0, Picking picking = Ranges);

    QLabel *messageLabel() const { return m_labelMsg; }
    Picking picking() const { return m_picking; }

    // Shows a white hint with a grey outline at the global point (x, y) in
    // the given direction (0: below the point, centred); it deletes itself
    // when closed.
    static TihaoPopupTip *popup(int x, int y, int direction, Picking picking = Ranges);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_labelMsg = nullptr;
    Picking m_picking = Ranges;
};
