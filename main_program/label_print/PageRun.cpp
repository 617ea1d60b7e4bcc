/*
 * Prepares a printer for label pages and steps a painter through them; the caller begins and ends
 * the painter, so the last page is still open on return.
 */
#include "PageRun.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>

void setUpLabelPrinter(QPrinter &printer, const QPageSize &pageSize)
{
    printer.setPageSize(pageSize);
    printer.setFullPage(true);
    QPageLayout layout = printer.pageLayout();
    layout.setOrientation(QPageLayout::Portrait);
    printer.setPageLayout(layout);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

PageRun runPages(QPrinter &printer, QPainter &painter, int count, const std::function<void(int)> &paintPage,
                 const std::function<bool()> &stop)
{
    PageRun run;
    // A painter that failed to begin skips the loop: done stays 0 and pageFailed false, so success
    // means done equals count.
    while (painter.isActive() && run.done < count) {
        if (run.done > 0 && !printer.newPage()) {
            run.pageFailed = true;
            break;
        }
        ++run.done;
        paintPage(run.done);
        QCoreApplication::processEvents();
        if (stop && stop())
            break;
    }
    return run;
}
