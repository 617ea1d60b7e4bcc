// bench_label_wizard [students] [pages]
// 1. The student step over one school of <students> students (default
//    5,000: 100 classes of two groups of 25) from the stand-in server:
//    "全选" — GUI-thread CPU time until the tiles and the summary show the
//    selection, and the longest event-loop stall meanwhile.
// 2. The preview step exporting <pages> A4 pages (default 500, one student
//    per page, 45 labels each) through the export dialog: pages per second
//    and the longest event-loop stall (the dialog paints a page, then lets
//    the loop turn).
// The goal for both stalls: at most 100 ms.
#include "BarcodePrint.h"
#include "ClassStudentView.h"
#include "ExportBarcodePdf.h"
#include "FileDialogs.h"
#include "LabelRoutes.h"
#include "PrintPreview.h"
#include "SelectStudent.h"
#include "SelectStudentViewClassWidget.h"
#include "StallMonitor.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"
#include "WaitUntil.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "SettingsFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using tallmark::test::StallMonitor;
using tallmark::test::threadCpuMs;
using tallmark::test::waitUntil;

namespace {

// Stands in for the native save dialog: once installed with setInstance, it answers a save request
// at once with a preset path, so the export can run with nobody there to choose a file.
class AnswerFileDialogs : public FileDialogs
{
public:
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return file; }
    // Must be set before the export button is clicked; main also reads it afterwards to measure
    // the size of the written PDF.
    QString file;
};

// Builds one exam with one subject, one school and as many classes as the students need. The
// classes are filled in order, so only the last can be short: 5,000 students give 100 full
// classes, 5,020 give 101 with 20 students in the last.
standin::LabelDataSet bigSchool(int students)
{
    standin::LabelDataSet data;
    data.exams = QJsonArray{QJsonObject{
        {"examName", QStringLiteral("期末考试")},
        {"subjectListInfo", QJsonArray{QJsonObject{{"subjectName", QStringLiteral("数学")}, {"examSubjectID", "990101"}}}}}};
    data.units.insert(QStringLiteral("990101"),
                      QJsonArray{QJsonObject{{"unitName", QStringLiteral("第一实验中学")}, {"unitID", 901}}});
    QJsonArray classes;
    // main divides by the same 50 to know how many tiles to wait for; changing one without the
    // other leaves that wait without its match.
    const int perClass = 50;
    for (int c = 0; c * perClass < students; ++c) {
        QJsonArray groups;
        for (int g = 0; g < 2; ++g) {
            QJsonArray stus;
            // The second condition cuts off the last class. With 60 students, class 1 takes
            // numbers 50 to 59 in its first group, and its second group starts at 75, so it is
            // added with no students.
            for (int s = 0; s < perClass / 2 && c * perClass + g * perClass / 2 + s < students; ++s) {
                // Running number across the whole school, which keeps the ids unique: class 2,
                // group 1, place 3 gives 100 + 25 + 3 = 128, hence id 4000128.
                const int n = c * perClass + g * perClass / 2 + s;
                const QString id = QString::number(4000000 + n);
                stus.append(QJsonObject{{"norvelID", id}, {"name", QStringLiteral("学生%1").arg(n)},
                                        {"studentNameStr", QStringLiteral("学生%1").arg(n)},
                                        {"userCode", QStringLiteral("U") + id}, {"examCode", QStringLiteral("2024") + id}});
            }
            groups.append(QJsonObject{{"sortStr", QStringLiteral("第%1组").arg(g + 1)}, {"stus", stus}});
        }
        classes.append(QJsonObject{{"classID", 9000 + c}, {"className", QStringLiteral("高一(%1)班").arg(c + 1)},
                                   {"classNum", c + 1}, {"studentNum", perClass}, {"students", groups}});
    }
    // The key joins the subject id and the unit id used above; all three places have to agree.
    data.classes.insert(QStringLiteral("990101/901"), classes);
    return data;
}

} // namespace

