/*
 * Turns a label type, margins and gaps into the A4 label grid; the overload for saved paper
 * settings passes its fields on.
 */
#include "BarcodePrintConfig.h"

#include "BarcodeLabel.h"

QPoint LabelSheetLayout::cellOriginMm(int row, int column) const
{
    return QPoint(int((horSpace + labelMm.width()) * column + leftMargin),
                  int((verSpace + labelMm.height()) * row + topMargin));
}

LabelSheetLayout labelSheetLayout(int labelType, double leftMargin, double topMargin, double horSpace,
                                  double verSpace)
{
    LabelSheetLayout layout;
    layout.labelMm = labelSizeMm(labelType);
    layout.leftMargin = leftMargin;
    layout.topMargin = topMargin;
    layout.horSpace = horSpace;
    layout.verSpace = verSpace;
    // An empty label size keeps zero columns and rows, and avoids dividing by zero.
    if (layout.labelMm.isEmpty())
        return layout;
    // Each column counts with its gap, the last one too: 50 mm labels with a 3 mm gap and no
    // margin give int(210 / 53) = 3.
    layout.columns = qMax(0, int((210.0 - leftMargin) / (layout.labelMm.width() + horSpace)));
    layout.rows = qMax(0, int((297.0 - topMargin) / (layout.labelMm.height() + verSpace)));
    return layout;
}

LabelSheetLayout labelSheetLayout(const PrinterPaperSettings &paper)
{
    return labelSheetLayout(paper.labelType, paper.leftMargin, paper.topMargin, paper.horSpace, paper.verSpace);
}
