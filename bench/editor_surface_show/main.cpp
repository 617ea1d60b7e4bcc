// Time to show a surface in the paper editor. A paper of three 3500 x 5000
// JPEG pages; the user clicks the image view's page arrows, the
// editor picks the next surface, fills its panel and asks the view for the
// page, which is decoded on a pool thread and then laid on screen.
//
// Per switch: the GUI thread's CPU time from the click until the view says
// the image is shown (the GUI thread sleeps in its event loop while the pool
// decodes, so only its own work counts; other load on the shared machine
// does not inflate it), and the wall time of the same span.
#include "ExHandleKaohaoError.h"
#include "PaperImageMaskView.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include "batch/BatchEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A scanned page of the size a 600 dpi A3 scanner delivers: ruled answer
// lines and filled bubbles, different on every page so each decode is real.
QString writePage(const QTemporaryDir &dir, int page)
{
    QImage image(3500, 5000, QImage::Format_Grayscale8);
    image.fill(250);
    QPainter p(&image);
    p.setPen(QPen(QColor(40, 40, 40), 4));
    for (int line = 0; line < 60; ++line)
        p.drawLine(250, 600 + line * 70, 3250, 600 + line * 70);
    p.setBrush(QColor(30, 30, 30));
    for (int q = 0; q < 40; ++q)
        p.drawEllipse(QPoint(400 + ((q * 7 + page) % 4) * 180, 700 + q * 100), 35, 22);
    p.end();
    const QString path = dir.filePath(QStringLiteral("page-%1.jpg").arg(page));
    image.save(path, "JPG", 90);
    return path;
}

QList<QStandardItem *> emptyRow(int columns)
{
    QList<QStandardItem *> row;
    for (int c = 0; c < columns; ++c)
        row << new QStandardItem;
    return row;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_editor_surface_show   (no arguments)\n";
    const int answered = tallmark::tool::readNumberArguments(argc, argv, {}, "bench_editor_surface_show", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    auto papers = QSharedPointer<QStandardItemModel>::create(0, 11);
    auto surfaces = QSharedPointer<QStandardItemModel>::create(0, 16);
    auto students = QSharedPointer<QStandardItemModel>::create(0, 23);
    const int sides = 3;
    for (int paper = 1; paper <= 1; ++paper) {
        QList<QStandardItem *> p = emptyRow(11);
        p[0]->setData(paper, Qt::DisplayRole);
        p[1]->setData(1, Qt::DisplayRole);
        p[9]->setData(0x20000, Qt::DisplayRole);
        papers->appendRow(p);
        for (int side = 1; side <= sides; ++side) {
            const int id = paper * 10 + side;
            QList<QStandardItem *> s = emptyRow(16);
            s[0]->setData(id, Qt::DisplayRole);
            s[1]->setData(paper, Qt::DisplayRole);
            s[2]->setData(1, Qt::DisplayRole);
            s[3]->setData(paper, Qt::DisplayRole);
            s[7]->setData(side, Qt::DisplayRole);
            s[8]->setData(writePage(dir, id), Qt::DisplayRole);
            s[13]->setData(0x20000 | (side == 1 ? 0x20 : 0x1), Qt::DisplayRole);
            surfaces->appendRow(s);
        }
    }
    auto batch = QSharedPointer<pm::BatchEngine>::create();
    batch->setBatchNo(1);
    ExHandleKaohaoError::ExamModels models;
    models.scanExamId = QStringLiteral("bench-scan");
    models.papers = papers;
    models.surfaces = surfaces;
    models.students = students;
    models.surfaceCount = sides;
    models.batchEngineOf = [batch](int n) { return n == 1 ? batch : QSharedPointer<pm::BatchEngine>(); };

    ExHandleKaohaoError editor;
    editor.resize(1000, 900);
    editor.show();
    PaperImageMaskView *view = editor.imageView();
    auto *next = view->findChild<QAbstractButton *>(QStringLiteral("btnNext"));
    auto *previous = view->findChild<QAbstractButton *>(QStringLiteral("btnPre"));
    if (!next || !previous) {
        std::fprintf(stderr, "editor_surface_show: the image view has no page arrows\n");
        return 1;
    }

    // Waits in an event loop (sleeping while idle) until the view shows a page.
    auto waitShown = [&] {
        QEventLoop loop;
        QObject::connect(view, &PaperImageMaskView::imageShown, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    };

    {
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = tallmark::test::threadCpuMs();
        editor.showPaperOf(models, 1, 1, true, false, true, -1);
        if (view->imageLoading())
            waitShown();
        std::printf("editor_surface_show: first paper shown: %.1f ms GUI-thread CPU, %lld ms wall\n",
                    tallmark::test::threadCpuMs() - cpu0, static_cast<long long>(wall.elapsed()));
    }

    std::vector<double> cpu, wallMs;
    const int switches = 12;
    QAbstractButton *arrow = next;   // forth to the last page, then back
    for (int k = 0; k < switches; ++k) {
        if (!arrow->isEnabled())
            arrow = arrow == next ? previous : next;
        const int before = editor.surfaceId();
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = tallmark::test::threadCpuMs();
        QTest::mouseClick(arrow, Qt::LeftButton);
        if (view->imageLoading())
            waitShown();
        cpu.push_back(tallmark::test::threadCpuMs() - cpu0);
        wallMs.push_back(double(wall.elapsed()));
        if (editor.surfaceId() == before || view->image().size() != QSize(3500, 5000)) {
            std::fprintf(stderr, "editor_surface_show: switch %d showed no new page (%d -> %d)\n", k, before,
                         editor.surfaceId());
            return 1;
        }
    }
    std::printf("editor_surface_show: page arrow on 3500x5000 JPEG scans, %d switches: GUI-thread CPU median %.1f ms, "
                "worst %.1f ms; wall median %.0f ms, worst %.0f ms (decoding off the GUI thread)\n",
                switches, median(cpu), *std::max_element(cpu.begin(), cpu.end()), median(wallMs),
                *std::max_element(wallMs.begin(), wallMs.end()));
    return 0;
}