int main(int argc, char **argv)
{
    int students = 5000;
    int pages = 500;
    static const char usage[] = "usage: bench_label_wizard [students [pages]]   (default 5000 and 500)\n";
    // A negative result means the arguments were read and the run goes on; anything else is the
    // exit code.
    const int answered = tallmark::tool::readNumberArguments(
        argc, argv,
        {{"students", 1, &students}, {"pages", 1, &pages}},
        "bench_label_wizard", usage);
    if (answered >= 0)
        return answered;
    // Set before QApplication is constructed, because Qt picks its platform plugin there. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared ahead of the application, server and wizard, so it is destroyed, and its folder
    // deleted, after all of them.
    QTemporaryDir scratch;
    qputenv("TALLMARK_PROGRAM_DIR", scratch.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    // The network library's debug lines (every reply in full) are not figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
    // Requests to the local server go out directly, whatever proxy the machine has configured.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), scratch.path()});
    standin::LabelRoutes routes(server);
    routes.setData(bigSchool(students));
    if (!server.start(0)) {
        std::fprintf(stderr, "the stand-in server did not start\n");
        return 1;
    }
    {
        // The address is known once the server has started, and sync puts it on disk before the
        // launch context is initialised below.
        auto ini = dunmore::openIni(scratch.filePath(QStringLiteral("Application.ini")));
        ini->setValue(QStringLiteral("App/NorVelServer"), server.baseUrl());
        ini->sync();
    }
    DQLaunchContext::GetInstance()->InitializeLanuchContext();
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("demo"));

    BarcodePrint wizard;
    wizard.resize(1036, 637);
    wizard.show();
    wizard.restart();
    auto *exams = wizard.findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *schools = wizard.findChild<QComboBox *>(QStringLiteral("cbxSchool"));
    // The data set holds a single exam subject and a single school, so each box is ready at two
    // entries and the real one is at index 1.
    waitUntil([&] { return exams->count() == 2; }, 20000);
    exams->setCurrentIndex(1);
    waitUntil([&] { return schools->count() == 2; }, 20000);
    QElapsedTimer load;
    load.start();
    schools->setCurrentIndex(1);
    ClassStudentView *view = wizard.selectStudentStep()->classView();
    // Rounds up so that a part-filled class counts: 5,020 students give 5069 / 50 = 101 tiles.
    const int classes = (students + 49) / 50;
    waitUntil([&] { return view->tiles().size() == classes; }, 60000);
    std::printf("school of %d students in %d classes: loaded and shown in %lld ms\n", students, classes,
                static_cast<long long>(load.elapsed()));

    auto *all = wizard.findChild<QCheckBox *>(QStringLiteral("checkBox"));
    auto *summary = wizard.findChild<QLabel *>(QStringLiteral("labelSelectInfo"));
    StallMonitor stall(2);
    stall.start();
    const double cpu0 = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    // Clicks near the left edge, where the indicator is: a check box ignores clicks beyond its
    // indicator and text, so the middle of a wide one could miss.
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
    // The angle brackets of the surrounding markup make the match exact; a bare 500 would also be
    // found in 5000.
    const QString expected = QStringLiteral(">%1<").arg(students);
    // Waits for the last tile as well as the summary, so the time covers both. The last tile has
    // at least one student, since the class count was rounded up.
    waitUntil([&] { return summary->text().contains(expected) && view->tiles().last()->selectedCount() > 0; }, 60000);
    const double cpu = threadCpuMs() - cpu0;
    const qint64 elapsed = wall.elapsed();
    stall.stop();
    std::printf("\"全选\" over %d students: %.1f ms GUI-thread CPU, %lld ms until shown, longest stall %lld ms "
                "(%.1f ms CPU) (goal: at most 100 ms)\n",
                students, cpu, static_cast<long long>(elapsed), static_cast<long long>(stall.longestStallMs()),
                stall.longestStallCpuMs());

    // The preview step with one student per A4 page.
    BarcodePrintConfig config;
    for (int i = 0; i < pages; ++i)
        config.labels.append({QStringLiteral("学生%1").arg(i), QString::number(4000000 + i), QStringLiteral("高一(1)班")});
    config.paper = PrinterPaperSettings{QStringLiteral("Office-A4"), 2, 0, 0, 0, 0, 0};
    config.countPerStudent = 1;
    PrintPreview *step = wizard.printPreviewStep();
    wizard.stackedWidget()->setCurrentWidget(step);
    step->setPrintConfig(&config);
    auto dialogs = std::make_shared<AnswerFileDialogs>();
    dialogs->file = scratch.filePath(QStringLiteral("export.pdf"));
    // Has to be in place before the click below, which asks for the file name.
    FileDialogs::setInstance(dialogs);
    StallMonitor exportStall(2);
    QElapsedTimer exportClock;
    QTimer poll;
    // The click below returns only when the export dialog has closed, so a timer running in the
    // dialog's event loop has to close it. The complete button becoming visible marks the end of
    // the export; the timer stops first so that it cannot fire again during the close.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (ExportBarcodePdf *dialog : wizard.window()->findChildren<ExportBarcodePdf *>()) {
            auto *complete = dialog->findChild<QPushButton *>(QStringLiteral("btnComplete"));
            if (complete->isVisibleTo(dialog)) {
                poll.stop();
                exportStall.stop();
                dialog->close();
            }
        }
    });
    poll.start(5);
    exportStall.start();
    exportClock.start();
    step->findChild<QPushButton *>(QStringLiteral("btnExportPdf"))->click();
    // Includes the wait for the next poll after the last page, about 5 ms at most when the loop is
    // free.
    const double seconds = exportClock.elapsed() / 1000.0;
    std::printf("export of %d A4 pages (45 labels each): %.1f pages/s, %.1f MB, longest stall %lld ms (%.1f ms CPU) "
                "(goal: at most 100 ms)\n",
                pages, pages / seconds, QFileInfo(dialogs->file).size() / 1048576.0,
                static_cast<long long>(exportStall.longestStallMs()), exportStall.longestStallCpuMs());
    FileDialogs::setInstance(nullptr);
    PrintPreview::waitForSettings();
    server.stop();
    return 0;
}
