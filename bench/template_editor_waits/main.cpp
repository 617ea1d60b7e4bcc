// bench_template_editor_waits: the template editor's long pieces of work in
// a window offscreen, against the stand-in server, each watched for the
// event loop's longest stall (the largest gap between two ticks of a 5 ms
// timer, less the interval) and the GUI thread's CPU time in that gap, which
// other load on a shared machine does not stretch:
//  - the locating marks of an A4 page at 300 dpi searched automatically;
//  - an objective block framed over the whole of such a page (the longest
//    search of all), one mouse event per turn of the loop, as a user's come;
//  - the template saved and downloaded against a server answering after 2 s.
// Goal: 100 ms or less for each. The tests of the same work only check that
// it leaves the GUI thread.
//
// Usage: bench_template_editor_waits [--rounds=N]   (default 3; each figure
// is printed per round and the worst is kept)

#include "CanvasTestSupport.h"
#include "ToolArguments.h"

#include "LogCapture.h"
#include "StallMonitor.h"

#include "cards/FramingCard.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace canvastest;
using standin::ExamRoutes;

int g_rounds = 3;

struct Worst
{
    qint64 stallMs = 0;
    double cpuMs = 0;
};
std::map<std::string, Worst> g_worst;

void record(const std::string &what, int round, const tallmark::test::StallMonitor &stall)
{
    std::printf("  round %d  %-58s %5lld ms stall %7.1f ms GUI-thread CPU\n", round, what.c_str(),
                static_cast<long long>(stall.longestStallMs()), stall.longestStallCpuMs());
    std::fflush(stdout);
    Worst &w = g_worst[what];
    w.stallMs = std::max(w.stallMs, stall.longestStallMs());
    w.cpuMs = std::max(w.cpuMs, stall.longestStallCpuMs());
}

class TemplateEditorWaits : public CanvasTest
{
};

TEST_F(TemplateEditorWaits, AutomaticMarksOfAnA4PageAt300Dpi)
{
    const tallmark::test::LocatingMarkPage marks = tallmark::test::makeLocatingMarkPage(300.0f);
    for (int round = 1; round <= g_rounds; ++round) {
        openEditor();
        importPage(marks.page, QStringLiteral("page.png"), 120000);
        tallmark::test::StallMonitor stall;
        stall.start();
        editor->setCreateType(M::LocatePoint);
        stall.stop();
        ASSERT_EQ(schematest::elements(model(), 0)->rowCount(), 4);
        record("locating marks of an A4 page at 300 dpi", round, stall);
        window.reset();
    }
}

TEST_F(TemplateEditorWaits, AWholePageObjectiveFrameAt300Dpi)
{
    const tallmark::test::FramingCard card = tallmark::test::makeFramingCard(300.0f);
    for (int round = 1; round <= g_rounds; ++round) {
        openEditor();
        importPage(card.page, QStringLiteral("page.png"), 120000);
        QRectF page;
        ASSERT_NO_FATAL_FAILURE(readyWholePageFrame(card.page, &page));
        tallmark::test::StallMonitor stall;
        stall.start();
        dragEventByEvent(page);
        stall.stop();
        ASSERT_EQ(schematest::elements(model(), 0)->rowCount(), 1);
        record("an objective frame over an A4 page at 300 dpi", round, stall);
        window.reset();
    }
}

TEST_F(TemplateEditorWaits, SaveAndDownloadAgainstAServerAnsweringAfterTwoSeconds)
{
    standin::ExamDataSet data = exams->data();
    data.paperStructs.insert(QStringLiteral("345"),
                             schematest::parse(QString::fromUtf8(schematest::golden("template1_struct.json"))));
    data.templates.insert(QStringLiteral("345"), QString::fromUtf8(schematest::golden("template1.json")));
    exams->setData(data);
    for (int round = 1; round <= g_rounds; ++round) {
        exams->resetScripts();
        openEditor();
        answeringBoxes([&] { ASSERT_TRUE(editor->downloadSchema()); });
        schematest::elements(model(), 0)
            ->child(1, M::ObjectQuestionsText)
            ->setData(QStringLiteral("r%1").arg(round), Qt::EditRole);
        for (const char *endpoint : {"template-save", "template"}) {
            exams->script(QString::fromLatin1(endpoint), ExamRoutes::Script(ExamRoutes::Answer::Normal, 2000));
            tallmark::test::StallMonitor stall;
            stall.start();
            bool ok = false;
            answeringBoxes([&] {
                ok = QLatin1String(endpoint) == QLatin1String("template") ? editor->downloadSchema()
                                                                          : editor->saveSchema();
            });
            stall.stop();
            ASSERT_TRUE(ok) << endpoint;
            record(std::string("template ") + endpoint + " against a server answering after 2 s", round, stall);
        }
        window.reset();
    }
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: bench_template_editor_waits [--rounds=N] [--gtest_filter=...]"
        "   (N rounds, the worst kept; default 3)\n";
    // GoogleTest's own options are its to read.
    const int answered =
        tallmark::tool::readRoundsBesideGoogleTest(argc, argv, &g_rounds, "bench_template_editor_waits", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The editor's log lines are kept, not printed (TALLMARK_TEST_VERBOSE
    // prints them): the figures are the output.
    tallmark::test::LogCapture::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    std::printf("\ntemplate editor, the longest event-loop stall of each piece of work (worst of %d round%s; goal "
                "<= 100 ms):\n",
                g_rounds, g_rounds == 1 ? "" : "s");
    for (const auto &[what, w] : g_worst)
        std::printf("  %-58s %5lld ms stall %7.1f ms GUI-thread CPU\n", what.c_str(), static_cast<long long>(w.stallMs),
                    w.cpuMs);
    return failed;
}
