// bench_template_editor_stalls: a teacher's road through the template editor,
// each step watched for the event loop's longest stall. The real main window
// against the stand-in server: the login, the template section opened from
// the home page, "开始导入" of a folder with the framing card (a blank card
// with everything printed on it), then a whole card framed with the mouse
// (locating line, exam-number grid, absence box, an objective block and an
// objective row, an answer area, the optional-question marks and an answer
// area of the optional questions, the seal area), each frame followed by its
// dialog and each dialog saved with the numbers picked in it; then
// "提交模板" with its confirmation, and "扫描作答题卡" into the scan section.
//
// For each step it prints the longest stall (the largest gap between two
// ticks of a 5 ms timer, less the interval; work in a nested event loop does
// not count) and the GUI thread's CPU time in that gap, which other load on a
// shared machine does not stretch. The goal is 100 ms or less per step.
//
// Usage: bench_template_editor_stalls [--rounds=N]   (N walks, worst kept)

#include "TemplateSectionSupport.h"
#include "ToolArguments.h"

#include "AttrEditDlgBase.h"
#include "DemoData.h"
#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "HomePage.h"
#include "ImportProgressDlg.h"
#include "KeguantiAttrEditDlg.h"
#include "Korvane.h"
#include "LoginDlg.h"
#include "MyMessageBox.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "SchemaEditCompletePage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaImportPage.h"
#include "SchemaPage.h"
#include "TiantukaohaoAttrEditDlg.h"
#include "TihaoSelectView.h"
#include "XuanzuotiAttrEditDlg.h"
#include "ZhuguantiAttrEditDlg.h"

#include "StallMonitor.h"
#include "WaitUntil.h"
#include "cards/FramingCard.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGraphicsView>
#include <QJsonArray>
#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using korvanetest::named;
using tallmark::test::waitUntil;

namespace {

// The longest stall of one step and the GUI thread's CPU time in it.
struct Figure
{
    qint64 stallMs = 0;
    double cpuMs = 0;
};

std::vector<std::string> g_order;
std::map<std::string, Figure> g_worst;

void record(const std::string &step, const tallmark::test::StallMonitor &monitor)
{
    if (!g_worst.count(step))
        g_order.push_back(step);
    Figure &f = g_worst[step];
    f.stallMs = std::max(f.stallMs, monitor.longestStallMs());
    f.cpuMs = std::max(f.cpuMs, monitor.longestStallCpuMs());
}

// A click on a number of a dialog's picker, as the platform delivers it.
void clickRow(TihaoSelectView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, view->modelColumn())).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Watches one step: the monitor runs from before the action until `settled`
// holds (the event loop turning meanwhile).
double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class Action, class Settled>
bool watch(const std::string &step, Action action, Settled settled, int deadlineMs = 60000)
{
    tallmark::test::StallMonitor monitor;
    monitor.start();
    // A few quiet ticks first, so the step starts from a turning loop.
    waitUntil([&] { return monitor.samples() >= 3; }, 1000);
    const double begin = monotonicSeconds();
    action();
    const bool ok = waitUntil(settled, deadlineMs);
    // Paint and queued work the step left behind.
    QTest::qWait(60);
    monitor.stop();
    record(step, monitor);
    // With BENCH_STEP_TIMES set, each step's span on the monotonic clock
    // and the span of its gap with the most GUI-thread CPU (for matching a
    // profile's samples to the steps and to that gap).
    if (qEnvironmentVariableIsSet("BENCH_STEP_TIMES")) {
        std::fprintf(stderr, "step\t%s\t%.6f\t%.6f\n", step.c_str(), begin, monotonicSeconds());
        std::fprintf(stderr, "gap\t%s\t%.3f\t%.3f\t%.1f ms CPU\n", step.c_str(),
                     double(monitor.longestStallCpuBeginMs()) / 1000.0, double(monitor.longestStallCpuEndMs()) / 1000.0,
                     monitor.longestStallCpuMs());
    }
    if (!ok)
        std::fprintf(stderr, "bench_template_editor_stalls: step \"%s\" did not finish\n", step.c_str());
    return ok;
}

