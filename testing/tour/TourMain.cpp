// The screenshot tour: renders the desktop program's windows, dialogs and
// widgets with demo data to PNG files (by grab(), so the translucent shadows
// keep their alpha) and checks that every text shown has a glyph in the font
// that draws it.
#include "AccountRoutes.h"
#include "DemoData.h"
#include "ExHandleKaohaoError.h"
#include "ExamRoutes.h"
#include "LabelRoutes.h"
#include "ScanRoutes.h"
#include "ScanTour.h"
#include "ScreenTour.h"
#include "CCustomMenu.h"
#include "ChildReports.h"
#include "HomePage.h"
#include "KitTour.h"
#include "LabelTour.h"
#include "Korvane.h"
#include "LoginDlg.h"
#include "MyMessageBox.h"
#include "NewVersionDlg.h"
#include "PageNavgator.h"
#include "PaperViewsTour.h"
#include "QFlowLayout.h"
#include "ScanResultPage.h"
#include "SecretStore.h"
#include "SmallWidgets.h"
#include "StandInServer.h"
#include "TemplateItemsTour.h"
#include "TemplateSectionTour.h"
#include "ToastTip.h"
#include "ToolArguments.h"

#include "DQLaunchContext.h"
#include "SettingsFile.h"
#include "engine/EnginePublic.h"
#include "engine/ExamEngine.h"
#include "TourWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QSignalSpy>

#include <cstdio>
#include <functional>

namespace {

QString g_out;
// One line per glyph or file problem. The run goes on after a problem, and a single entry here
// turns the final exit code into 1.
QStringList g_missing;
int g_shots = 0;

// Keeps secrets in memory for the length of the run. main holds it by shared pointer and gives it
// to each new DQLaunchContext, so what was written under one context can still be read under the
// next.
class MemoryStore : public SecretStore
{
public:
    bool write(const QString &a, const QString &s) override { m[a] = s; return true; }
    // An unknown key leaves s untouched and returns false.
    bool read(const QString &a, QString &s) override { if (!m.contains(a)) return false; s = m[a]; return true; }
    void remove(const QString &a) override { m.remove(a); }
    QMap<QString, QString> m;
};

using tour::waitFor;

// Adds at most one entry to g_missing for a text: its first character that the widget's font
// lacks. Characters below 0x2E80, such as Latin letters and digits, are not looked at, nor are
// spaces. So "a" (U+0061) and the wide space U+3000 are passed over, while "确" (U+786E) is looked
// up in the font.
void checkShotGlyphs(const QString &shot, const QWidget *widget, QString text)
{
    // A text with markup is reduced to what the reader sees. Otherwise a font name in a style
    // attribute, say, would be checked as if it were drawn.
    if (text.contains(QLatin1Char('<'))) {
        QTextDocument doc;
        doc.setHtml(text);
        text = doc.toPlainText();
    }
    const QFontMetrics metrics(widget->font());
    for (const QChar ch : text) {
        if (ch.unicode() < 0x2E80 || ch.isSpace())
            continue;
        if (!metrics.inFont(ch)) {
            // QFontInfo gives the family really in use, which can differ from the one the style
            // sheet asked for.
            g_missing << QStringLiteral("%1: %2 in \"%3\" (font %4)")
                             .arg(shot, QString(ch), text, QFontInfo(widget->font()).family());
            // Stopping at the first gap keeps a font without ideographs from adding one entry per
            // character.
            return;
        }
    }
}

// Saves widget as name.png under g_out after checking the texts in it. It lets events run first,
// so timers and queued calls of the caller may fire in here. A failed write is noted in g_missing
// and does not stop the tour.
void shoot(const QString &name, QWidget *widget)
{
    tour::pump(50);
    // findChildren goes down through all levels but leaves out the widget itself, which may be a
    // label or a button too.
    QList<QWidget *> widgets = widget->findChildren<QWidget *>();
    widgets.append(widget);
    for (const QWidget *w : qAsConst(widgets)) {
        // Widgets on the hidden pages of a stack do not appear in the picture, so their texts are
        // left out.
        if (!w->isVisible())
            continue;
        // Labels, buttons and line edits are checked; texts painted by tables or other views are
        // not. An empty line edit shows its placeholder, so that is the text to check there.
        if (auto *label = qobject_cast<const QLabel *>(w))
            checkShotGlyphs(name, w, label->text());
        else if (auto *button = qobject_cast<const QAbstractButton *>(w))
            checkShotGlyphs(name, w, button->text());
        else if (auto *edit = qobject_cast<const QLineEdit *>(w))
            checkShotGlyphs(name, w, edit->text().isEmpty() ? edit->placeholderText() : edit->text());
    }
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path))
        g_missing << QStringLiteral("%1: cannot write %2").arg(name, path);
    ++g_shots;
    std::printf("tour: %s\n", qPrintable(path));
}

} // namespace

