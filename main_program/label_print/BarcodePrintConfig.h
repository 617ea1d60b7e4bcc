#pragma once

#include "StepNavgateWidget.h"

#include <QList>
#include <QPoint>
#include <QSizeF>
#include <QString>

// One label: the student's name, the number printed as barcode (NORVEL
// number, student number or exam code, by the id type of the student step)
// and the student's class.
struct BarcodeLabelEntry
{
    QString studentName;
    QString code;
    QString className;
};

// The printer and paper of a label job, chosen in the settings step.
struct PrinterPaperSettings
{
    QString printerName;
    int labelType = 0;     // 0 40x20, 1 40x25, 2 40x30, 3 50x30 mm
    int isLabelPaper = 0;  // nonzero: a label printer, one label per page; 0: A4 sheets
    double leftMargin = 0.0; // mm, of the A4 label grid
    double topMargin = 0.0;
    double horSpace = 0.0;   // mm between label columns
    double verSpace = 0.0;   // mm between label rows
};

// The record the label wizard's steps share: the student step fills the
// labels, the settings step the printer and paper, the preview step the
// copies and the page layout.
struct BarcodePrintConfig
{
    QList<BarcodeLabelEntry> labels; // in print order
    PrinterPaperSettings paper;
    int pageStudentType = 0;  // 0 one student per A4 page, 1 students follow each other
    int countPerStudent = 0;  // copies of each label
    int printOrderType = 0;   // 0 a student's copies together, 1 the whole list once per copy
    bool studentsChosen = false;
    bool settingsChosen = false;
};

// The grid of labels on an A4 sheet (210 x 297 mm), as it is printed: as
// many columns and rows as fit, computed in millimetres, each cell's corner
// truncated to whole millimetres.
struct LabelSheetLayout
{
    QSizeF labelMm;
    double leftMargin = 0;
    double topMargin = 0;
    double horSpace = 0;
    double verSpace = 0;
    int columns = 0;
    int rows = 0;

    int perPage() const { return columns * rows; }
    // The top-left corner of a cell in whole millimetres.
    QPoint cellOriginMm(int row, int column) const;
};

LabelSheetLayout labelSheetLayout(int labelType, double leftMargin, double topMargin, double horSpace,
                                  double verSpace);
LabelSheetLayout labelSheetLayout(const PrinterPaperSettings &paper);

// A step of the label wizard: the wizard hands it the shared record when it
// shows the step at a restart (step 1) or going forward, never going back.
class BarcodePrintNavContentWidget : public StepNavgateContentWidget
{
    Q_OBJECT
public:
    using StepNavgateContentWidget::StepNavgateContentWidget;
    virtual void setPrintConfig(BarcodePrintConfig *config) = 0;
};
