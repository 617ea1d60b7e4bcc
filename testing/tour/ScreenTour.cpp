// The screen mode of the tour: the real main window on a real X display
// (xvfb-run), and a few key states grabbed from the screen as a user sees
// them. Offscreen grabs paint every widget in order and cannot show painting
// faults; here each state's screen grab is compared with the window's own
// render of the same area, and the tour fails where they differ: a box whose
// text area shows the page behind it, caption buttons left undrawn after a
// page switch, an overlay that leaves part of the window undimmed, a covered
// dialog with black corners, the template editor's steps painting over what
// lies above them or leaving part of themselves unpainted under a box.
#include "ScreenTour.h"

#include "ExHandleKaohaoError.h"
#include "ExHandlePage.h"
#include "FolderChooser.h"
#include "Korvane.h"
#include "LoginDlg.h"
#include "MyMessageBox.h"
#include "ScanComplete.h"
#include "ScanImportPage.h"
#include "ScanPage.h"
#include "ScanResultPage.h"
#include "SchemaEditPage.h"
#include "SchemaEditWidget.h"
#include "SchemaEditorPage.h"
#include "SchemaPage.h"
#include "UploadProgressDlg.h"

#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ObjectStorage.h"
#include "StandInServer.h"
#include "TourWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

namespace {

QString g_out;
QStringList g_faults;
int g_states = 0;

using tour::pump;
using tour::waitFor;

// What the screen shows of a rectangle in global coordinates.
QImage screenGrab(const QRect &global)
{
    QScreen *screen = QGuiApplication::screenAt(global.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect sg = screen->geometry();
    return screen->grabWindow(0, global.x() - sg.x(), global.y() - sg.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What a widget paints of a rectangle of its own, with everything over it
// that belongs to it, in stacking order.
QImage ownRender(QWidget *widget, const QRect &local)
{
    QImage image(local.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(local));
    return image.convertToFormat(QImage::Format_RGB32);
}

// The share of pixels of two images that differ visibly.
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = qMax(qAbs(qRed(pa[x]) - qRed(pb[x])),
                               qMax(qAbs(qGreen(pa[x]) - qGreen(pb[x])), qAbs(qBlue(pa[x]) - qBlue(pb[x]))));
            if (d > 40)
                ++differing;
        }
    }
    return double(differing) / (double(a.width()) * a.height());
}

// Compares the screen with the window's own render over a rectangle of the
// window (window coordinates); writes both pictures and records a fault when
// more than `allowed` of the pixels differ.
void check(const QString &name, QWidget *window, const QRect &local, double allowed = 0.01)
{
    QApplication::processEvents();
    QApplication::sync();
    pump(150);
    const QRect inside = local & window->rect();
    const QImage own = ownRender(window, inside);
    const QImage screen = screenGrab(QRect(window->mapToGlobal(inside.topLeft()), inside.size()));
    own.save(QDir(g_out).filePath(name + QStringLiteral("-own.png")));
    screen.save(QDir(g_out).filePath(name + QStringLiteral("-screen.png")));
    const double share = differingShare(own, screen);
    ++g_states;
    std::printf("screen tour: %s: %.2f %% of %d x %d pixels differ from the window's own render\n", qPrintable(name),
                100.0 * share, inside.width(), inside.height());
    if (share > allowed)
        g_faults << QStringLiteral("%1: the screen differs from the window's own render in %2 % of the area")
                        .arg(name)
                        .arg(100.0 * share, 0, 'f', 1);
}

// The area a box shows its icon, title and text in (window coordinates).
QRect textArea(QWidget *window, MaskDialog *box)
{
    QRect area;
    for (QLabel *label : box->contentWidget()->findChildren<QLabel *>()) {
        if (!label->isVisible() || (label->text().isEmpty() && label->pixmap(Qt::ReturnByValue).isNull()))
            continue;
        area |= QRect(label->mapTo(window, QPoint()), label->size());
    }
    return area;
}

template <class T>
T *visible(QWidget *root)
{
    for (T *candidate : root->findChildren<T *>())
        if (candidate->isVisible())
            return candidate;
    return nullptr;
}

// Runs action as soon as a visible T appears under root (also inside the
// nested event loop of a modal dialog).
template <class T>
void whenShown(QWidget *root, std::function<void(T *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, root, action] {
        if (T *found = visible<T>(root)) {
            timer->stop();
            timer->deleteLater();
            action(found);
        }
    });
    timer->start();
}

