#pragma once

#include "PopupTip.h"

class QLabel;

// The hint on picking question numbers: a click on the first and on the last
// number of a run, a double click for one number.
class TihaoPopupTip : public PopupTip
{
    Q_OBJECT
public:
    explicit TihaoPopupTip(QWidget *parent = nullptr, int arrowSide = 0);

    QLabel *messageLabel() const { return m_labelMsg; }

    // Shows a white hint with a grey outline at the global point (x, y) in
    // the given direction (0: below the point, centred); it deletes itself
    // when closed.
    static TihaoPopupTip *popup(int x, int y, int direction);

private:
    QLabel *m_labelMsg = nullptr;
};