// The tours declared from here on take shoot as a parameter because it sits in this file's unnamed
// namespace and cannot be called by name from theirs.
void tourExceptionPages(const std::function<void(const QString &, QWidget *)> &shoot);
// The upload progress dialog and the exam scan status page (TourUploadStatus.cpp).
void tourUploadAndStatus(standin::StandInServer &server, const std::function<void(const QString &, QWidget *)> &shoot);
// The region attribute dialogs, the question-number picker and the framing examples (TemplateDialogsTour.cpp).
void tourTemplateDialogs(const std::function<void(const QString &, QWidget *)> &shoot);
// The subjective answer area's panel and dialog (TemplateAreasTour.cpp).
void tourTemplateAreas(const std::function<void(const QString &, QWidget *)> &shoot);
// The template editor canvas (TemplateCanvasTour.cpp).
void tourTemplateCanvas(standin::StandInServer &server, const std::function<void(const QString &, QWidget *)> &shoot);
// The updater's window and messages (UpdaterTour.cpp).
void tourUpdater(const std::function<void(const QString &, QWidget *)> &shoot);
// The framing hints, the submitted page and the list node (TemplateFramingTour.cpp).
void tourTemplateFraming(Korvane &window, const std::function<void(const QString &, QWidget *)> &shoot);
// The crash server's boxes (CrashServerTour.cpp).
void tourCrashServerBoxes(const std::function<void(const QString &, QWidget *)> &shoot);
// The optional-question marks' panel and dialog (TemplateMarksTour.cpp).
void tourTemplateMarks(standin::StandInServer &server, standin::ExamRoutes &exams,
                       const std::function<void(const QString &, QWidget *)> &shoot);
// The template list, the read-only view and the attribute panels (TemplateListTour.cpp).
void tourTemplateList(Korvane &window, standin::StandInServer &server, standin::ExamRoutes &exams,
                      const std::function<void(const QString &, QWidget *)> &shoot);

