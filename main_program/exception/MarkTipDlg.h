#pragma once

#include "MaskDialog.h"

// The example of laying the template mask over a scanned page by hand, opened
// from the paper editor's help button. It closes through its close button.
class MarkTipDlg : public MaskDialog
{
    Q_OBJECT
public:
    explicit MarkTipDlg(QWidget *parent = nullptr);
};