QRect contentArea(Korvane &window) { return QRect(window.contentWidget()->pos(), window.contentWidget()->size()); }

void pageSwitches(Korvane &window)
{
    // Section after section, as a user clicks through them: the caption
    // buttons and the whole window each time.
    const char *routes[] = {"/korvane/scanpage", "/korvane/homepage", "/korvane/schemapage",
                            "/korvane/barcodeprintpage", "/korvane/scanpage/scanresult", "/korvane/homepage"};
    int n = 0;
    for (const char *route : routes) {
        window.navigate(QString::fromLatin1(route));
        ++n;
        const QRect buttons(window.captionButtons()->mapTo(&window, QPoint()), window.captionButtons()->size());
        check(QStringLiteral("S02-page-switch-%1-caption-buttons").arg(n), &window, buttons.adjusted(-4, -4, 4, 4));
        check(QStringLiteral("S02-page-switch-%1-window").arg(n), &window, contentArea(window), 0.005);
    }
}

// The template edit step with the demo template, on the display: the steps'
// pass-through effect under the bar folded and unfolded over the canvas,
// with the pointer crossing the page under it.
void templateEditStep(Korvane &window, standin::StandInServer &server, const QString &scratch)
{
    // The demo template's page image in the stand-in store.
    standin::demo::makeDemoData(scratch);
    standin::ObjectStorage::install(server);
    DQLaunchContext::GetInstance()->SetObjectStorage(server.baseUrl() + QStringLiteral("/storage"));
    window.navigate(QStringLiteral("/korvane/schemapage/schemaeditorpage"),
                    {QStringLiteral("open"), QString::fromLatin1(standin::demo::kExamId),
                     QString::fromUtf8(standin::demo::kExamName),
                     QString::fromLatin1(standin::demo::kThirdCardSubjectId), QStringLiteral("数学")});
    SchemaEditorPage *editor = window.schemaPage()->editorPage();
    SchemaEditWidget *canvas = editor->editPage()->editor();
    if (!waitFor([&] { return canvas->surfaceCount() > 0 && canvas->isSceneReady(); }, 60000)) {
        g_faults << QStringLiteral("S08: the demo template did not open in the edit step");
        return;
    }
    pump(300);
    check(QStringLiteral("S08-template-edit-step"), &window, contentArea(window), 0.005);
    QWidget *viewport = canvas->graphicsView()->viewport();
    QTest::mouseClick(editor->navToggle(), Qt::LeftButton);
    pump(100);
    for (int i = 0; i < 10; ++i) {
        QTest::mouseMove(viewport, QPoint(30 + i * viewport->width() / 11, 6 + (i % 3) * 14));
        pump(30);
    }
    check(QStringLiteral("S08-template-edit-step-bar-unfolded"), &window, contentArea(window), 0.005);
    QTest::mouseClick(editor->navToggle(), Qt::LeftButton);
    QTest::mouseMove(viewport, QPoint(viewport->width() / 2, viewport->height() / 2));
    pump(100);
    check(QStringLiteral("S08-template-edit-step-bar-folded"), &window, contentArea(window), 0.005);
    // A box over the edit step ("清空本页框选" asks first): the window
    // repainted whole, twice, while it is open; the left column with the page
    // buttons (which paint themselves opaque) is shown as the window paints
    // it. The box is answered "取消".
    bool boxSeen = false;
    QTimer whileAsked;
    whileAsked.setInterval(20);
    QObject::connect(&whileAsked, &QTimer::timeout, [&] {
        MyMessageBox *box = visible<MyMessageBox>(&window);
        if (!box)
            return;
        whileAsked.stop();
        boxSeen = true;
        window.repaint();
        window.repaint();
        auto *left = editor->editPage()->findChild<QWidget *>(QStringLiteral("widgetLeft"));
        if (left)
            check(QStringLiteral("S09-template-edit-step-under-a-box-left-column"), &window,
                  QRect(left->mapTo(&window, QPoint()), left->size()), 0.01);
        check(QStringLiteral("S09-template-edit-step-under-a-box"), &window, contentArea(window), 0.005);
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("取消"))
                b->click();
    });
    whileAsked.start();
    QTest::mouseClick(editor->editPage()->findChild<QToolButton *>(QStringLiteral("btnClear")), Qt::LeftButton);
    whileAsked.stop();
    if (!boxSeen)
        g_faults << QStringLiteral("S09: no question before clearing the template's page");
    // Back home; a question about leaving the template is answered "确定".
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&window] {
        if (MyMessageBox *box = visible<MyMessageBox>(&window))
            box->done(QMessageBox::Yes);
    });
    answer.start();
    window.navigate(QStringLiteral("/korvane/homepage"));
    waitFor([&] { return !editor->isVisible(); });
}

} // namespace

