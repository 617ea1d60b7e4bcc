// bench_tihao_select_paint [repetitions]: the question-number picker of the
// attribute dialogs showing 200 numbers, all on screen, painted in full
// (viewport repaint) under the dialogs' style sheet. Three selections: none;
// runs of five with a few disabled numbers and an open range previewed (the
// usual picture); every other number picked (the look changes from square to
// square, the most restyling). Prints the median and the slowest GUI-thread
// CPU time per paint; the goal is 16 ms (one frame) for 200 numbers. It also
// counts the paints that one update brings (it must stay at one).
#include "EventCounter.h"
#include "ThreadCpuTime.h"
#include "TihaoSelectView.h"
#include "ToolArguments.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void click(TihaoSelectView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    QApplication::sendEvent(view->viewport(), &release);
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 200;
    static const char usage[] = "usage: bench_tihao_select_paint [repetitions]   (default 200)\n";
    const int answered =
        tallmark::tool::readNumberArguments(argc, argv, {{"repetitions", 1, &reps}}, "bench_tihao_select_paint", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(QStringLiteral("QWidget{font-family:\"微软雅黑\";}"));
    constexpr int kNumbers = 200;

    QWidget form;
    form.setStyleSheet(QStringLiteral("TihaoSelectView{border:none;background:transparent;}"));
    form.resize(420, 1000);
    auto *column = new QVBoxLayout(&form);
    auto *view = new TihaoSelectView(&form);
    column->addWidget(view);
    QStandardItemModel numbers(0, 2);
    for (int n = 1; n <= kNumbers; ++n) {
        auto *item = new QStandardItem(QString::number(n));
        item->setData(n, Qt::UserRole);
        item->setData(int(Qt::AlignCenter), Qt::TextAlignmentRole);
        item->setEnabled(n % 37 != 0);
        numbers.appendRow({item, new QStandardItem});
    }
    view->setAutoScroll(false); // no delayed scroll after the clicks below
    view->setModel(&numbers);
    form.show();
    QCoreApplication::processEvents();
    std::printf("numbers on screen: %d in %d columns x %d lines\n", kNumbers, view->layoutColumns(),
                view->layoutLines());

    struct Scene
    {
        const char *name;
        QVariantList picked;
        bool openRange;
    };
    QVariantList runs, alternate;
    for (int n = 1; n <= kNumbers; ++n) {
        if ((n - 1) % 10 < 5)
            runs << n;
        if (n % 2 == 1)
            alternate << n;
    }
    const Scene scenes[] = {{"nothing picked", {}, false},
                            {"runs of five, a range previewed", runs, true},
                            {"every other number picked", alternate, false}};

    std::printf("%-34s %10s %10s %8s\n", "selection", "median ms", "max ms", "paints");
    for (const Scene &scene : scenes) {
        view->selectValues(scene.picked);
        if (scene.openRange) {
            click(view, 152);
            QMouseEvent move(QEvent::MouseMove, view->visualRect(numbers.index(171, 0)).center(), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &move);
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        std::vector<double> ms;
        for (int i = 0; i < reps; ++i) {
            const double t0 = tallmark::test::threadCpuMs();
            view->viewport()->repaint();
            ms.push_back(tallmark::test::threadCpuMs() - t0);
        }
        std::sort(ms.begin(), ms.end());
        int paints = 0;
        {
            tallmark::test::EventCounter counter(view->viewport());
            view->viewport()->update();
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
            paints = counter.count();
        }
        std::printf("%-34s %10.2f %10.2f %8d\n", scene.name, ms[ms.size() / 2], ms.back(), paints);
        if (scene.openRange)
            click(view, 171);
    }
    std::printf("goal: a full paint of %d numbers within 16 ms\n", kNumbers);
    return 0;
}