// The question structure the framing card answers: questions 1 to 5
// objective with four options, 6 subjective, 7 to 9 optional subjective
// questions of one group.
QJsonObject framingCardStructure()
{
    QJsonArray objective;
    for (int n = 1; n <= 5; ++n)
        objective.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 0},
                                     {"optionCount", 4}, {"isOption", 0}, {"optionNo", 0}});
    QJsonArray written;
    written.append(QJsonObject{{"mcsn", 6}, {"virtualMcsn", 6}, {"sn", 6}, {"objectiveStem", 1}, {"optionCount", 0},
                               {"isOption", 0}, {"optionNo", 0}});
    for (int n = 7; n <= 9; ++n)
        written.append(QJsonObject{{"mcsn", n}, {"virtualMcsn", n}, {"sn", n}, {"objectiveStem", 1},
                                   {"optionCount", 0}, {"isOption", 1}, {"optionNo", 1}});
    return QJsonObject{{"struct_md5", QStringLiteral("framing-card")},
                       {"structs", QJsonArray{QJsonObject{{"structName", QStringLiteral("一")}, {"questions", objective}},
                                              QJsonObject{{"structName", QStringLiteral("二")}, {"questions", written}}}}};
}

class TemplateEditorStalls : public korvanetest::TemplateSectionFixture
{
protected:
    void SetUp() override
    {
        TemplateSectionFixture::SetUp();
        standin::ExamDataSet data = exams->data();
        data.paperStructs.insert(QString::fromLatin1(standin::demo::kNumericSubjectId), framingCardStructure());
        exams->setData(data);
    }

    // The attribute dialog open now (asked of the editor: a search of the
    // whole window at every poll would stall the loop it watches).
    AttrEditDlgBase *openDialog() const
    {
        const QList<AttrEditDlgBase *> open = canvas()->openAttrDialogs();
        return open.isEmpty() ? nullptr : open.last();
    }

    // Chooses the tool, then drags over r (page pixels); the step lasts until
    // the frame is planned and, for the kinds that have one, its dialog shows.
    void frame(const std::string &step, const char *toolName, const QRectF &r, bool dialog)
    {
        QTest::mouseClick(named<QPushButton>(editStep(), toolName), Qt::LeftButton);
        canvas()->graphicsView()->centerOn(r.center());
        QTest::qWait(30);
        sendToPage(QEvent::MouseMove, r.topLeft(), Qt::NoButton, Qt::NoButton);
        sendToPage(QEvent::MouseButtonPress, r.topLeft(), Qt::LeftButton, Qt::LeftButton);
        sendToPage(QEvent::MouseMove, r.center(), Qt::NoButton, Qt::LeftButton);
        watch(
            step, [&] { sendToPage(QEvent::MouseButtonRelease, r.bottomRight(), Qt::LeftButton, Qt::NoButton); },
            [&] { return !canvas()->isPlanningRegions() && (!dialog || openDialog()); });
    }

    // "保存" of the open dialog; the step lasts until the dialog is gone and
    // the region kept.
    void save(const std::string &step)
    {
        AttrEditDlgBase *dialog = openDialog();
        if (!dialog) {
            std::fprintf(stderr, "bench_template_editor_stalls: no dialog to save at \"%s\"\n", step.c_str());
            return;
        }
        QPointer<AttrEditDlgBase> alive(dialog);
        auto *button = named<QPushButton>(dialog, "btnSave");
        watch(step, [&] { QTest::mouseClick(button, Qt::LeftButton); },
              [&] { return (!alive || !alive->isVisible()) && !canvas()->isCreatingObject(); });
        if (alive && alive->isVisible())
            std::fprintf(stderr, "bench_template_editor_stalls: \"%s\" was refused: %s\n", step.c_str(),
                         qPrintable(korvanetest::toastTexts(window.get()).join(QLatin1Char('|'))));
    }

    // Picks the rows first to last of the dialog's number picker (a click
    // on each end; two on one row pick that number).
    static void pick(TihaoSelectView *view, int first, int last)
    {
        clickRow(view, first);
        clickRow(view, last);
    }

