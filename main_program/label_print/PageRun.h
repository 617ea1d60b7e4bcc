#pragma once

#include <QPageSize>

#include <functional>

class QPainter;
class QPrinter;

// The page settings of every label job: the page size given, the whole page
// (no margins of the printer's own), portrait.
void setUpLabelPrinter(QPrinter &printer, const QPageSize &pageSize);

// Pages 1 to count through an active painter on the printer: a new page
// before every page but the first, paintPage for each, then the pending
// events (so the window repaints and its buttons work between pages); stop,
// asked after each page, ends the run early.
struct PageRun
{
    int done = 0;            // pages painted
    bool pageFailed = false; // a new page could not be started
};
PageRun runPages(QPrinter &printer, QPainter &painter, int count, const std::function<void(int)> &paintPage,
                 const std::function<bool()> &stop = {});