int runScreenTour(const QString &outDir, const QString &scratch, standin::StandInServer &server)
{
    g_out = outDir;
    QDir().mkpath(g_out);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "screen tour: needs a display (run it under xvfb-run with QT_QPA_PLATFORM=xcb)\n");
        return 1;
    }

    // The demo's scan folders (a folder of sheets with their truth) and an
    // empty folder.
    const QString scans = scratch + QStringLiteral("/screen-scans");
    const QString empty = scratch + QStringLiteral("/screen-empty");
    QDir().mkpath(empty);
    {
        QProcess writer;
        writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tallmark-demo-scans"), {scans});
        if (!writer.waitForFinished(180000) || writer.exitCode() != 0) {
            std::fprintf(stderr, "screen tour: the demo scan folders could not be written\n");
            return 1;
        }
    }

    // Login and the main window, as a user opens them.
    QJsonObject result;
    {
        LoginDlg login;
        login.show();
        waitFor([&] { return login.versionState() == LoginDlg::UpToDate; });
        login.accountEdit()->setText(QStringLiteral("demo"));
        login.passwordEdit()->setText(QStringLiteral("demo123"));
        QTest::mouseClick(login.loginButton(), Qt::LeftButton);
        if (!waitFor([&] { return login.result() == QDialog::Accepted; })) {
            std::fprintf(stderr, "screen tour: the demo account did not log in\n");
            return 1;
        }
        result = login.loginResult();
    }
    DQLaunchContext::GetInstance()->SetWorkPath(scratch + QStringLiteral("/screen-work"));
    Korvane window(result);
    window.show();
    Korvane::centreOnScreen(&window);
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "screen tour: the main window was not exposed\n");
        return 1;
    }
    window.activateWindow();
    pump(300);
    check(QStringLiteral("S01-home"), &window, contentArea(window), 0.005);

    // A box over the result page: an import of a folder without images.
    window.navigate(QStringLiteral("/korvane/scanpage"));
    ScanPage *scan = window.scanPage();
    ScanImportPage *import = scan->importPage();
    auto *kaoshi = import->findChild<QComboBox *>(QStringLiteral("cbxKaoshi"));
    auto *xueke = import->findChild<QComboBox *>(QStringLiteral("cbxXueke"));
    waitFor([&] { return kaoshi->findText(QStringLiteral("2024学年第一学期月考")) > 0; });
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("英语")));
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnWenjianjia")), Qt::LeftButton);
    setFolderChooser([empty](QWidget *, const QString &, const QString &) { return empty; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
    MyMessageBox *noImages = nullptr;
    if (!waitFor([&] { return (noImages = visible<MyMessageBox>(&window)) != nullptr; })) {
        g_faults << QStringLiteral("S03: no box for a folder without images");
    } else {
        check(QStringLiteral("S03-box-over-result-page-text"), &window, textArea(&window, noImages), 0.02);
        check(QStringLiteral("S03-box-over-result-page-window"), &window, contentArea(window), 0.01);
        noImages->done(0);
    }

    pageSwitches(window);

    // The upload overlay, and a box over it (a covered dialog).
    window.navigate(QStringLiteral("/korvane/scanpage"));
    bool overlaySeen = false;
    whenShown<UploadProgressDlg>(&window, [&](UploadProgressDlg *dialog) {
        overlaySeen = true;
        pump(300);
        check(QStringLiteral("S04-upload-overlay"), &window, contentArea(window), 0.005);
        MyMessageBox over(dialog->dialogWidget());
        over.setQuestion(QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                         {MyMessageBox::primaryButton(QStringLiteral("确定"), 1),
                          MyMessageBox::secondaryButton(QStringLiteral("取消"), 0)});
        over.execAsyn();
        pump(200);
        const QRect frame(dialog->dialogWidget()->mapTo(&window, QPoint()), dialog->dialogWidget()->size());
        check(QStringLiteral("S05-covered-dialog"), &window, frame, 0.01);
        check(QStringLiteral("S05-covered-dialog-box-text"), &window, textArea(&window, &over), 0.02);
        over.done(0);
        dialog->done(0);
    });
    QTest::mouseClick(scan->findChild<QPushButton *>(QStringLiteral("btnShangchuanjindu")), Qt::LeftButton);
    if (!overlaySeen)
        g_faults << QStringLiteral("S04: the upload progress dialog did not open");

    // The demo folder imported: the summary over the filling result page,
    // then the exception editor with its first paper.
    window.navigate(QStringLiteral("/korvane/scanpage"));
    waitFor([&] { return kaoshi->findText(QStringLiteral("2024学年第一学期月考")) > 0; });
    kaoshi->setCurrentIndex(kaoshi->findText(QStringLiteral("2024学年第一学期月考")));
    xueke->setCurrentIndex(xueke->findText(QStringLiteral("英语")));
    const QString folder = scans + QStringLiteral("/import");
    setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
    QTest::mouseClick(import->findChild<QToolButton *>(QStringLiteral("btnXuanzhewenjian")), Qt::LeftButton);
    QTest::mouseClick(import->findChild<QPushButton *>(QStringLiteral("btnKaishidaoru")), Qt::LeftButton);
    setFolderChooser({});
    ScanComplete *summary = nullptr;
    if (!waitFor([&] { return (summary = visible<ScanComplete>(&window)) != nullptr; }, 300000)) {
        g_faults << QStringLiteral("S06: the demo folder's batch did not end with its summary");
    } else {
        // Other boxes of the batch (duplicates) may lie over it: each is checked.
        while (MyMessageBox *box = visible<MyMessageBox>(&window)) {
            check(QStringLiteral("S06-batch-box-text"), &window, textArea(&window, box), 0.02);
            box->done(0x4000);
            pump(100);
        }
        check(QStringLiteral("S06-summary-over-result-page-text"), &window, textArea(&window, summary), 0.02);
        QPushButton *handle = summary->findChild<QPushButton *>(QStringLiteral("btnHandle"));
        if (handle)
            QTest::mouseClick(handle, Qt::LeftButton);
        else
            summary->done(1);
        ExHandlePage *page = scan->exceptionPage();
        if (!waitFor([&] { return scan->stack()->currentWidget() == page && page->editor()->surfaceId() > 0; })) {
            g_faults << QStringLiteral("S07: the exception editor shows no paper");
        } else {
            pump(500);
            ExHandleKaohaoError *editor = page->editor();
            check(QStringLiteral("S07-exception-editor"), &window,
                  QRect(editor->mapTo(&window, QPoint()), editor->size()), 0.01);
        }
    }

    templateEditStep(window, server, scratch);

    window.close();
    if (!g_faults.isEmpty()) {
        for (const QString &f : g_faults)
            std::fprintf(stderr, "screen tour: %s\n", qPrintable(f));
        return 1;
    }
    std::printf("screen tour: %d states agree with the windows' own renders (%s)\n", g_states, qPrintable(g_out));
    return 0;
}
