#pragma once

#include "MaskDialog.h"
#include "ScanEngines.h"

class QLabel;

// Browses one student's scanned papers of a batch, over the page that opens
// it. This is the part the result page opens; the image view joins it later.
class LocalPaperView : public MaskDialog
{
    Q_OBJECT
public:
    explicit LocalPaperView(QWidget *parent = nullptr);
    ~LocalPaperView() override;

    void showBatch(QSharedPointer<pm::BatchEngine> batch, int paper_id);
    int paperId() const { return m_paperId; }

private:
    QSharedPointer<pm::BatchEngine> m_batch;
    int m_paperId = -1;
    QLabel *m_title = nullptr;
};
