// Hover moves over a template page of 100 regions: each move the user makes
// over the page lets the overlay move its "删除" / "微调" buttons, and the view
// repaints what changed. Per move, the GUI thread's CPU time from the move
// until the repaint has been painted (the moves that change nothing paint
// nothing and are counted apart), at 100 % and 400 %; beside it the same moves
// when every one repaints the whole overlay, the page-sized rectangle. Goal:
// 8 ms per repainted move.
//
// Usage: bench_template_overlay [moves]   (default 400 per zoom).
#include "SchemaEditWidget.h"
#include "SchemaMouseOperateTool.h"
#include "SchemaObjectItem.h"
#include "ToolArguments.h"

#include "ThreadCpuTime.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItem>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using M = SchemaModel;
using tallmark::test::threadCpuMs;

// A scanned card page at 300 dpi: ruled lines, rows of option boxes, text bars.
QPixmap cardPage()
{
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setPen(QPen(QColor(60, 60, 60), 3));
    for (int y = 300; y < 3400; y += 140)
        p.drawLine(120, y, 2360, y);
    p.setPen(QPen(QColor(90, 90, 90), 2));
    for (int y = 340; y < 3400; y += 140)
        for (int x = 160; x < 2300; x += 70)
            p.drawRect(x, y, 40, 24);
    p.fillRect(200, 120, 1200, 60, QColor(40, 40, 40));
    return QPixmap::fromImage(page);
}

// One region of each kind in turn, on a 10 x 10 layout over the page.
void addRegions(SchemaModel &model, QGraphicsScene &scene)
{
    QList<QStandardItem *> page = SchemaModel::newRow(M::SurfaceCellCount);
    model.surfacesItem()->appendRow(page);
    QStandardItem *elements = page.at(M::SurfaceElements);
    for (int i = 0; i < 100; ++i) {
        const int type = i % 11 + 1;
        const QRect r(150 + (i % 10) * 225, 250 + (i / 10) * 320, 180, 200);
        QList<QStandardItem *> row = SchemaModel::newRow(M::ObjectCellCount);
        auto set = [&](int cell, const QVariant &v) { row[cell]->setData(v, Qt::EditRole); };
        set(M::ObjectId, 10001 + i);
        set(M::ObjectType, type);
        set(M::ObjectX, r.x());
        set(M::ObjectY, r.y());
        set(M::ObjectWidth, r.width());
        set(M::ObjectHeight, r.height());
        const bool digits = type == M::Tiantu;
        set(M::ObjectRows, digits ? 10 : 5);
        set(M::ObjectCols, digits ? 8 : 4);
        set(M::ObjectOptionWidth, digits ? 16 : 30);
        set(M::ObjectOptionHeight, digits ? 12 : 18);
        set(M::ObjectStudentIdType, 2);
        set(M::ObjectQuestionsText, QStringLiteral("%1-%2题").arg(i * 5 + 1).arg(i * 5 + 5));
        elements->appendRow(row);
        if (SchemaObjectItem *item = createSchemaObjectItem(row.first()->index()))
            scene.addItem(item);
    }
}

class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QRegion region = static_cast<QPaintEvent *>(event)->region();
            for (const QRect &r : region)
                area += qint64(r.width()) * r.height();
        }
        return false;
    }
    int paints = 0;
    qint64 area = 0;
};

void send(QWidget *viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapTo(viewport->window(), at)),
                      QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Lets the queued repaint of the last event run to its end.
void finishRepaint(PaintCounter &counter, int before)
{
    for (int i = 0; i < 50 && counter.paints == before; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (i >= 3 && counter.paints == before)
            break; // nothing to paint
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Figures
{
    std::vector<double> repaintedMs;
    int quietMoves = 0;
    double quietMsTotal = 0;
    qint64 area = 0;
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

Figures run(QGraphicsView &view, SchemaMouseOperateTool &overlay, PaintCounter &counter, int moves, bool wholeOverlay)
{
    Figures f;
    QWidget *viewport = view.viewport();
    // A lattice of spots over the viewport, visited in turn with small steps
    // around each, as a hand moves: the pointer enters and leaves regions.
    std::vector<QPoint> stops;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            stops.push_back(QPoint(40 + x * (viewport->width() - 80) / 6, 40 + y * (viewport->height() - 80) / 4));
    for (int i = 0; i < moves; ++i) {
        const QPoint at = stops[(i / 4) % stops.size()] + QPoint((i % 4) * 3, (i % 4) * 2);
        const int before = counter.paints;
        const qint64 areaBefore = counter.area;
        const double t0 = threadCpuMs();
        send(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        if (wholeOverlay)
            overlay.update();
        finishRepaint(counter, before);
        const double ms = threadCpuMs() - t0;
        if (counter.paints > before) {
            f.repaintedMs.push_back(ms);
            f.area += counter.area - areaBefore;
        } else {
            ++f.quietMoves;
            f.quietMsTotal += ms;
        }
    }
    return f;
}

void report(const char *what, const Figures &f)
{
    const size_t n = f.repaintedMs.size();
    std::printf("  %-34s repainted moves %4zu: median %6.2f ms  p90 %6.2f ms  max %6.2f ms  %8.0f px per repaint;"
                "  quiet moves %4d: %5.3f ms each\n",
                what, n, percentile(f.repaintedMs, 0.5), percentile(f.repaintedMs, 0.9), percentile(f.repaintedMs, 1.0),
                n ? double(f.area) / double(n) : 0.0, f.quietMoves, f.quietMoves ? f.quietMsTotal / f.quietMoves : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    int moves = 400;
    static const char usage[] = "usage: bench_template_overlay [moves]   (default 400, at least 20)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"moves", 20, &moves}}, "bench_template_overlay", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SchemaEditWidget editor;
    // The overlay is measured alone: the editor only holds the model and the notifier.
    QObject::disconnect(editor.changeNotifier().data(), nullptr, &editor, nullptr);
    QObject::disconnect(editor.schemaModel().data(), nullptr, &editor, nullptr);
    QGraphicsScene scene;
    QGraphicsPixmapItem *page = scene.addPixmap(cardPage());
    addRegions(*editor.schemaModel(), scene);

    QGraphicsView view;
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setScene(&scene);
    view.resize(1000, 700);
    SchemaMouseOperateTool *overlay =
        SchemaMouseOperateTool::addToScene(&scene, &view, page->boundingRect(), editor.changeNotifier().data(),
                                           &editor, M::Keguanti, SchemaMouseOperateTool::EditMask);
    view.viewport()->setMouseTracking(true);
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    view.show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    std::printf("bench_template_overlay: page 2480 x 3508, 100 regions, view 1000 x 700, %d hover moves per run\n",
                moves);
    for (qreal zoom : {1.0, 4.0}) {
        view.setTransform(QTransform::fromScale(zoom, zoom));
        view.centerOn(1200, 1500);
        finishRepaint(counter, counter.paints);
        run(view, *overlay, counter, 140, false); // fonts and glyphs loaded, caches warm
        std::printf("zoom %3.0f %%:\n", zoom * 100);
        report("changed areas only:", run(view, *overlay, counter, moves, false));
        report("whole overlay on every move:", run(view, *overlay, counter, moves, true));
    }
    std::printf("goal: median and p90 of the repainted moves at most 8 ms\n");
    return 0;
}