    void walk(int round)
    {
        const QString folder = images.filePath(QStringLiteral("round-%1").arg(round));
        QDir().mkpath(folder);
        const tallmark::test::FramingCard card = korvanetest::writeFramingCardPage(folder, QStringLiteral("card.png"));
        // The login dialog (the first window: the platform's own libraries
        // load with it), then "登录" up to the main window on the screen.
        std::unique_ptr<LoginDlg> login;
        watch(
            "the login dialog shows", [&] { login = openLogin(); }, [&] { return login && login->isVisible(); });
        ASSERT_TRUE(login);
        login->accountEdit()->setText(QStringLiteral("demo"));
        login->passwordEdit()->setText(QStringLiteral("demo123"));
        // The main window makes its sections, and the exception pages their
        // paper editors, in passes of their own once it shows: the step lasts
        // until all are made, so the next step's figures are its own.
        const auto windowComplete = [&] {
            if (!window || !window->isVisible() || window->pages()->count() < 4)
                return false;
            ScanPage *scan = window->scanPage();
            return scan->exceptionPage()->findChild<ExHandleKaohaoError *>()
                   && scan->normalViewPage()->findChild<ExHandleKaohaoError *>();
        };
        watch(
            "\"登录\" into the main window",
            [&] {
                QTest::mouseClick(login->loginButton(), Qt::LeftButton);
                if (!waitUntil([&] { return login->result() == QDialog::Accepted; }, 15000))
                    return;
                window = std::make_unique<Korvane>(login->loginResult());
                window->showNormal();
            },
            windowComplete);
        ASSERT_TRUE(window);
        login.reset();

        auto *entry = named<QToolButton>(window->homePage(), "btnScanResult");
        watch(
            "opening the template section", [&] { QTest::mouseClick(entry, Qt::LeftButton); },
            [&] {
                auto *box = window->schemaPage()->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
                return box && box->count() >= 4;
            });
        section = window->schemaPage();
        editor = section->editorPage();
        import = editor->importPage();
        kaoshi = named<QComboBox>(import, "cbxKaoshi");
        xueke = named<QComboBox>(import, "cbxXueke");
        start = named<QPushButton>(import, "btnKaishidaoru");
        chooseExam(QStringLiteral("九年级期末联考"));
        chooseFolderSource(folder);

        ImportProgressDlg *intake = nullptr;
        watch(
            "\"开始导入\" and the intake", [&] { QTest::mouseClick(start, Qt::LeftButton); },
            [&] {
                if (!intake)
                    intake = korvanetest::visibleIntake(window.get());
                return intake && !intake->isReceiving();
            });
        ASSERT_NE(intake, nullptr);
        watch(
            "\"框选题卡\" into the edit step",
            [&] { QTest::mouseClick(named<QPushButton>(intake, "btnDraw"), Qt::LeftButton); },
            [&] {
                return editor->stack()->currentWidget() == editStep() && canvas()->surfaceCount() == 1
                       && canvas()->isSceneReady() && canvas()->currentPageImage();
            });

        const auto around = [](const cv::Rect &r, int m) {
            return QRectF(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m);
        };
        frame("framing the locating line", "btnDingweiquTool", around(card.textLine, 15), false);

        frame("framing the exam-number grid and its dialog", "btnKaohaoTool", around(card.examNumber.extent, 12), true);
        if (auto *d = qobject_cast<TiantukaohaoAttrEditDlg *>(openDialog()))
            if (d->digitsEdit()->text().isEmpty())
                d->digitsEdit()->setText(QStringLiteral("10"));
        save("saving the exam-number dialog");

        frame("framing the absence box", "btnQuekaoTool", around(card.absent.extent, 12), false);

        frame("framing the objective block and its dialog", "btnKeguantiTool", around(card.objective.extent, 12), true);
        if (auto *d = qobject_cast<KeguantiAttrEditDlg *>(openDialog()))
            pick(d->selectView(), 0, 3);
        save("saving the objective dialog (4 questions)");
        frame("framing the objective row and its dialog", "btnKeguantiTool", around(card.objectiveRow.extent, 12), true);
        if (auto *d = qobject_cast<KeguantiAttrEditDlg *>(openDialog()))
            pick(d->selectView(), 4, 4);
        save("saving the objective dialog (1 question)");

        frame("framing an answer area and its dialog", "btnZhuguantiTool", around(card.answerArea, 6), true);
        if (auto *d = qobject_cast<ZhuguantiAttrEditDlg *>(openDialog()))
            pick(d->selectView(), 0, 0);
        save("closing the answer-area dialog after picking");

        frame("framing the optional marks and their dialog", "btnXuanzuotiTool", around(card.optional.extent, 12), true);
        if (auto *d = qobject_cast<XuanzuotiAttrEditDlg *>(openDialog()))
            clickRow(d->selectView(), 0);
        save("saving the optional-marks dialog");

        // The optional questions' answer area: the empty band under the
        // printed answer area.
        const QRectF below(card.answerArea.x, card.answerArea.y + card.answerArea.height + 40, card.answerArea.width,
                           120);
        frame("framing the optional answer area and its dialog", "btnZhuguantiTool", below, true);
        if (auto *d = qobject_cast<ZhuguantiAttrEditDlg *>(openDialog())) {
            if (auto *optional = d->findChild<QPushButton *>(QStringLiteral("btnXuanzuo")))
                QTest::mouseClick(optional, Qt::LeftButton);
            clickRow(d->selectView(), 0);
        }
        save("closing the optional answer-area dialog after picking");

        frame("framing the seal area", "btnInfomaskareaTool", around(card.sealArea, 6), false);

        // The page images must be stored before the template can be sent.
        QString message;
        waitUntil([&] { return canvas()->checkSchema(message) != 3; }, 60000);
        if (canvas()->checkSchema(message) != 0)
            std::fprintf(stderr, "bench_template_editor_stalls: the template is not complete: %s\n", qPrintable(message));

        auto *submit = named<QPushButton>(editStep(), "btnSubmit");
        MyMessageBox *confirmation = nullptr;
        watch(
            "\"提交模板\" and its question", [&] { QTest::mouseClick(submit, Qt::LeftButton); },
            [&] {
                for (MyMessageBox *box : window->findChildren<MyMessageBox *>())
                    if (box->isVisible())
                        confirmation = box;
                return confirmation != nullptr;
            },
            5000);
        if (confirmation) {
            QPushButton *send = nullptr;
            for (QPushButton *b : confirmation->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("检查好了，提交"))
                    send = b;
            watch(
                "\"检查好了，提交\": the template sent", [&] { QTest::mouseClick(send, Qt::LeftButton); },
                [&] { return editor->stack()->currentWidget() == editor->completePage(); });
        }
        if (editor->stack()->currentWidget() == editor->completePage()) {
            auto *scan = named<QPushButton>(editor->completePage(), "btnScanCard");
            watch(
                "\"扫描作答题卡\" into the scan section", [&] { QTest::mouseClick(scan, Qt::LeftButton); },
                [&] {
                    return window->pages()->currentWidget() == window->scanPage()
                           && !window->scanPage()->importPage()->hasPendingPreselection();
                });
        }
        window.reset();
    }
};

int g_rounds = 1;

TEST_F(TemplateEditorStalls, ATeacherFramesAndSubmitsACard)
{
    for (int round = 0; round < g_rounds; ++round)
        walk(round);
    std::printf("\ntemplate editor, the longest event-loop stall per step (worst of %d walk%s; goal <= 100 ms):\n",
                g_rounds, g_rounds == 1 ? "" : "s");
    for (const std::string &step : g_order) {
        const Figure &f = g_worst[step];
        std::printf("  %-58s %5lld ms stall %7.1f ms GUI-thread CPU\n", step.c_str(), static_cast<long long>(f.stallMs),
                    f.cpuMs);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: bench_template_editor_stalls [--rounds=N] [--gtest_filter=...]"
        "   (N walks, the worst kept; default 1)\n";
    // GoogleTest's own options are its to read.
    const int answered =
        tallmark::tool::readRoundsBesideGoogleTest(argc, argv, &g_rounds, "bench_template_editor_stalls", usage);
    if (answered >= 0)
        return answered;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
