#pragma once

#include "MaskDialog.h"

#include <QPageSize>
#include <QPainter>
#include <QString>

class QLabel;


// Sends the label pages to the printer chosen in the settings step and shows
// how many have gone out. The pages come from whoever answers requestPaint,
// one emission per page, with the painter active on the printer throughout.
// exec() returns 1 when every page went out and the print service took the
// job, 0 otherwise (the printer could not be opened, a new page failed, there
// were no pages, or the print service refused the job: then failureText()
// says so). A print cannot be stopped once it runs.
class PrintProgressDlg : public MaskDialog
{
    Q_OBJECT
public:
    PrintProgressDlg(const QPageSize &pageSize, int pageCount, const QString &printerName, QWidget *parent = nullptr);

    // Why the last print failed, for the user, when the print service
    // refused the job; empty otherwise.
    QString failureText() const { return m_failureText; }

signals:
    void requestPaint(QPainter *painter, int page);

private slots:
    void runPrint();

private:
    void updateProgress(int done, int total);
    QString refusalText(int refusal, const QString &detail) const;

    QPageSize m_pageSize;
    int m_pageCount = 0;
    QString m_printerName;
    QString m_failureText;
    QLabel *m_labelTotal = nullptr;
    QLabel *m_labelComplete = nullptr;
};
