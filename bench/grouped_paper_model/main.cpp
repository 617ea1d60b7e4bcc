// Time of one refresh of the grouped paper model after one paper changed its
// status, with the source a proxy chain over a standard item model as on the
// exception page. Measured as the GUI thread's CPU time (median of 15 runs),
// so other load on the machine does not inflate it.
#include "GroupedPaperModel.h"
#include "PaperModelFixtures.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include <QApplication>
#include <QIdentityProxyModel>
#include <QSortFilterProxyModel>

#include <cstdio>

using namespace korvanetest;

static void run(int papers, bool exceptionMode)
{
    QStandardItemModel exam;
    for (int i = 0; i < papers; ++i) {
        // every paper kept in the mode measured; a few examinees hold two papers
        const int status = exceptionMode ? (i % 7 == 0 ? 0x1000 : 0x2000) : (i % 9 == 0 ? 0x40000 : 0);
        appendPaper(exam, {i + 1, 1 + i / 200, QStringLiteral("S%1").arg(i % 7 == 0 ? i / 2 : i),
                           QStringLiteral("学生%1").arg(i), status});
    }
    QSortFilterProxyModel batch;   // the batch's paper model is a filter over the exam's
    batch.setSourceModel(&exam);
    QIdentityProxyModel page;      // the page's fixed source
    page.setSourceModel(&batch);
    GroupedPaperModel model;
    model.setExceptionMode(exceptionMode);
    const double t0 = tallmark::test::threadCpuMs();
    model.setSourceModel(&page);   // a first refresh reads every row
    const double firstMs = tallmark::test::threadCpuMs() - t0;

    int flip = 0;
    const double ms = tallmark::test::medianThreadCpuMs(15, [&] {
        const int row = papers / 2;
        const int base = exceptionMode ? 0x2000 : 0;
        exam.setData(exam.index(row, 9), base | ((++flip & 1) ? 0x40000 : 0));
        model.refresh();
    });
    std::printf("grouped_paper_model: %d papers, %s mode, one changed: refresh %.2f ms thread CPU (median of 15), %d rows; first full read %.1f ms\n",
                papers, exceptionMode ? "exception" : "normal", ms, model.rowCount(), firstMs);
}

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_grouped_paper_model   (no arguments)\n";
    const int answered = tallmark::tool::readNumberArguments(argc, argv, {}, "bench_grouped_paper_model", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    run(3000, true);
    run(3000, false);
    run(5000, true);
    return 0;
}
