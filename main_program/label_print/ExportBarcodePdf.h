#pragma once

#include "MaskDialog.h"

#include <QPageSize>
#include <QPainter>
#include <QString>

class QLabel;

class QProgressBar;
class QPushButton;

// Writes every label page of the preview into one PDF file while showing the
// progress; the user can cancel, and after a failure retry with another file.
// The file appears under its name only when it is complete: a cancelled or
// failed export leaves an earlier file of that name untouched.
// The pages come from whoever answers requestPaint (the preview step's page
// painter), one emission per page. Each attempt stores its file as the export
// path of the settings, so the next file dialog starts there.
class ExportBarcodePdf : public MaskDialog
{
    Q_OBJECT
public:
    ExportBarcodePdf(const QPageSize &pageSize, int pageCount, const QString &outputPath, QWidget *parent = nullptr);

    QString outputPath() const { return m_outputPath; }

signals:
    // Page page (1 to the page count) must be painted completely with painter
    // before the emission returns.
    void requestPaint(QPainter *painter, int page);

private slots:
    void exportPdf();
    void retryExport();
    void cancelExport() { m_cancel = true; }

private:
    void updateProgress(int done, int total);
    void showExporting();
    void showFailure();

    QString m_outputPath;
    QPageSize m_pageSize;
    int m_pageCount = 0;
    bool m_cancel = false;

    QWidget *m_widgetProgress = nullptr;
    QWidget *m_widgetFail = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_labelProgress = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QPushButton *m_btnComplete = nullptr;
    QPushButton *m_btnRetry = nullptr;
};

// True when the file ends with the PDF end marker "%%EOF\n", which the PDF
// writer puts last: a file that was cut short or overwritten fails.
bool isPdfComplete(const QString &path);

// The file the last export went to (kept in the settings), or the user's home
// folder when there was none: where the next export's file dialog starts.
QString savedExportPath();

// Asks for the PDF file to export to, starting at startPath; empty when the
// user cancels. A name typed without ".pdf" gets it (asking over parent
// before such a file is replaced).
QString askExportFile(const QString &startPath, QWidget *parent);
