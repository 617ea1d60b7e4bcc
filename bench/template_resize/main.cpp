// bench_template_resize [moves]: an objective block of a card of 200
// questions (40 blocks of 5, one A4 page at 200 dpi) resized by its corner
// handle while its attribute panel shows beside the page. Per mouse move the
// GUI thread's CPU time from the move until the page and the panel have been
// repainted, and the event loop's longest stall over the drag; beside it what
// one whole load of the panel costs (its question list with the numbers the
// other blocks hold), which a move cost before only the panel's frame boxes
// followed a resize. Goal: a move well inside the stall goal of 100 ms.
#include "AttrEditDlgBase.h"
#include "KeguantiAttr.h"
#include "SchemaEditWidget.h"
#include "SchemaMouseOperateTool.h"
#include "ToolArguments.h"

#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "cards/AssistantCards.h"
#include "cards/EditorTemplateJson.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using M = SchemaModel;
using tallmark::test::threadCpuMs;

void pump()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void sendMouse(QWidget *viewport, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, QPointF(viewport->mapTo(viewport->window(), at.toPoint())),
                      QPointF(viewport->mapToGlobal(at.toPoint())), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    int moves = 200;
    static const char usage[] = "usage: bench_template_resize [moves]   (default 200, at least 20)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"moves", 20, &moves}}, "bench_template_resize", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QWidget window;
    window.resize(1280, 860);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *editor = new SchemaEditWidget(&window);
    layout->addWidget(editor);
    window.show();
    SchemaModel &model = *editor->schemaModel();
    model.setPaperStruct(tallmark::test::objectiveQuestionStructure(200, QStringLiteral("bench")));

    const std::vector<unsigned char> jpeg =
        tallmark::test::assist::encodeJpeg(tallmark::test::assist::makeAssistantCard(200.0f, 3).page, 90);
    QList<QStandardItem *> page = SchemaModel::newRow(M::SurfaceCellCount);
    page.at(M::SurfaceId)->setData(QStringLiteral("20240601120000_bench"), Qt::EditRole);
    page.at(M::SurfaceNum)->setData(1, Qt::EditRole);
    page.at(M::SurfaceWidth)->setData(1653, Qt::EditRole);
    page.at(M::SurfaceHeight)->setData(2338, Qt::EditRole);
    page.at(M::SurfaceRotatedImage)->setData(
        QByteArray(reinterpret_cast<const char *>(jpeg.data()), int(jpeg.size())), Qt::EditRole);
    model.surfacesItem()->appendRow(page);
    QDeadlineTimer deadline(30000);
    while (!editor->isSceneReady() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!editor->isSceneReady()) {
        std::fprintf(stderr, "the page did not show\n");
        return 1;
    }
    for (int block = 0; block < 40; ++block) {
        QList<QStandardItem *> row = makeRegionRow(model.takeObjectIds(1), M::Keguanti, 80 + 300 * (block % 5),
                                                   150 + 250 * (block / 5), 240, 110, 5, 4, 40, 16);
        QVariantList numbers;
        for (int q = 1; q <= 5; ++q)
            numbers << 5 * block + q;
        row.at(M::ObjectQuestionMcsns)->setData(numbers, Qt::EditRole);
        row.at(M::ObjectQuestionsText)->setData(QStringLiteral("%1-%2").arg(5 * block + 1).arg(5 * block + 5),
                                                Qt::EditRole);
        row.at(M::ObjectOrientation)->setData(1, Qt::EditRole);
        editor->appendRegion(row, false, false);
    }
    QGraphicsView *view = editor->graphicsView();
    QWidget *viewport = view->viewport();
    pump();

    // The 13th block chosen by a click: its panel shows (its dialog, opened
    // with it, is put away).
    QStandardItem *elements = model.surfacesItem()->child(0, M::SurfaceElements);
    const int row = 12;
    auto cell = [&](int column) { return M::cellInt(elements->child(row, column)->data(Qt::EditRole)); };
    const QRectF block(cell(M::ObjectX), cell(M::ObjectY), cell(M::ObjectWidth), cell(M::ObjectHeight));
    view->centerOn(block.center());
    pump();
    const QPointF centre = view->mapFromScene(block.center());
    sendMouse(viewport, QEvent::MouseMove, centre, Qt::NoButton, {});
    sendMouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    for (AttrEditDlgBase *dialog : editor->openAttrDialogs())
        dialog->reject();
    auto *panel = qobject_cast<KeguantiAttr *>(editor->attrPanel());
    if (!panel) {
        std::fprintf(stderr, "no panel beside the page\n");
        return 1;
    }
    pump();

    // The corner handle dragged out and back, a pixel a move.
    const QPointF corner = view->mapFromScene(block.bottomRight() + QPointF(1.5, 1.5));
    sendMouse(viewport, QEvent::MouseMove, corner, Qt::NoButton, {});
    sendMouse(viewport, QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> perMove;
    int resized = 0;
    QObject::connect(editor->changeNotifier().data(), &SchemaObjectChangeNotifier::objectLocationChanged, &app,
                     [&] { ++resized; });
    tallmark::test::StallMonitor stalls;
    stalls.start();
    for (int i = 1; i <= moves; ++i) {
        const int step = i <= moves / 2 ? i : moves - i;
        const QPointF at = corner + QPointF(step, step / 2);
        const double t0 = threadCpuMs();
        sendMouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        pump();
        perMove.push_back(threadCpuMs() - t0);
    }
    stalls.stop();
    sendMouse(viewport, QEvent::MouseButtonRelease, corner, Qt::LeftButton, Qt::NoButton);
    pump();

    // A whole load of the panel, as each move cost before.
    std::vector<double> wholeLoads;
    const QModelIndex index = elements->child(row, M::ObjectId)->index();
    for (int i = 0; i < 40; ++i) {
        const double t0 = threadCpuMs();
        panel->setObject(&model, index);
        pump();
        wholeLoads.push_back(threadCpuMs() - t0);
    }

    std::printf("resize of a block of a 200-question card (40 blocks), panel shown, %d moves (%d resizes)\n", moves,
                resized);
    std::printf("  per move (GUI-thread CPU, move and repaint): median %6.2f ms  p90 %6.2f ms  max %6.2f ms;"
                "  longest stall %lld ms (CPU %.1f ms)\n",
                percentile(perMove, 0.5), percentile(perMove, 0.9), percentile(perMove, 1.0),
                static_cast<long long>(stalls.longestStallMs()), stalls.longestStallCpuMs());
    std::printf("  a whole load of the panel (question list and held numbers): median %6.2f ms  max %6.2f ms\n",
                percentile(wholeLoads, 0.5), percentile(wholeLoads, 1.0));
    return 0;
}
