// bench_template_host_effect [repaints]: the template editor host's steps
// carry a pass-through graphics effect (SaveImage); every repaint of the
// canvas goes through it. The editor host in a frameless window with rounded
// corners (as the program's main window), on its edit step with an A4 page of
// 100 regions at 100 %; per repaint the GUI thread's CPU time from the change
// until it has been painted, with the effect and without it, in alternating
// rounds:
//   - small repaints: a 40 x 20 part of the page, or one region's item (about
//     130 x 180), in turn over the page ("100 small canvas repaints" is the
//     sum of 100);
//   - hover moves: the "删除" / "微调" buttons come and go as the pointer
//     crosses the page (two small areas apart: the bounding rectangle Qt
//     hands the effect is larger than what changed);
//   - a frame dragged out with the create tool (its four edges repainted).
// The goal is the stall goal, 100 ms per step; a repaint should stay a few
// milliseconds.
#include "SaveImage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"
#include "ShadowWindow.h"
#include "ToolArguments.h"

#include "ThreadCpuTime.h"
#include "cards/AssistantCards.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using M = SchemaModel;
using tallmark::test::threadCpuMs;

class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

void pump()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Runs the change, then lets its repaint run to its end; the GUI thread's
// CPU time of both, or -1 when nothing was painted.
double timedRepaint(PaintCounter &viewport, const std::function<void()> &change)
{
    pump();
    const int before = viewport.paints;
    const double t0 = threadCpuMs();
    change();
    pump();
    const double ms = threadCpuMs() - t0;
    return viewport.paints > before ? ms : -1;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double sum(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return s;
}

void sendMouse(QWidget *viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                      QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

struct Round
{
    std::vector<double> small, hover, band;
};

} // namespace

int main(int argc, char **argv)
{
    int repaints = 100;
    static const char usage[] = "usage: bench_template_host_effect [repaints]   (default 100, at least 20)\n";
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"repaints", 20, &repaints}},
        "bench_template_host_effect", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ShadowWidget window;
    window.resize(1280, 860);
    auto *layout = new QVBoxLayout(window.contentWidget());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *host = new SchemaEditorPage(window.contentWidget());
    layout->addWidget(host);
    host->showStep(1);
    window.show();
    SchemaEditWidget *canvas = host->editPage()->editor();

    // One A4 page at 200 dpi, 100 regions of every kind on it.
    const std::vector<unsigned char> jpeg =
        tallmark::test::assist::encodeJpeg(tallmark::test::assist::makeAssistantCard(200.0f, 7).page, 90);
    const QByteArray bytes(reinterpret_cast<const char *>(jpeg.data()), int(jpeg.size()));
    QList<QStandardItem *> page = SchemaModel::newRow(M::SurfaceCellCount);
    page.at(M::SurfaceId)->setData(QStringLiteral("20240601120000_bench"), Qt::EditRole);
    page.at(M::SurfaceNum)->setData(1, Qt::EditRole);
    page.at(M::SurfaceWidth)->setData(1653, Qt::EditRole);
    page.at(M::SurfaceHeight)->setData(2338, Qt::EditRole);
    page.at(M::SurfaceRotatedImage)->setData(bytes, Qt::EditRole);
    canvas->schemaModel()->surfacesItem()->appendRow(page);
    // The page image is decoded off the GUI thread.
    QDeadlineTimer deadline(30000);
    while (!canvas->isSceneReady() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!canvas->isSceneReady()) {
        std::fprintf(stderr, "the page did not show\n");
        return 1;
    }
    for (int i = 0; i < 100; ++i) {
        const int type = i % 11 + 1;
        const int digits = type == M::Tiantu;
        canvas->appendRegion(makeRegionRow(canvas->schemaModel()->takeObjectIds(1), type, 80 + (i % 10) * 155,
                                           120 + (i / 10) * 220, 120, 150, digits ? 10 : 5, digits ? 8 : 4, 12, 10),
                             false, false);
    }
    canvas->setCreateType(M::Keguanti);
    QGraphicsView *view = canvas->graphicsView();
    QWidget *viewport = view->viewport();
    PaintCounter counter;
    viewport->installEventFilter(&counter);
    pump();

    QList<SchemaObjectItem *> items;
    for (QGraphicsItem *item : canvas->scene()->items())
        if (auto *region = dynamic_cast<SchemaObjectItem *>(item))
            items << region;

    const auto round = [&](bool effect) {
        if (effect && !host->stack()->graphicsEffect())
            SaveImage::install(host->stack(), QStringLiteral("stackedWidget"));
        if (!effect)
            host->stack()->setGraphicsEffect(nullptr);
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        window.repaint();
        pump();
        Round r;
        // Small repaints: a 40 x 20 part of the page shown, and one region's
        // item, in turn.
        for (int i = 0; i < repaints; ++i) {
            const double ms = timedRepaint(counter, [&] {
                if (i % 2) {
                    items.at((i * 37) % items.size())->update();
                } else {
                    const QPointF at = view->mapToScene(QPoint(40 + (i * 53) % std::max(1, viewport->width() - 80),
                                                               40 + (i * 71) % std::max(1, viewport->height() - 80)));
                    canvas->scene()->update(QRectF(at, QSizeF(40, 20)));
                }
            });
            if (ms >= 0)
                r.small.push_back(ms);
        }
        // Hover moves over the page, stop by stop.
        for (int i = 0; i < repaints; ++i) {
            const QPoint at(30 + (i * 131) % std::max(1, viewport->width() - 60),
                            30 + (i * 89) % std::max(1, viewport->height() - 60));
            const double ms = timedRepaint(counter, [&] { sendMouse(viewport, QEvent::MouseMove, at, Qt::NoButton, {}); });
            if (ms >= 0)
                r.hover.push_back(ms);
        }
        // A frame dragged out from an empty spot at the left.
        const QPoint from(12, viewport->height() / 2);
        sendMouse(viewport, QEvent::MouseMove, from, Qt::NoButton, {});
        sendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= repaints; ++i) {
            const QPoint to = from + QPoint(i * 5, (i * 3) % 200);
            const double ms =
                timedRepaint(counter, [&] { sendMouse(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton); });
            if (ms >= 0)
                r.band.push_back(ms);
        }
        // Released outside the page: nothing is made.
        sendMouse(viewport, QEvent::MouseButtonRelease, QPoint(-50, -50), Qt::LeftButton, Qt::NoButton);
        pump();
        return r;
    };

    Round with, without;
    for (int pass = 0; pass < 4; ++pass) {
        for (bool effect : {pass % 2 == 0, pass % 2 != 0}) {
            const Round r = round(effect);
            Round &into = effect ? with : without;
            into.small.insert(into.small.end(), r.small.begin(), r.small.end());
            into.hover.insert(into.hover.end(), r.hover.begin(), r.hover.end());
            into.band.insert(into.band.end(), r.band.begin(), r.band.end());
        }
    }
    std::printf("canvas repaints on the editor host's edit step, %d of each kind per round, 4 rounds "
                "(GUI-thread CPU ms per repaint)\n",
                repaints);
    for (bool effect : {true, false}) {
        const Round &r = effect ? with : without;
        std::printf("  %-22s small: median %5.2f  (100 small repaints %6.1f ms)   hover: median %5.2f  max %6.2f   "
                    "frame drag: median %5.2f  max %6.2f\n",
                    effect ? "with SaveImage" : "without it", median(r.small),
                    r.small.empty() ? 0.0 : sum(r.small) * 100.0 / double(r.small.size()), median(r.hover),
                    r.hover.empty() ? 0.0 : *std::max_element(r.hover.begin(), r.hover.end()), median(r.band),
                    r.band.empty() ? 0.0 : *std::max_element(r.band.begin(), r.band.end()));
    }
    return 0;
}