// Returns 0 when every picture was written and no glyph was missing, 1 when the server did not
// start or g_missing has entries, and 2 for more than one output directory. Help, unknown options
// and the screen mode bring their own codes.
int main(int argc, char **argv)
{
    // The scan daemon and the other programs the tour starts report into
    // files the tour's end looks at (sanitizer build).
    tallmark::test::watchChildSanitizerReportsOfProgram();
    // --screen: the screen mode, on the display the program is given.
    const bool screenMode = argc > 1 && qstrcmp(argv[1], "--screen") == 0;
    if (screenMode) {
        // Drops the program's name, so that "--screen" takes its place as argv[0] and the
        // directory follows as the first argument: "korvane_tour --screen out" becomes "--screen
        // out".
        --argc;
        ++argv;
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // The platform is chosen when QApplication is constructed, so this has to come before it.
        // A value already in the environment is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir scratch;
    // Set before the application and the launch context exist, so that settings read or written
    // later fall into the scratch directory and not into the user's own configuration.
    qputenv("TALLMARK_PROGRAM_DIR", (scratch.path() + QStringLiteral("/program")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toUtf8());
    QDir(scratch.path()).mkpath(QStringLiteral("program"));
    QApplication app(argc, argv);
    // Qt's own options are taken by the application; what is left is ours.
    static const char usage[] = "usage: korvane_tour [--screen] OUTPUT_DIR\n"
                                "Renders every page and dialog of the desktop program with demo data into\n"
                                "OUTPUT_DIR (default: tour); --screen runs the real main window on the display.\n";
    const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv, {"--screen"});
    const int answered = tallmark::tool::answerHelpOrUnknown(args, "korvane_tour", usage);
    // A negative value means there was nothing to answer and the tour goes on; 0 or more is the
    // exit code.
    if (answered >= 0)
        return answered;
    if (args.positions.size() > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    g_out = args.positions.empty() ? QStringLiteral("tour") : QString::fromLocal8Bit(args.positions[0].c_str());
    QDir().mkpath(g_out);
    // Applied before the first window is built, so that all of them are laid out with it.
    QFile style(QStringLiteral(":/Korvane/Resources/default.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    standin::StandInServer server({QString::fromLatin1(DQLaunchContext::defaultSignKey()), scratch.path()});
    // The route objects refer to the server and are declared after it, so they are destroyed
    // before it.
    standin::AccountRoutes accounts(server);
    standin::ExamRoutes exams(server);
    standin::ScanRoutes scanRoutes(server);
    {
        standin::ExamDataSet demoSet = standin::demo::makeDemoData(QString());
        standin::demo::addScanDemoExams(demoSet, QString::fromLatin1(standin::demo::kOwnCardSubjectId), &scanRoutes);
        exams.setData(demoSet);
    }
    // The scan daemon, when the scan section starts it, scans a folder.
    if (qEnvironmentVariableIsEmpty("TOLVRITH_SOURCE")) {
        // A source folder named by the caller is kept. Otherwise the variable must be set before
        // the daemon starts, because a child process gets its environment at that moment.
        QDir(scratch.path()).mkpath(QStringLiteral("scanner"));
        qputenv("TOLVRITH_SOURCE", (scratch.path() + QStringLiteral("/scanner")).toUtf8());
    }
    standin::LabelRoutes labelRoutes(server);
    labelRoutes.setData(standin::demo::makeLabelTestData());
    // Has to succeed before loadSettings runs, since that writes the server's base URL into the
    // settings.
    if (!server.start(0)) {
        std::fprintf(stderr, "tour: the stand-in server did not start\n");
        return 1;
    }
    auto store = std::make_shared<MemoryStore>();
    // Writes the server's address and the given version to Application.ini, then replaces the
    // DQLaunchContext instance by a new one that starts from the stored settings. Pointers taken
    // from GetInstance before a call must not be used after it.
    auto loadSettings = [&](const QString &version) {
        auto ini = dunmore::openIni(scratch.path() + QStringLiteral("/program/Application.ini"));
        ini->setValue(QStringLiteral("App/NorVelServer"), server.baseUrl());
        ini->setValue(QStringLiteral("App/Version"), version);
        // The file has to be written and closed before the new context reads it.
        ini->sync();
        ini.reset();
        DQLaunchContext::DeleteInstance();
        // The store is handed over before the context initializes, so that secrets looked up
        // during that step come from it.
        DQLaunchContext::GetInstance()->setSecretStore(store);
        DQLaunchContext::GetInstance()->InitializeLanuchContext();
    };
    loadSettings(QStringLiteral("1.0.0"));

    // Both modes share the setup above. The screen mode leaves here with its own result, and none
    // of the pictures below are taken.
    if (screenMode) {
        const int code = runScreenTour(g_out, scratch.path(), server);
        server.stop();
        return code;
    }

    {   // Login: empty, with a toast.
        LoginDlg login;
        login.show();
        // Waits for the end of the version check, so that the picture does not catch the dialog
        // halfway through it.
        waitFor([&] { return login.versionState() == LoginDlg::UpToDate; });
        shoot(QStringLiteral("01-login-empty"), &login);
        // Nothing has been typed yet, so the click is refused with the toast of the next picture.
        QTest::mouseClick(login.loginButton(), Qt::LeftButton);
        shoot(QStringLiteral("02-login-toast"), &login);
    }
    {   // Login counting down.
        DQLaunchContext *ctx = DQLaunchContext::GetInstance();
        ctx->SetLoginNorVelID(QStringLiteral("demo"));
        ctx->SetRemember(true);
        ctx->SetAutoLogin(true);
        ctx->SetPassword(QStringLiteral("demo123"));
        // The choices go through the stored configuration: they are saved here, and the context
        // made by loadSettings finds them again. ctx belongs to the old instance and is not used
        // after that call.
        ctx->SaveModifyConfig();
        loadSettings(QStringLiteral("1.0.0"));
        LoginDlg login;
        login.show();
        // Only the start of the caption is compared, as the rest of it may change while the dialog
        // counts down.
        waitFor([&] { return login.loginButton()->text().startsWith(QStringLiteral("取消自动登录")); });
        shoot(QStringLiteral("03-login-countdown"), &login);
        // The click stops the countdown before it logs in. Automatic login is then switched off
        // and saved, or the next login dialogs would count down as well.
        QTest::mouseClick(login.loginButton(), Qt::LeftButton);
        DQLaunchContext::GetInstance()->SetAutoLogin(false);
        DQLaunchContext::GetInstance()->SaveModifyConfig();
    }
    {   // The new-version offer over the login dialog.
        // The answer is set before the dialog is shown, so that its version check already meets
        // 1.2.1 against the program's 1.0.0.
        accounts.setVersionAnswer(standin::AccountRoutes::VersionAnswer::Newer, QStringLiteral("1.2.1"));
        LoginDlg login;
        // The offer opens while the dialog is already waiting in an event loop, so a timer looks
        // for it every 20 ms, takes the pictures from inside that loop and turns the offer down.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *offer = login.findChild<NewVersionDlg *>(); offer && offer->isVisible()) {
                // Must stop before the first shoot: that lets events run, and a further timeout
                // would enter this lambda again in the middle of a picture.
                poll.stop();
                shoot(QStringLiteral("04-new-version"), &login);
                shoot(QStringLiteral("05-new-version-dialog"), offer->dialogWidget());
                offer->reject();
            }
        });
        poll.start();
        login.show();
        waitFor([&] { return login.versionState() == LoginDlg::NewerOffered; });
        // Back to the same version, so that the next login is not met by the offer.
        accounts.setVersionAnswer(standin::AccountRoutes::VersionAnswer::Same);
    }

    // The main window of the demo account.
    QJsonObject result;
    {
        loadSettings(QStringLiteral("1.0.0"));
        LoginDlg login;
        login.show();
        waitFor([&] { return login.versionState() == LoginDlg::UpToDate; });
        // Logs in through the form as a user would, because the main window is built from the
        // result this leaves.
        login.accountEdit()->setText(QStringLiteral("demo"));
        login.passwordEdit()->setText(QStringLiteral("demo123"));
        QTest::mouseClick(login.loginButton(), Qt::LeftButton);
        waitFor([&] { return login.result() == QDialog::Accepted; });
        // Copied out while the dialog still lives; it is gone at the end of this block.
        result = login.loginResult();
    }
    // Comes before the main window is built, so that the work it sets up lies in the scratch
    // directory.
    DQLaunchContext::GetInstance()->SetWorkPath(scratch.path() + QStringLiteral("/work"));
    Korvane window(result);
    window.show();
    // The total stays empty until the home page has its data, so a filled label means the page is
    // ready for its picture.
    waitFor([&] { return !window.homePage()->findChild<QLabel *>(QStringLiteral("labelTotalInfo"))->text().isEmpty(); });
    QSignalSpy avatar(&window, &Korvane::headImageLoaded);
    if (avatar.isEmpty())
        avatar.wait(5000);
    shoot(QStringLiteral("10-main-window"), &window);

    // popup returns at once, where exec would hold the tour until a choice was made. The menu
    // opens at the button's lower left corner and is pictured by itself, being a window of its
    // own.
    window.accountMenu()->popup(window.accountButton()->mapToGlobal(QPoint(0, window.accountButton()->height())));
    shoot(QStringLiteral("11-account-menu"), window.accountMenu());
    window.accountMenu()->hide();

    for (const char *route : {"/korvane/scanpage", "/korvane/schemapage", "/korvane/barcodeprintpage"}) {
        window.navigate(QString::fromLatin1(route));
        // The slashes of a route become dashes: "/korvane/scanpage" gives
        // "12-section-korvane-scanpage".
        shoot(QStringLiteral("12-section") + QString::fromLatin1(route).replace(QLatin1Char('/'), QLatin1Char('-')), &window);
    }
    window.navigate(QStringLiteral("/korvane/homepage"));
    tourScanSection(window, scratch.path(), shoot);

    {   // Message boxes: a stale-data notice and a confirmation.
        // The window's own notice for the demo exam of the opened workspace.
        const QSharedPointer<pm::ExamEngine> exam = pm::EnginePublic::curInstance()->examEngine(QJsonObject{
            {QStringLiteral("examID"), QString::fromLatin1(standin::demo::kExamId)},
            {QStringLiteral("examSubjectID"), QString::fromLatin1(standin::demo::kThirdCardSubjectId)},
            {QStringLiteral("examName"), QString::fromUtf8(standin::demo::kExamName)},
            {QStringLiteral("subjectName"), QStringLiteral("数学")}});
        if (exam)
            window.OnDetectedDiffVersionSchemaPaper(exam->scanExamId());
        // A box that did not open is told on stderr only. It is not put into g_missing and so does
        // not change the exit code.
        if (auto *stale = window.findChild<MyMessageBox *>(QStringLiteral("staleDataNotice"))) {
            shoot(QStringLiteral("20-stale-data-box"), &window);
            stale->done(0);
        } else {
            std::fprintf(stderr, "tour: the stale-data notice did not open\n");
        }
        MyMessageBox confirm(&window);
        confirm.setQuestion(QStringLiteral("删除后将不能恢复，您确定要删除吗？"), QString(),
                            {MyMessageBox::primaryButton(QStringLiteral("确定"), 1),
                             MyMessageBox::secondaryButton(QStringLiteral("取消"), 0)});
        // Returns without waiting for an answer, which leaves room to take the picture and close
        // the box from here.
        confirm.execAsyn();
        shoot(QStringLiteral("21-confirm-box"), &window);
        confirm.done(0);
        // The box of a full disk, as a failed write of a scan or an upload
        // raises it, then as the exception page's "删除本页" raises it.
        for (const bool ofADelete : {false, true}) {
            window.showDiskFullNotice(QStringLiteral("/home/teacher/Tallmark/demo01/1002/100201/exam.db"),
                                      QStringLiteral("database or disk is full"));
            if (ofADelete)
                Korvane::tellInDiskFullNotice(&window, ExHandleKaohaoError::deleteNotStoredText(
                                                           false, QStringLiteral("删除本页")));
            // The first round shows the plain notice as picture 22; the second has the text about
            // the undeleted page added to it and becomes picture 24.
            if (auto *full = window.findChild<MyMessageBox *>(QStringLiteral("diskFullNotice"))) {
                shoot(ofADelete ? QStringLiteral("24-disk-full-box-of-a-page-not-deleted")
                                : QStringLiteral("22-disk-full-box"),
                      &window);
                full->done(0);
            } else {
                std::fprintf(stderr, "tour: the full-disk box did not open\n");
            }
            // Gives the closed box time to go, since the next round looks for one by the same name
            // and could find the old one.
            tour::pump(50);
        }
        // The box of a start whose workspace is on a full disk.
        window.showWorkspaceOnFullDisk(QStringLiteral("/home/teacher/olvanedata"));
        if (auto *box = window.findChild<MyMessageBox *>(QStringLiteral("workspaceError"))) {
            shoot(QStringLiteral("25-workspace-on-full-disk-box"), &window);
            box->done(0);
        } else {
            std::fprintf(stderr, "tour: the box of a workspace on a full disk did not open\n");
        }
        tour::pump(50);
    }

    // A submit a full disk refused, told once the box was closed.
    showToast(&window, Korvane::notStoredOnFullDiskText(ScanResultPage::kSubmitNotStoredText), 5000);
    tour::pump(400);
    shoot(QStringLiteral("23-disk-full-toast"), &window);
    // Longer than the toast's 5000 ms, so that it has left before the next toast is shown.
    tour::pump(5200);

    showToast(&window, QStringLiteral("当前扫描正在运行"), 3000);
    tour::pump(400);
    shoot(QStringLiteral("30-toast"), &window);

    {   // Small widgets on a panel: hover tip, badge, combo box and its list.
        QWidget panel;
        panel.setObjectName(QStringLiteral("tourPanel"));
        panel.setStyleSheet(QStringLiteral("#tourPanel{background:#F5F7F9;}"));
        panel.resize(520, 360);
        auto *tipButton = new QPushButton(QStringLiteral("导出名单"), &panel);
        tipButton->setGeometry(40, 80, 100, 32);
        MyToopTip::installHoverTip(&panel, tipButton, QStringLiteral("导出考生名单"));
        auto *badge = new QTipToolButton(&panel);
        badge->setText(QStringLiteral("异常处理"));
        badge->setGeometry(200, 80, 96, 32);
        badge->setTipCount(12);
        auto *combo = new MyComboBoxShadowView(&panel);
        combo->addItems({QStringLiteral("2024年春季学期期中考试（高二年级）数学"), QStringLiteral("英语"), QStringLiteral("物理")});
        combo->setGeometry(40, 160, 180, 30);
        auto *header = new ZWHeaderView(Qt::Horizontal, &panel);
        Q_UNUSED(header);
        panel.show();
        // No pointer moves over the panel, so the button is sent the enter event that brings up
        // its tip.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(tipButton, &enter);
        shoot(QStringLiteral("40-hover-tip-and-badge"), &panel);
        combo->showPopup();
        tour::pump(200);
        // The list opens in a window of its own, which a picture of the panel would not hold; the
        // view's parent is the frame around the list.
        if (QWidget *popup = combo->view()->parentWidget())
            shoot(QStringLiteral("41-combo-popup"), popup);
        combo->hidePopup();
    }

    {   // Class tiles in a flow layout.
        QWidget panel;
        panel.setObjectName(QStringLiteral("tourFlow"));
        panel.setStyleSheet(QStringLiteral("#tourFlow{background:#FFFFFF;}"
                                           "QPushButton{border:1px solid #E3EEF3;border-radius:4px;padding:6px 14px;"
                                           "font-family:\"微软雅黑\";font-size:14px;color:#485465;}"));
        auto *flow = new QFlowLayout(&panel, 10, 10);
        flow->setContentsMargins(16, 16, 16, 16);
        for (int i = 1; i <= 14; ++i)
            flow->addWidget(new QPushButton(QStringLiteral("高二（%1）班").arg(i), &panel));
        // The height follows from how the tiles wrap at 460 pixels, so no row is cut off and no
        // space is left over.
        panel.resize(460, flow->heightForWidth(460));
        panel.show();
        shoot(QStringLiteral("42-flow-layout"), &panel);
    }

    {   // The page bar: no records, page 8 of 20, a page typed beyond the end.
        PageNavgator nav;
        nav.resize(900, 60);
        nav.show();
        shoot(QStringLiteral("43-page-navigator-empty"), &nav);
        // 400 records make 20 pages, which is 20 to a page; the 240 below make 12 in the same way.
        nav.setTotalCount(400);
        nav.setCurrentPage(8);
        shoot(QStringLiteral("44-page-navigator-8-of-20"), &nav);
        nav.setTotalCount(240);
        nav.setCurrentPage(7);
        shoot(QStringLiteral("45-page-navigator-7-of-12"), &nav);
        // 60 records fill only 3 pages at 20 each, so page 30 lies far beyond the end.
        nav.setTotalCount(60);
        nav.setCurrentPage(30);
        shoot(QStringLiteral("46-page-navigator-jumped-to-30"), &nav);
    }

    tourExceptionPages(shoot);
    // The paper viewers.
    tourPaperViews(server, [](const QString &name, QWidget *widget) { shoot(name, widget); });
    tourKitPictures(window, server, shoot);
    tourUploadAndStatus(server, shoot);
    tourTemplateDialogs(shoot);
    tourTemplateAreas(shoot);
    // This tour returns its own list of problems, which counts towards the exit code like those of
    // shoot.
    g_missing << tourTemplateItems(shoot);
    tourTemplateSection(window, exams, scratch.path(), shoot);
    tourTemplateCanvas(server, shoot);
    tourTemplateFraming(window, shoot);
    tourTemplateList(window, server, exams, shoot);
    tourTemplateMarks(server, exams, shoot);
    tourUpdater(shoot);
    tourLabelParts(window, shoot);
    tourLabelWizard(window, shoot);
    tourCrashServerBoxes(shoot);

    server.stop();
    // All problems are listed before the program fails, so one run shows everything there is to
    // mend. The pictures already written stay.
    if (!g_missing.isEmpty()) {
        for (const QString &m : g_missing)
            std::fprintf(stderr, "tour: missing glyph or file: %s\n", qPrintable(m));
        return 1;
    }
    std::printf("tour: %d pictures in %s\n", g_shots, qPrintable(g_out));
    return 0;
}
