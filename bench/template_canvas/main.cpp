// bench_template_canvas [switches]: the template editor's page switch and
// page move on six pages of A4 at 200 dpi (1653 x 2338) and of A3 landscape
// at 250 dpi (4134 x 2923), drawn from the synthetic card. For each it prints
// the median GUI-thread CPU time of the call, the median time until the page
// shows (its image decoded off the GUI thread), and the event loop's longest
// stall over all switches. A switch goes to a page not shown lately (its
// image decoded anew) or back to one of the last three pages (kept); a move
// swaps the current page with another through the page combo box.
#include "SchemaEditWidget.h"
#include "SchemaEditWidgetForm.h"
#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "cards/AssistantCards.h"
#include "ToolArguments.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStandardItem>
#include <QVBoxLayout>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using M = SchemaModel;
namespace assist = tallmark::test::assist;

QByteArray jpegOf(const cv::Mat &page)
{
    const std::vector<unsigned char> bytes = assist::encodeJpeg(page, 90);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

cv::Mat a3At250(std::uint64_t seed)
{
    cv::Mat left = assist::makeAssistantCard(250.0f, seed).page;
    cv::Mat right = assist::makeAssistantCard(250.0f, seed + 100).page;
    cv::Mat both;
    cv::hconcat(left, right, both);
    return both;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct Figures
{
    std::vector<double> cpu;
    std::vector<double> shown;
};

// Runs `step` and waits until the editor shows its page.
void measure(SchemaEditWidget &editor, Figures &f, const std::function<void()> &step)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = tallmark::test::threadCpuMs();
    step();
    f.cpu.push_back(tallmark::test::threadCpuMs() - cpu0);
    waitFor([&] { return editor.isSceneReady(); });
    f.shown.push_back(double(clock.nsecsElapsed()) / 1e6);
}

void run(const char *name, const std::vector<QByteArray> &pages, int switches)
{
    QWidget window;
    window.resize(1200, 820);
    auto *layout = new QVBoxLayout(&window);
    auto *editor = new SchemaEditWidget(&window);
    layout->addWidget(editor);
    editor->setExamInfo(1, QStringLiteral("bench"), 2, QStringLiteral("bench"));
    window.show();
    QStandardItem *surfaces = editor->schemaModel()->surfacesItem();
    for (size_t i = 0; i < pages.size(); ++i) {
        QList<QStandardItem *> row = SchemaModel::newRow(M::SurfaceCellCount);
        row.at(M::SurfaceId)->setData(QStringLiteral("page-%1").arg(i + 1), Qt::EditRole);
        row.at(M::SurfaceNum)->setData(int(i + 1), Qt::EditRole);
        row.at(M::SurfaceRotatedImage)->setData(pages[i], Qt::EditRole);
        surfaces->appendRow(row);
    }
    waitFor([&] { return editor->isSceneReady(); });

    const int n = int(pages.size());
    Figures fresh, kept, moved;
    tallmark::test::StallMonitor stall;
    stall.start();
    for (int i = 0; i < switches; ++i) {
        // Forward through all pages: none of them kept (only the last three are).
        const int page = (editor->currentSurfaceIndex() + 1) % n;
        measure(*editor, fresh, [&] { editor->setCurrentSurface(page); });
    }
    for (int i = 0; i < switches; ++i) {
        // Back and forth between two neighbours: both kept.
        const int page = editor->currentSurfaceIndex() == 0 ? 1 : 0;
        measure(*editor, kept, [&] { editor->setCurrentSurface(page); });
    }
    QComboBox *combo = editor->form()->cbxSufaceSetting;
    for (int i = 0; i < switches; ++i) {
        const int to = (editor->currentSurfaceIndex() + 3) % n;
        measure(*editor, moved, [&] { combo->setCurrentIndex(to); });
    }
    stall.stop();
    std::printf("%-28s switch to a page decoded anew: %6.1f ms GUI CPU, shown after %6.1f ms\n", name,
                median(fresh.cpu), median(fresh.shown));
    std::printf("%-28s switch to a page kept:         %6.1f ms GUI CPU, shown after %6.1f ms\n", name,
                median(kept.cpu), median(kept.shown));
    std::printf("%-28s move through the combo box:    %6.1f ms GUI CPU, shown after %6.1f ms\n", name,
                median(moved.cpu), median(moved.shown));
    std::printf("%-28s longest event-loop stall %lld ms (%.1f ms GUI-thread CPU), goal <= 100 ms\n", name,
                static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs());
}

} // namespace

int main(int argc, char **argv)
{
    int switches = 12;
    static const char usage[] = "usage: bench_template_canvas [switches]   (default 12, at least 3)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"switches", 3, &switches}}, "bench_template_canvas", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<QByteArray> a4;
    std::vector<QByteArray> a3;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        a4.push_back(jpegOf(assist::makeAssistantCard(200.0f, seed).page));
        a3.push_back(jpegOf(a3At250(seed)));
    }
    run("A4 200 dpi (1653 x 2338)", a4, switches);
    run("A3 250 dpi (4134 x 2923)", a3, switches);
    return 0;
}
