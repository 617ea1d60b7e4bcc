#pragma once

#include "BarcodePrintConfig.h"

#include <QPageSize>
#include <QPainter>

class PrintPreviewA4;
class PrintPreviewLabel;

class QPushButton;
class QStackedWidget;
class QThreadPool;

// Step 3 of the label wizard ("打印预览"): the page painter that turns a page
// number into a page of labels, for the previews, the printer and the PDF
// export alike; printing, the export and the finished state.
class PrintPreview : public BarcodePrintNavContentWidget
{
    Q_OBJECT
public:
    explicit PrintPreview(QWidget *parent = nullptr);
    ~PrintPreview() override;

    void setPrintConfig(BarcodePrintConfig *config) override;
    void onEnter() override {}

    QPageSize currentPageSize() const;
    int currentPageCount() const;
    PrintPreviewLabel *labelPanel() const { return m_printPreviewLabel; }
    PrintPreviewA4 *a4Panel() const { return m_printPreviewA4; }
    // Waits until the print settings handed to the settings thread are
    // written (a program about to end, a test about to read them).
    static bool waitForSettings(int msecs = -1);

public slots:
    void saveConfig();
    // Paints page `page` (1-based) of the current paper with painter.
    void onPagePaintRequested(QPainter *painter, int page);

private slots:
    void on_pushButtonPreStep_clicked();
    void on_pushButtonCancel_clicked();
    void on_btnExportPdf_clicked();
    void on_pushButtonPrint_clicked();

private:
    void drawLabelPage(int studentIdx, QPainter &painter);
    void drawA4PageRepeat(const LabelSheetLayout &sheet, QPainter &painter, int studentIdx);
    int drawA4PageRound(int studentIdx, const LabelSheetLayout &sheet, QPainter &painter);
    void drawCell(const LabelSheetLayout &sheet, int row, int column, int entry, QPainter &painter);
    void showFinished();
    // Before a print to a printer that is offline or in error: true when the
    // user still wants to print.
    bool confirmPrinterState();
    static QThreadPool &settingsWriter();

    BarcodePrintConfig *m_config = nullptr;
    QStackedWidget *m_stackedWidget = nullptr;
    PrintPreviewLabel *m_printPreviewLabel = nullptr;
    PrintPreviewA4 *m_printPreviewA4 = nullptr;
    QPushButton *m_pushButtonCancel = nullptr;
    QPushButton *m_pushButtonPreStep = nullptr;
    QPushButton *m_btnExportPdf = nullptr;
    QPushButton *m_pushButtonPrint = nullptr;
    QPushButton *m_pushButtonHome = nullptr;
};
