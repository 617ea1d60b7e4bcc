#pragma once

#include "PopupTip.h"

class QLabel;

// The hint on picking question numbers. For ranges: a click on the first
// and on the last number of a run, a double click for one number. For a
// picker that takes whole groups (optional questions): one click on any
// number of a group takes the group, another click on it gives it back.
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

private:
    QLabel *m_labelMsg = nullptr;
    Picking m_picking = Ranges;
};
