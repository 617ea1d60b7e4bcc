// The exception page with 5,000 papers in its list: the GUI thread's CPU time
// from one paper's status change in the exam's paper model until the page
// has followed it (the grouped list rebuilt from the changed row, the
// counters per kind recounted, the list and the stack updated), i.e. the work
// of the event-loop turns the change causes. Three changes are measured:
// a listed paper changing its kind, a paper resolved (its row leaves) and a
// paper becoming an exception again (its row comes back). Thread CPU time,
// median of 15 runs each, so other load on the shared machine does not count.
#include "ExHandlePage.h"
#include "GroupedPaperModel.h"
#include "PaperModelFixtures.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include "engine/ExamEngine.h"

#include <QApplication>
#include <QListView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace korvanetest;
using tallmark::test::medianThreadCpuMs;
using tallmark::test::threadCpuMs;

namespace {

// Runs the change and every event-loop turn it causes.
void changeAndFollow(const std::function<void()> &change)
{
    change();
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_exception_page_status_change   (no arguments)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {}, "bench_exception_page_status_change", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int count = 5000;
    auto papers = QSharedPointer<QStandardItemModel>::create();
    // every paper an exception of some kind, a few examinees with two papers
    const int kinds[] = {0x2000, 0x20000, 0x1000, 0x80000, 0x10000, 0x8000};
    for (int i = 0; i < count; ++i)
        appendPaper(*papers, {i + 1, 1 + i / 250, QStringLiteral("K%1").arg(i % 11 == 0 ? i / 2 : i),
                              QStringLiteral("考生%1").arg(i), kinds[i % 6]});
    auto exam = QSharedPointer<pm::ExamEngine>::create();
    exam->setBaseInfo(QStringLiteral("bench-scan"), QStringLiteral("bench-exam"), QStringLiteral("期中考试"),
                      QStringLiteral("math"), QStringLiteral("数学"));

    ExHandlePage page;
    page.setExceptionMode(true);
    page.resize(1205, 700);
    page.show();
    const double cpu0 = threadCpuMs();
    page.showPaperModel(exam, {}, papers, -1);
    changeAndFollow([] {});
    std::printf("exception_page_status_change: %d papers listed in %d rows: %.1f ms GUI-thread CPU\n", count,
                page.groupedModel()->rowCount(), threadCpuMs() - cpu0);

    const int row = count / 2 + 1;   // a paper of its own examinee, 0x2000
    const QModelIndex status = papers->index(row, 9);
    const int paperId = papers->index(row, 0).data().toInt();
    int flip = 0;
    const double kindMs = medianThreadCpuMs(15, [&] {
        changeAndFollow([&] { papers->setData(status, (++flip & 1) ? 0x20000 : 0x2000); });
    });
    papers->setData(status, 0x2000);
    changeAndFollow([] {});

    double leaveMs = 0, backMs = 0;
    bool followed = true;
    {
        std::vector<double> leave, back;
        for (int run = 0; run < 15; ++run) {
            double t = threadCpuMs();
            changeAndFollow([&] { papers->setData(status, 0); });
            leave.push_back(threadCpuMs() - t);
            followed = followed && !page.groupedModel()->indexOfPaper(paperId).isValid();
            t = threadCpuMs();
            changeAndFollow([&] { papers->setData(status, 0x2000); });
            back.push_back(threadCpuMs() - t);
            followed = followed && page.groupedModel()->indexOfPaper(paperId).isValid();
        }
        std::sort(leave.begin(), leave.end());
        std::sort(back.begin(), back.end());
        leaveMs = leave[leave.size() / 2];
        backMs = back[back.size() / 2];
    }
    if (!followed) {
        std::fprintf(stderr, "exception_page_status_change: the list did not follow the status changes\n");
        return 1;
    }
    std::printf("exception_page_status_change: one status change at %d papers (thread CPU, median of 15): "
                "kind changed %.2f ms, row leaves %.2f ms, row comes back %.2f ms\n",
                count, kindMs, leaveMs, backMs);
    return 0;
}
