#pragma once

#include "MaskDialog.h"

#include <QPageSize>
#include <QPainter>
#include <QString>

class QLabel;


// Sends the label pages to the printer chosen in the settings step and shows
// how many have gone out. The pages come from whoever answers requestPaint,
// one emission per page, with the painter active on the printer throughout.
// exec() returns 1 when every page went out, 0 otherwise (the printer could
// not be opened, a new page failed, or there were no pages). A print cannot
// be stopped once it runs.
class PrintProgressDlg : public MaskDialog
{
    Q_OBJECT
public:
    PrintProgressDlg(const QPageSize &pageSize, int pageCount, const QString &printerName, QWidget *parent = nullptr);

signals:
    void requestPaint(QPainter *painter, int page);

private slots:
    void runPrint();

private:
    void updateProgress(int done, int total);

    QPageSize m_pageSize;
    int m_pageCount = 0;
    QString m_printerName;
    QLabel *m_labelTotal = nullptr;
    QLabel *m_labelComplete = nullptr;
};
