// bench_scan_result_rows [papers]: a scan result page shows a batch whose
// paper model gains one row at a time, as the batch engine adds papers; the
// GUI thread's CPU time for each row (the row's insertion and everything
// the page does in answer: filters, operation cell, counts, header check) is
// measured with the thread CPU clock and reported per 250 rows. Then a
// second batch takes as many papers in the engine's bursts of 20 per turn of
// the event loop, and the longest stall of the loop is reported.
#include "PaperOperateWidget.h"
#include "ScanResultPage.h"
#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    int papers = 2000;
    static const char usage[] = "usage: bench_scan_result_rows [papers]   (default 2000)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"papers", 1, &papers}}, "bench_scan_result_rows", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work;
    const QSharedPointer<pm::EnginePublic> engines = pm::EnginePublic::curInstance();
    if (!engines->setWorkspace(work.path() + QStringLiteral("/bench"))) {
        std::fprintf(stderr, "no workspace\n");
        return 1;
    }
    const auto exam = engines->examEngine(QJsonObject{{"examID", "1002"}, {"examSubjectID", "100201"},
                                                      {"examName", "bench"}, {"subjectName", "bench"}});
    const auto batch = exam->create_batch();
    // Papers arrive as recognised surfaces in the exam's surface model; the
    // batch's own paper model lists them.
    const QSharedPointer<QStandardItemModel> model = exam->exameSurfaceModel();
    const auto paperRow = [](int i, int batchNo) {
        QList<QStandardItem *> row;
        const int status = i % 10 == 0 ? 0x1000 : (i % 7 == 0 ? 0x40000 : 0x1);
        for (const QVariant &v : QVariantList{i, i, batchNo, i, 1, QString::number(3000000 + i),
                                              QString::number(20240000 + i), 1, QString(), QStringLiteral("考生%1").arg(i),
                                              QStringLiteral("第一实验中学"), QStringLiteral("八年级%1班").arg(i % 4 + 1),
                                              QStringLiteral("第1考场"), status, QVariant(), QVariant()}) {
            auto *item = new QStandardItem;
            item->setData(v, Qt::DisplayRole);
            row << item;
        }
        return row;
    };
    ScanResultPage page;
    page.resize(1100, 700);
    page.show();
    page.showBatch(batch);
    QCoreApplication::processEvents();

    std::printf("papers  mean GUI-thread ms per row (last 250 rows)\n");
    double sum = 0;
    for (int i = 1; i <= papers; ++i) {
        const QList<QStandardItem *> row = paperRow(i, batch->batchNo());
        const double t0 = tallmark::test::threadCpuMs();
        model->appendRow(row);
        QCoreApplication::processEvents();
        sum += tallmark::test::threadCpuMs() - t0;
        if (i % 250 == 0) {
            std::printf("%6d  %.3f\n", i, sum / 250);
            sum = 0;
        }
    }
    // Operation cells are kept for the rows on screen only.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("operation cells alive at %d papers: %d\n", papers,
                int(page.table()->findChildren<PaperOperateWidget *>().size()));

    // The same number of papers in bursts, as a fast scanner's batch brings them.
    const auto bursts = exam->create_batch();
    page.showBatch(bursts);
    QCoreApplication::processEvents();
    tallmark::test::StallMonitor monitor;
    monitor.start();
    int next = papers + 1;
    const int last = 2 * papers;
    QTimer feed;
    feed.setInterval(0);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (int i = 0; i < 20 && next <= last; ++i, ++next)
            model->appendRow(paperRow(next, bursts->batchNo()));
        if (next > last) {
            feed.stop();
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });
    feed.start();
    app.exec();
    monitor.stop();
    std::printf("longest event-loop stall while %d paper rows arrived in bursts of 20: %lld ms (goal <= 100 ms), "
                "%.1f ms of GUI-thread CPU time\n",
                papers, static_cast<long long>(monitor.longestStallMs()), monitor.longestStallCpuMs());
    return 0;
}
